// Package list: functions on lists. Every function returns a new list and
// leaves its argument as it was.
//
// sort, map, filter and reduce call function values of the program. A
// library function receives the caller's scope and context with its
// arguments, so it runs the function value exactly as a call written at the
// same place would (Call::Invoke); the library needs nothing of the
// interpreter beyond the callable interface. The first error of such a call
// ends the whole operation and is returned unchanged, so a failure inside
// the program's function reports its own position.
#include <algorithm>
#include <cmath>

#include "stdlib/lib_func.h"
#include "value/format.h"

namespace ovra::stdlib {
namespace {

// A stable merge sort with an order that may fail. Unlike std::stable_sort it
// stays well-defined for any order the program gives (one that is not a
// strict weak order merely gives some permutation), and it stops at the
// first failure of the order.
template <typename Less>
Error MergeSort(std::vector<Value>* items, Less less) {
  std::vector<Value>& a = *items;
  const size_t n = a.size();
  std::vector<Value> buf(n);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        bool takeRight = false;
        // The right item goes first only when it is strictly less: equal
        // items keep their order.
        OVRA_RETURN_IF_ERROR(less(a[j], a[i], &takeRight));
        buf[k++] = takeRight ? a[j++] : a[i++];
      }
      while (i < mid) buf[k++] = a[i++];
      while (j < hi) buf[k++] = a[j++];
    }
    a.swap(buf);
  }
  return nullptr;
}

Result Sort(const Call& c) {
  std::vector<Value> items;
  OVRA_RETURN_IF_ERROR(c.List(0, &items));
  if (!c.Has(1)) {
    // KeyLess is a strict weak order, so the library's sort is safe here.
    std::stable_sort(items.begin(), items.end(), KeyLess);
    return Value::NewList(std::move(items));
  }
  const util::OVRAFunction* less = nullptr;
  OVRA_RETURN_IF_ERROR(c.Function(1, &less));
  OVRA_RETURN_IF_ERROR(MergeSort(&items, [&](const Value& x, const Value& y, bool* out) -> Error {
    Result r = c.Invoke(*less, {x, y});
    if (r.error) return r.error;
    *out = Truth(r.value);
    return nullptr;
  }));
  return Value::NewList(std::move(items));
}

Result Reverse(const Call& c) {
  std::vector<Value> items;
  OVRA_RETURN_IF_ERROR(c.List(0, &items));
  std::reverse(items.begin(), items.end());
  return Value::NewList(std::move(items));
}

Result Slice(const Call& c) {
  std::vector<Value> items;
  int64_t start = 0;
  OVRA_RETURN_IF_ERROR(c.List(0, &items));
  OVRA_RETURN_IF_ERROR(c.Whole(1, &start));
  int64_t end = static_cast<int64_t>(items.size());
  if (c.Has(2)) OVRA_RETURN_IF_ERROR(c.Whole(2, &end));
  auto [from, to] = ClampRange(start, end, items.size());
  return Value::NewList(std::vector<Value>(items.begin() + from, items.begin() + to));
}

Result IndexOf(const Call& c) {
  std::vector<Value> items;
  OVRA_RETURN_IF_ERROR(c.List(0, &items));
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].Equals(c[1])) return Value::Number(static_cast<double>(i));
  }
  return Value::Number(-1);
}

Result MapItems(const Call& c) {
  std::vector<Value> items;
  const util::OVRAFunction* f = nullptr;
  OVRA_RETURN_IF_ERROR(c.List(0, &items));
  OVRA_RETURN_IF_ERROR(c.Function(1, &f));
  for (Value& item : items) {
    OVRA_TRY_ASSIGN(item, c.Invoke(*f, {item}));
  }
  return Value::NewList(std::move(items));
}

Result Filter(const Call& c) {
  std::vector<Value> items;
  const util::OVRAFunction* f = nullptr;
  OVRA_RETURN_IF_ERROR(c.List(0, &items));
  OVRA_RETURN_IF_ERROR(c.Function(1, &f));
  std::vector<Value> kept;
  for (Value& item : items) {
    Value keep;
    OVRA_TRY_ASSIGN(keep, c.Invoke(*f, {item}));
    if (Truth(keep)) kept.push_back(std::move(item));
  }
  return Value::NewList(std::move(kept));
}

Result Reduce(const Call& c) {
  std::vector<Value> items;
  const util::OVRAFunction* f = nullptr;
  OVRA_RETURN_IF_ERROR(c.List(0, &items));
  OVRA_RETURN_IF_ERROR(c.Function(1, &f));
  Value acc = c[2];
  for (Value& item : items) {
    OVRA_TRY_ASSIGN(acc, c.Invoke(*f, {acc, item}));
  }
  return acc;
}

Result Sum(const Call& c) {
  std::vector<Value> items;
  OVRA_RETURN_IF_ERROR(c.List(0, &items));
  double sum = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].IsNumber()) {
      return c.Fail(
          Format("item %v of the list should be a number, not %s", i, KindPhrase(items[i])));
    }
    sum += items[i].AsNumber();
  }
  return Value::Number(sum);
}

}  // namespace

PackageSpec ListPackage() {
  return {
      "list",
      "Package list provides functions that make new lists from lists.",
      {},
      {
          {"sort", "l, less?",
           "Sort returns a sorted copy of a list, in the order of less(a, b) when given.", Sort},
          {"reverse", "l", "Reverse returns a copy of a list in reverse order.", Reverse},
          {"slice", "l, start, end?",
           "Slice returns the items from start up to but not including end; negative positions "
           "count from the end.",
           Slice},
          {"indexOf", "l, value",
           "IndexOf returns the position of the first item equal to a value, or -1.", IndexOf},
          {"map", "l, f", "Map returns a list of f(item) for every item of a list.", MapItems},
          {"filter", "l, f", "Filter returns a list of the items for which f(item) is true.",
           Filter},
          {"reduce", "l, f, start",
           "Reduce folds a list into one value by acc = f(acc, item), starting from start.",
           Reduce},
          {"sum", "l", "Sum returns the sum of a list of numbers.", Sum},
      },
  };
}

}  // namespace ovra::stdlib
