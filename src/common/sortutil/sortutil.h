// Sort orders that make dumps, error lists and map iteration deterministic.
//
// `InterfaceStrings` orders arbitrary values by their default text form,
// byte by byte: the number 10 sorts before 9, and values of different kinds
// mix by their text. For-in loops over maps visit the keys in this order, so
// `SortEntriesByKeyText` applies it to map entries.
#ifndef OVRA_COMMON_SORTUTIL_SORTUTIL_H_
#define OVRA_COMMON_SORTUTIL_SORTUTIL_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "value/value.h"

namespace ovra::common::sortutil {

// A list of unsigned 64-bit numbers, ordered ascending.
using UInt64Slice = std::vector<uint64_t>;
// A list of arbitrary values, ordered by their default text forms.
using AbstractSlice = std::vector<Value>;

// Sorts the numbers ascending, in place.
void UInt64s(UInt64Slice& list);

// Sorts the values by their default text forms, byte-wise, in place. Values
// with the same text keep their relative order. Each text is computed once.
void InterfaceStrings(AbstractSlice& list);

// Sorts map entries by the default text form of their keys (as
// `InterfaceStrings` orders the keys), in place.
void SortEntriesByKeyText(std::vector<std::pair<Value, Value>>& entries);

}  // namespace ovra::common::sortutil

#endif  // OVRA_COMMON_SORTUTIL_SORTUTIL_H_
