// Array-based binary min-heaps.
//
// The algorithms below work on any heap type `H` that offers the array
// primitives a binary heap needs:
//   size_t Len() const;                 number of elements
//   bool Less(size_t i, size_t j) const;  element i orders before element j
//   void Swap(size_t i, size_t j);
//   void Push(E x);                     append x at the end (no ordering)
//   E Pop();                            remove and return the last element
// Position 0 holds the smallest element; the parent of position i is at
// (i-1)/2 and its children at 2i+1 and 2i+2. Keeping the algorithms separate
// from the storage lets the priority queue and `IntHeap` share one
// implementation, and keeps the array order (which `PriorityQueue::String`
// shows) the same wherever a heap is used.
//
// None of these types lock; their owners guard them.
#ifndef OVRA_COMMON_SORTUTIL_HEAP_H_
#define OVRA_COMMON_SORTUTIL_HEAP_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ovra::common::sortutil {

namespace heap_internal {

template <typename H>
void SiftUp(H& h, size_t j) {
  while (j > 0) {
    size_t i = (j - 1) / 2;  // parent
    if (!h.Less(j, i)) break;
    h.Swap(i, j);
    j = i;
  }
}

// Moves element i0 down within the first n elements; true when it moved.
template <typename H>
bool SiftDown(H& h, size_t i0, size_t n) {
  size_t i = i0;
  for (;;) {
    size_t j1 = 2 * i + 1;
    if (j1 >= n) break;
    size_t j = j1;
    size_t j2 = j1 + 1;
    if (j2 < n && h.Less(j2, j1)) j = j2;  // the smaller child
    if (!h.Less(j, i)) break;
    h.Swap(i, j);
    i = j;
  }
  return i > i0;
}

}  // namespace heap_internal

// Establishes the heap order over the current elements; an empty heap stays
// unchanged.
template <typename H>
void HeapInit(H& h) {
  size_t n = h.Len();
  for (size_t i = n / 2; i-- > 0;) heap_internal::SiftDown(h, i, n);
}

// Inserts x: append, then sift up.
template <typename H, typename E>
void HeapPush(H& h, E&& x) {
  h.Push(std::forward<E>(x));
  heap_internal::SiftUp(h, h.Len() - 1);
}

// Removes and returns the smallest element: swap first and last, sift the new
// first element down, remove the last.
// REQUIRES: h.Len() > 0.
template <typename H>
auto HeapPop(H& h) {
  size_t n = h.Len() - 1;
  h.Swap(0, n);
  heap_internal::SiftDown(h, 0, n);
  return h.Pop();
}

// Removes and returns the element at position i, keeping the heap valid.
// REQUIRES: i < h.Len().
template <typename H>
auto HeapRemove(H& h, size_t i) {
  size_t n = h.Len() - 1;
  if (n != i) {
    h.Swap(i, n);
    if (!heap_internal::SiftDown(h, i, n)) heap_internal::SiftUp(h, i);
  }
  return h.Pop();
}

// A binary min-heap of integers. Used by root monitors for the set of
// priorities that still have unfinished work.
class IntHeap {
 public:
  IntHeap() = default;

  // Array primitives for the heap algorithms above. `Push` and `Pop` work at
  // the end of the array and do not keep the heap order; use `Insert` and
  // `PopMin` for that.
  size_t Len() const { return a_.size(); }
  bool Less(size_t i, size_t j) const { return a_[i] < a_[j]; }
  void Swap(size_t i, size_t j) { std::swap(a_[i], a_[j]); }
  void Push(int64_t x) { a_.push_back(x); }
  int64_t Pop() {
    int64_t x = a_.back();
    a_.pop_back();
    return x;
  }

  // Heap insertion of x.
  void Insert(int64_t x) { HeapPush(*this, x); }
  // Removes and returns the smallest value. Throws InternalError when empty.
  int64_t PopMin();
  // The smallest value. Throws InternalError when empty (a broken contract
  // of the caller, never a language-level failure).
  int64_t Peek() const;
  // Removes one occurrence of r (the first in array order); no change when r
  // is absent.
  void RemoveFirst(int64_t r);
  // Removes every occurrence of r.
  void RemoveAll(int64_t r);

  bool Empty() const { return a_.empty(); }
  // The values in heap array order.
  const std::vector<int64_t>& Values() const { return a_; }

 private:
  std::vector<int64_t> a_;
};

}  // namespace ovra::common::sortutil

#endif  // OVRA_COMMON_SORTUTIL_HEAP_H_
