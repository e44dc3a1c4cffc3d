// The evaluated arguments of one call, held on the caller's stack.
//
// Most calls pass a handful of arguments: those live in place, in the
// caller's frame, so a call neither allocates nor takes storage from a pool
// for them. A call with more arguments than fit keeps them in a vector of
// its own. The callee sees them as a span, valid until it returns.
#ifndef OVRA_INTERPRETER_ARGUMENT_LIST_H_
#define OVRA_INTERPRETER_ARGUMENT_LIST_H_

#include <cstddef>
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
  explicit ArgumentList(size_t count) : spilled_(count > kInline) {
    if (spilled_) heap_.reserve(count);
  }
  ~ArgumentList() {
    if (!spilled_) {
      Value* items = Inline();
      for (size_t i = 0; i < size_; ++i) items[i].~Value();
    }
  }
  ArgumentList(const ArgumentList&) = delete;
  ArgumentList& operator=(const ArgumentList&) = delete;

  // Appends the next argument. REQUIRES: fewer than `count` added so far.
  void Add(Value&& v) {
    if (spilled_) {
      heap_.push_back(std::move(v));
    } else {
      new (Inline() + size_) Value(std::move(v));
    }
    ++size_;
  }

  size_t size() const { return size_; }
  // The arguments added so far, for the callee (which may move from them).
  std::span<Value> items() { return {spilled_ ? heap_.data() : Inline(), size_}; }

 private:
  Value* Inline() { return std::launder(reinterpret_cast<Value*>(inline_)); }

  size_t size_ = 0;
  const bool spilled_;
  alignas(Value) unsigned char inline_[kInline * sizeof(Value)];
  std::vector<Value> heap_;  // used when more than kInline arguments
};

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_ARGUMENT_LIST_H_
