// A fixed-capacity first-in-first-out buffer that overwrites its oldest
// entry when full.
//
// The console's line history, the parser's look-ahead buffer and the memory
// logger are built on it. It is safe for use by several threads: reading
// operations share the buffer's reader-writer lock, changing ones hold it
// exclusively. Each operation is atomic on its own; a sequence of operations
// (Size then Get) is not, so callers that need that coordinate themselves.
//
// A buffer that only ever lives on one thread (the parser's look-ahead
// buffer, one per parse) may be instantiated with `NoLock` instead, which
// keeps the same behaviour without the locking cost on the hot path.
#ifndef OVRA_COMMON_DATAUTIL_RING_BUFFER_H_
#define OVRA_COMMON_DATAUTIL_RING_BUFFER_H_

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "value/value.h"

namespace ovra::common::datautil {

// The text of one entry in `StringSlice`: values by their default text form
// (null as "<nil>"), texts unchanged, anything else by its `String()`.
template <typename T>
std::string RingBufferEntryText(const T& e) {
  if constexpr (std::is_same_v<T, Value>) {
    return e.String();
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(e));
  } else {
    return e.String();
  }
}

// Joins values as a plain print does: default text forms concatenated, with
// a blank between two neighbouring values only when neither is a text.
std::string PrintText(const std::vector<Value>& values);

// A lock that does nothing, for buffers confined to one thread.
struct NoLock {
  void lock() {}
  void unlock() {}
  void lock_shared() {}
  void unlock_shared() {}
};

template <typename T, typename Mutex = std::shared_mutex>
class RingBuffer {
 public:
  // A buffer with `size` empty slots.
  // REQUIRES: size >= 1.
  explicit RingBuffer(int size) : data_(static_cast<size_t>(size < 1 ? 1 : size)) {}

  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;

  // Stores `e` as the newest entry; when the buffer is full the oldest entry
  // is overwritten.
  void Add(const T& e) {
    std::unique_lock lock(mu_);
    addLocked(T(e));
  }
  void Add(T&& e) {
    std::unique_lock lock(mu_);
    addLocked(std::move(e));
  }

  // Takes the oldest entry out, or returns nothing when the buffer is empty.
  std::optional<T> Poll() {
    std::unique_lock lock(mu_);
    if (size_ == 0) return std::nullopt;
    std::optional<T> out(std::move(data_[first_]));
    data_[first_] = T();
    size_--;
    first_ = (first_ + 1) % data_.size();
    mod_count_++;
    return out;
  }

  // Poll() into `*out` without an intermediate copy: false (and `*out`
  // unchanged) when the buffer is empty.
  bool Poll(T* out) {
    std::unique_lock lock(mu_);
    if (size_ == 0) return false;
    *out = std::move(data_[first_]);
    data_[first_] = T();
    size_--;
    first_ = (first_ + 1) % data_.size();
    mod_count_++;
    return true;
  }

  // In-place access for buffers confined to one thread (`NoLock`), where the
  // entries are worth not moving around: AddWith lets `fill` write the new
  // newest entry straight into its slot (which holds a default or moved-from
  // entry) and keeps it only when `fill` returns true; when the buffer is
  // full the oldest entry is overwritten. Oldest() is the oldest entry for
  // reading or moving from, or null when the buffer is empty; DropOldest()
  // removes it, leaving its slot as it is until the slot is reused.
  template <typename Fill>
  bool AddWith(Fill&& fill) requires std::is_same_v<Mutex, NoLock> {
    if (!fill(data_[last_])) return false;
    commitLast();
    return true;
  }
  T* Oldest() requires std::is_same_v<Mutex, NoLock> {
    return size_ == 0 ? nullptr : &data_[first_];
  }
  // REQUIRES: the buffer is not empty.
  void DropOldest() requires std::is_same_v<Mutex, NoLock> {
    size_--;
    first_ = (first_ + 1) % data_.size();
    mod_count_++;
  }

  // The entry at position `p` (0 is the oldest).
  // REQUIRES: 0 <= p < Size().
  T Get(size_t p) const {
    std::shared_lock lock(mu_);
    return data_[(first_ + p) % data_.size()];
  }

  size_t Size() const {
    std::shared_lock lock(mu_);
    return size_;
  }

  bool IsEmpty() const {
    std::shared_lock lock(mu_);
    return size_ == 0;
  }

  size_t Capacity() const { return data_.size(); }

  // Number of changes made by Add and Poll since creation or the last Reset.
  uint64_t ModCount() const {
    std::shared_lock lock(mu_);
    return mod_count_;
  }

  // Empties the buffer; the capacity stays.
  void Reset() {
    std::unique_lock lock(mu_);
    std::vector<T> fresh(data_.size());
    data_.swap(fresh);
    size_ = first_ = last_ = 0;
    mod_count_ = 0;
  }

  // The entries, oldest first.
  std::vector<T> Slice() const {
    std::shared_lock lock(mu_);
    std::vector<T> out;
    out.reserve(size_);
    for (size_t i = 0; i < size_; i++) out.push_back(data_[(first_ + i) % data_.size()]);
    return out;
  }

  // The text forms of the entries, oldest first.
  std::vector<std::string> StringSlice() const {
    std::shared_lock lock(mu_);
    std::vector<std::string> out;
    out.reserve(size_);
    for (size_t i = 0; i < size_; i++) {
      out.push_back(RingBufferEntryText(data_[(first_ + i) % data_.size()]));
    }
    return out;
  }

  // StringSlice() joined with "\n".
  std::string String() const {
    std::string out;
    bool first = true;
    for (const std::string& s : StringSlice()) {
      if (!first) out += '\n';
      out += s;
      first = false;
    }
    return out;
  }

  // Prints `values` into one text (see PrintText), splits it at every "\n"
  // and adds each piece as an entry, in order; a text ending in "\n" also
  // adds an empty entry. Each entry is added under its own lock hold.
  // Available for buffers of values and of texts.
  void Log(const std::vector<Value>& values) requires(std::is_same_v<T, Value> ||
                                                      std::is_constructible_v<T, std::string>) {
    std::string text = PrintText(values);
    size_t begin = 0;
    while (true) {
      size_t end = text.find('\n', begin);
      std::string piece = text.substr(begin, end == std::string::npos ? end : end - begin);
      if constexpr (std::is_same_v<T, Value>) {
        Add(Value::Text(std::move(piece)));
      } else {
        Add(T(std::move(piece)));
      }
      if (end == std::string::npos) break;
      begin = end + 1;
    }
  }

 private:
  void addLocked(T&& e) {
    data_[last_] = std::move(e);
    commitLast();
  }

  // Takes the slot at last_, just written, into the buffer; a full buffer
  // gives up its oldest entry for it.
  void commitLast() {
    last_ = (last_ + 1) % data_.size();
    if (size_ == data_.size()) {
      first_ = (first_ + 1) % data_.size();
    } else {
      size_++;
    }
    mod_count_++;
  }

  mutable Mutex mu_;
  std::vector<T> data_;     // GUARDED_BY(mu_); its length is the capacity
  size_t size_ = 0;         // GUARDED_BY(mu_)
  size_t first_ = 0;        // GUARDED_BY(mu_)
  size_t last_ = 0;         // GUARDED_BY(mu_)
  uint64_t mod_count_ = 0;  // GUARDED_BY(mu_)
};

}  // namespace ovra::common::datautil

#endif  // OVRA_COMMON_DATAUTIL_RING_BUFFER_H_
