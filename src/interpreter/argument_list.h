// The evaluated arguments of one call, held on the caller's stack.
//
// Most calls pass a handful of arguments: those live in place, in the
// caller's frame, so a call neither allocates nor takes storage from a pool
// for them. A call with more arguments than fit keeps them in an array of
// its own on the heap. The callee sees them as a span, valid until it returns.
#ifndef OVRA_INTERPRETER_ARGUMENT_LIST_H_
#define OVRA_INTERPRETER_ARGUMENT_LIST_H_

#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <utility>

#include "value/value.h"

namespace ovra::interpreter {

class ArgumentList {
 public:
  // How many arguments are held in place.
  static constexpr size_t kInline = 4;

  // REQUIRES: `count` is the number of arguments that will be added.
  explicit ArgumentList(size_t count) {
    if (count > kInline) [[unlikely]] {
      heap_ = std::make_unique<Value[]>(count);
      items_ = heap_.get();
    }
  }
  ~ArgumentList() {
    if (!heap_) {
      for (size_t i = 0; i < size_; ++i) items_[i].~Value();
    }
  }
  ArgumentList(const ArgumentList&) = delete;
  ArgumentList& operator=(const ArgumentList&) = delete;

  // Appends the next argument. REQUIRES: fewer than `count` added so far.
  void Add(Value&& v) {
    if (!heap_) [[likely]] {
      new (items_ + size_) Value(std::move(v));
    } else {
      items_[size_] = std::move(v);
    }
    ++size_;
  }

  // The arguments added so far, for the callee (which may move from them).
  std::span<Value> items() { return {items_, size_}; }

 private:
  alignas(Value) unsigned char inline_[kInline * sizeof(Value)];
  Value* items_ = reinterpret_cast<Value*>(inline_);  // the next free place is items_[size_]
  size_t size_ = 0;
  std::unique_ptr<Value[]> heap_;  // when more than kInline arguments
};

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_ARGUMENT_LIST_H_
