// The evaluated arguments of one call, held on the caller's stack.
//
// Most calls pass a handful of arguments: those live in place, in the
// caller's frame, so a call neither allocates nor takes storage from a pool
// for them. A call with more arguments than fit keeps them in a vector taken
// from the thread's spares. The callee sees them as a span, valid until it
// returns.
#ifndef OVRA_INTERPRETER_ARGUMENT_LIST_H_
#define OVRA_INTERPRETER_ARGUMENT_LIST_H_

#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "value/value.h"

namespace ovra::interpreter {

class ArgumentList {
 public:
  // How many arguments are held in place.
  static constexpr size_t kInline = 4;

  // REQUIRES: `count` is the number of arguments that will be added.
  explicit ArgumentList(size_t count) {
    if (count > kInline) [[unlikely]] {
      spilled_ = TakeSpare(count);
      items_ = spilled_->data();
    }
  }
  [[gnu::always_inline]] ~ArgumentList() {
    if (spilled_ != nullptr) [[unlikely]] {
      GiveBack(spilled_);
    } else {
      for (size_t i = 0; i < size_; ++i) items_[i].~Value();
    }
  }
  ArgumentList(const ArgumentList&) = delete;
  ArgumentList& operator=(const ArgumentList&) = delete;

  // Appends the next argument. REQUIRES: fewer than `count` added so far.
  [[gnu::always_inline]] void Add(Value&& v) {
    if (spilled_ == nullptr) [[likely]] {
      new (items_ + size_) Value(std::move(v));
    } else {
      items_[size_] = std::move(v);
    }
    ++size_;
  }

  // The arguments added so far, for the callee (which may move from them).
  std::span<Value> items() { return {items_, size_}; }

 private:
  // A vector of `count` null values from this thread's spares, so that calls
  // with many arguments allocate nothing once one as long has run before.
  [[gnu::cold]] static std::vector<Value>* TakeSpare(size_t count) {
    auto& spares = Spares();
    std::unique_ptr<std::vector<Value>> v;
    if (!spares.empty()) {
      v = std::move(spares.back());
      spares.pop_back();
    } else {
      v = std::make_unique<std::vector<Value>>();
    }
    v->resize(count);
    return v.release();
  }
  // Empties `v` and keeps it for the next call, unless enough are kept.
  [[gnu::cold]] static void GiveBack(std::vector<Value>* v) {
    std::unique_ptr<std::vector<Value>> owned(v);
    owned->clear();
    auto& spares = Spares();
    if (spares.size() < kSpares && owned->capacity() <= kMaxKept) {
      spares.push_back(std::move(owned));
    }
  }
  static std::vector<std::unique_ptr<std::vector<Value>>>& Spares() {
    thread_local std::vector<std::unique_ptr<std::vector<Value>>> spares;
    return spares;
  }
  // Spare vectors kept per thread (one per nesting level of such calls), and
  // the longest kept.
  static constexpr size_t kSpares = 64;
  static constexpr size_t kMaxKept = 16;

  alignas(Value) unsigned char inline_[kInline * sizeof(Value)];
  Value* items_ = reinterpret_cast<Value*>(inline_);  // the next free place is items_[size_]
  size_t size_ = 0;
  std::vector<Value>* spilled_ = nullptr;  // owned; when more than kInline arguments
};

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_ARGUMENT_LIST_H_
