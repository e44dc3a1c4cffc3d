// A priority queue with first-in-first-out order among equal priorities.
//
// The task queue keeps one of these per event cascade: tasks come out by
// their monitor's priority (lower first) and, within one priority, in the
// order they were pushed. Every item carries an insertion counter so that the
// binary heap, which by itself is not stable, still yields equal priorities
// in arrival order.
//
// `MinPriority` is an admission limit: while it returns L > 0 and the front
// item's priority is above L, the queue answers `Peek`, `Pop`, `Size` and
// `SizeCurrentPriority` as if it were empty.
//
// Not thread-safe; the owner (the task queue) guards it with its own lock.
#ifndef OVRA_COMMON_SORTUTIL_PRIORITY_QUEUE_H_
#define OVRA_COMMON_SORTUTIL_PRIORITY_QUEUE_H_

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/sortutil/heap.h"
#include "value/format.h"
#include "value/value.h"

namespace ovra::common::sortutil {

namespace pq_internal {

// Default text form of a queued item for `String()`: values, things with a
// `String()` method (directly or behind a pointer), texts and numbers.
template <typename T>
void AppendItemText(const T& v, std::string* out) {
  if constexpr (std::is_same_v<T, Value>) {
    v.AppendString(out);
  } else if constexpr (requires {
                         { v.String() } -> std::convertible_to<std::string>;
                       }) {
    out->append(v.String());
  } else if constexpr (requires {
                         v == nullptr;
                         { v->String() } -> std::convertible_to<std::string>;
                       }) {
    if (v == nullptr) {
      out->append("<nil>");
    } else {
      out->append(v->String());
    }
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    out->append(std::string_view(v));
  } else if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
    out->append(Format("%v", v));
  } else if constexpr (std::is_same_v<T, bool>) {
    out->append(v ? "true" : "false");
  } else {
    static_assert(sizeof(T) == 0, "PriorityQueue::String needs a text form of the item type");
  }
}

}  // namespace pq_internal

template <typename T>
class PriorityQueue {
 public:
  PriorityQueue() : MinPriority([] { return int64_t{-1}; }) {}

  // Admission limit, consulted by Peek, Pop, Size and SizeCurrentPriority.
  // Returns -1 (no limit) by default; may be replaced. An empty function
  // counts as no limit.
  std::function<int64_t()> MinPriority;

  // Queues `value`; a priority below 0 is stored as 0.
  void Push(T value, int64_t priority) {
    if (priority < 0) priority = 0;
    HeapPush(heap_, Item{std::move(value), priority, order_counter_++});
  }

  // Removes and returns the front value; nothing when the queue is empty or
  // held back by the limit.
  std::optional<T> Pop() {
    if (HeldBack()) return std::nullopt;
    return std::move(HeapPop(heap_).value);
  }

  // The front value, or null when empty or held back. The pointer is valid
  // until the next change of the queue.
  const T* Peek() const {
    if (HeldBack()) return nullptr;
    return &heap_.items[0].value;
  }

  // Number of items; 0 when empty or held back.
  size_t Size() const { return HeldBack() ? 0 : heap_.items.size(); }

  // Number of items whose priority equals the front item's; 0 when empty or
  // held back. Scans every item.
  size_t SizeCurrentPriority() const {
    if (HeldBack()) return 0;
    int64_t front = heap_.items[0].priority;
    size_t n = 0;
    for (const Item& item : heap_.items) n += item.priority == front ? 1 : 0;
    return n;
  }

  // The front item's priority, or 0 when empty; the limit is not consulted.
  int64_t CurrentPriority() const { return heap_.items.empty() ? 0 : heap_.items[0].priority; }

  // Drops every item and restarts the insertion counter.
  void Clear() {
    heap_.items.clear();
    heap_.items.shrink_to_fit();
    order_counter_ = 0;
  }

  // "[ " then "value (priority) " for each item in heap array order, then "]".
  std::string String() const {
    std::string out = "[ ";
    for (const Item& item : heap_.items) {
      pq_internal::AppendItemText(item.value, &out);
      out.append(" (");
      out.append(std::to_string(item.priority));
      out.append(") ");
    }
    out.push_back(']');
    return out;
  }

 private:
  struct Item {
    T value;
    int64_t priority;
    uint64_t order;
  };

  // The item array with the primitives the heap algorithms need.
  struct ItemHeap {
    std::vector<Item> items;
    size_t Len() const { return items.size(); }
    bool Less(size_t i, size_t j) const {
      const Item& a = items[i];
      const Item& b = items[j];
      return a.priority < b.priority || (a.priority == b.priority && a.order < b.order);
    }
    void Swap(size_t i, size_t j) { std::swap(items[i], items[j]); }
    void Push(Item x) { items.push_back(std::move(x)); }
    Item Pop() {
      Item x = std::move(items.back());
      items.pop_back();
      return x;
    }
  };

  bool HeldBack() const {
    if (heap_.items.empty()) return true;
    if (!MinPriority) return false;
    int64_t limit = MinPriority();
    return limit > 0 && heap_.items[0].priority > limit;
  }

  ItemHeap heap_;
  uint64_t order_counter_ = 0;
};

// An empty queue without admission limit.
template <typename T>
PriorityQueue<T> NewPriorityQueue() {
  return PriorityQueue<T>();
}

}  // namespace ovra::common::sortutil

#endif  // OVRA_COMMON_SORTUTIL_PRIORITY_QUEUE_H_
