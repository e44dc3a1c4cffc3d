/*
 * Implements the checked reads and the removals by value of IntHeap on top of the generic heap
 * algorithms.
 */
#include "common/sortutil/heap.h"

#include "value/error.h"

namespace ovra::common::sortutil {

int64_t IntHeap::PopMin() {
  if (a_.empty()) throw InternalError("PopMin on an empty heap");
  return HeapPop(*this);
}

int64_t IntHeap::Peek() const {
  if (a_.empty()) throw InternalError("Peek on an empty heap");
  return a_[0];
}

void IntHeap::RemoveFirst(int64_t r) {
  for (size_t i = 0; i < a_.size(); i++) {
    if (a_[i] == r) {
      HeapRemove(*this, i);
      return;
    }
  }
}

void IntHeap::RemoveAll(int64_t r) {
  // Survivors are popped in ascending order, so each Insert appends without sifting and the array
  // ends up sorted.
  IntHeap kept;
  while (!a_.empty()) {
    int64_t x = HeapPop(*this);
    if (x != r) kept.Insert(x);
  }
  a_ = std::move(kept.a_);
}

}  // namespace ovra::common::sortutil
