#include "common/sortutil/sortutil.h"

#include <algorithm>
#include <numeric>
#include <string>

namespace ovra::common::sortutil {

namespace {

// Sorts `items` by a text computed once per item with `key`.
template <typename Item, typename KeyFn>
void SortByText(std::vector<Item>& items, KeyFn key) {
  if (items.size() < 2) return;
  std::vector<std::string> texts;
  texts.reserve(items.size());
  for (const Item& item : items) texts.push_back(key(item));
  std::vector<size_t> order(items.size());
  std::iota(order.begin(), order.end(), 0);
  // std::string compares with char_traits<char>, which compares as unsigned
  // char: byte order, as required.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return texts[a] < texts[b]; });
  std::vector<Item> sorted;
  sorted.reserve(items.size());
  for (size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

}  // namespace

void UInt64s(UInt64Slice& list) { std::sort(list.begin(), list.end()); }

void InterfaceStrings(AbstractSlice& list) {
  SortByText(list, [](const Value& v) { return v.String(); });
}

void SortEntriesByKeyText(std::vector<std::pair<Value, Value>>& entries) {
  SortByText(entries, [](const std::pair<Value, Value>& e) { return e.first.String(); });
}

}  // namespace ovra::common::sortutil
