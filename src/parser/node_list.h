// The child list of a syntax node.
//
// Most nodes have no children or one or two (operands, a name and its
// value), and a parse makes a node for nearly every token. A `NodeList`
// keeps up to two children inside the node and moves to an allocated array
// only for a third, so the common shapes cost no allocation of their own.
// It offers the part of `std::vector`'s interface that walks and edits of a
// tree use (indexing, iteration with pointers as iterators, push_back,
// insert, assign, clear), with the same meaning.
#ifndef OVRA_PARSER_NODE_LIST_H_
#define OVRA_PARSER_NODE_LIST_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace ovra::parser {

class ASTNode;

// Not thread-safe for changes; a finished tree is only read.
class NodeList {
 public:
  using value_type = std::shared_ptr<ASTNode>;
  using size_type = size_t;
  using iterator = value_type*;
  using const_iterator = const value_type*;
  using reference = value_type&;
  using const_reference = const value_type&;

  NodeList() = default;
  NodeList(const NodeList& other) { assign(other.begin(), other.end()); }
  NodeList(NodeList&& other) noexcept { takeFrom(other); }
  NodeList& operator=(const NodeList& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  NodeList& operator=(NodeList&& other) noexcept {
    if (this != &other) {
      release();
      takeFrom(other);
    }
    return *this;
  }
  ~NodeList() { release(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return cap_; }

  value_type* data() { return data_; }
  const value_type* data() const { return data_; }
  iterator begin() { return data_; }
  iterator end() { return data_ + size_; }
  const_iterator begin() const { return data_; }
  const_iterator end() const { return data_ + size_; }
  const_iterator cbegin() const { return data_; }
  const_iterator cend() const { return data_ + size_; }

  // REQUIRES: i < size() (front/back: not empty).
  value_type& operator[](size_t i) { return data_[i]; }
  const value_type& operator[](size_t i) const { return data_[i]; }
  value_type& front() { return data_[0]; }
  const value_type& front() const { return data_[0]; }
  value_type& back() { return data_[size_ - 1]; }
  const value_type& back() const { return data_[size_ - 1]; }

  void reserve(size_t n) {
    if (n > cap_) grow(n);
  }

  void push_back(const value_type& v) { emplace_back(v); }
  void push_back(value_type&& v) { emplace_back(std::move(v)); }
  template <typename... Args>
  value_type& emplace_back(Args&&... args) {
    if (size_ == cap_) {
      // Built before growing: the argument may be one of the elements.
      value_type v(std::forward<Args>(args)...);
      grow(cap_ * 2);
      return *std::construct_at(data_ + size_++, std::move(v));
    }
    return *std::construct_at(data_ + size_++, std::forward<Args>(args)...);
  }

  void pop_back() { std::destroy_at(data_ + --size_); }

  // Inserts `v` before `pos`; returns the position of the new element.
  iterator insert(const_iterator pos, value_type v) {
    size_t at = static_cast<size_t>(pos - data_);
    emplace_back(std::move(v));
    for (size_t i = size_ - 1; i > at; i--) std::swap(data_[i], data_[i - 1]);
    return data_ + at;
  }

  // Removes the element at `pos`; returns the position after it.
  iterator erase(const_iterator pos) {
    size_t at = static_cast<size_t>(pos - data_);
    for (size_t i = at; i + 1 < size_; i++) data_[i] = std::move(data_[i + 1]);
    pop_back();
    return data_ + at;
  }

  // Replaces the contents with [first, last), which may lie in this list.
  template <typename It>
  void assign(It first, It last) {
    NodeList fresh;
    for (; first != last; ++first) fresh.push_back(*first);
    *this = std::move(fresh);
  }

  void clear() {
    while (size_ > 0) pop_back();
  }

 private:
  static constexpr uint32_t kInline = 2;

  bool isInline() const { return data_ == inlineSlots(); }
  value_type* inlineSlots() { return reinterpret_cast<value_type*>(inline_); }
  const value_type* inlineSlots() const { return reinterpret_cast<const value_type*>(inline_); }

  void grow(size_t n) {
    auto* fresh = static_cast<value_type*>(::operator new(n * sizeof(value_type)));
    for (uint32_t i = 0; i < size_; i++) {
      std::construct_at(fresh + i, std::move(data_[i]));
      std::destroy_at(data_ + i);
    }
    if (!isInline()) ::operator delete(data_);
    data_ = fresh;
    cap_ = static_cast<uint32_t>(n);
  }

  void release() {
    clear();
    if (!isInline()) ::operator delete(data_);
    data_ = inlineSlots();
    cap_ = kInline;
  }

  // REQUIRES: this list is empty and inline.
  void takeFrom(NodeList& other) {
    if (other.isInline()) {
      for (uint32_t i = 0; i < other.size_; i++) {
        std::construct_at(data_ + i, std::move(other.data_[i]));
      }
      size_ = other.size_;
      other.clear();
      return;
    }
    data_ = other.data_;
    size_ = other.size_;
    cap_ = other.cap_;
    other.data_ = other.inlineSlots();
    other.size_ = 0;
    other.cap_ = kInline;
  }

  alignas(value_type) unsigned char inline_[kInline * sizeof(value_type)];
  value_type* data_ = inlineSlots();
  uint32_t size_ = 0;
  uint32_t cap_ = kInline;
};

}  // namespace ovra::parser

#endif  // OVRA_PARSER_NODE_LIST_H_
