// Package map: functions on maps. Keys come in the order in which the
// default text form of a map prints them, so results do not depend on the
// order of insertion.
#include "stdlib/lib_func.h"

namespace ovra::stdlib {
namespace {

enum class Part { kKeys, kValues, kItems };

Result Entries(const Call& c, Part part) {
  MapPtr m;
  OVRA_RETURN_IF_ERROR(c.Map(0, &m));
  std::vector<Value> out;
  // The moves below empty the snapshot's pairs, not the map's own entries. Taking keys and values
  // from the same sorted order keeps the results of keys and values aligned position by position.
  for (auto& [key, value] : m->SortedSnapshot()) {
    switch (part) {
      case Part::kKeys:
        out.push_back(std::move(key));
        break;
      case Part::kValues:
        out.push_back(std::move(value));
        break;
      case Part::kItems:
        out.push_back(Value::NewList({std::move(key), std::move(value)}));
        break;
    }
  }
  return Value::NewList(std::move(out));
}

Result Get(const Call& c) {
  MapPtr m;
  OVRA_RETURN_IF_ERROR(c.Map(0, &m));
  Value v;
  // Presence decides, not the value: a key stored with null returns null even when a default was
  // given. Run has already ensured that c[1] exists, because key is a required parameter.
  if (m->Get(c[1], &v)) return v;
  return c.Has(2) ? c[2] : Value();
}

Result Merge(const Call& c) {
  MapPtr a, b;
  OVRA_RETURN_IF_ERROR(c.Map(0, &a));
  // Both arguments are checked before the result is built, so a bad b fails without any copying.
  OVRA_RETURN_IF_ERROR(c.Map(1, &b));
  Value out = Value::NewMap();
  for (auto& [key, value] : a->Snapshot()) out.AsMap()->Set(key, std::move(value));
  // b must be copied second, so that its Set replaces the value from a: {x: 1, y: 2} merged with
  // {y: 3} gives {x: 1, y: 3}. Neither argument is changed.
  for (auto& [key, value] : b->Snapshot()) out.AsMap()->Set(key, std::move(value));
  return out;
}

}  // namespace

PackageSpec MapPackage() {
  return {
      "map",
      "Package map provides functions that read maps and make new ones.",
      {},
      {
          {"keys", "m", "Keys returns the keys of a map as a list.",
           [](const Call& c) { return Entries(c, Part::kKeys); }},
          {"values", "m", "Values returns the values of a map as a list, in key order.",
           [](const Call& c) { return Entries(c, Part::kValues); }},
          {"items", "m", "Items returns the [key, value] pairs of a map as a list, in key order.",
           [](const Call& c) { return Entries(c, Part::kItems); }},
          {"get", "m, key, default?",
           "Get returns the value of a key in a map, or default (null if not given) when the key "
           "is absent.",
           Get},
          {"merge", "a, b",
           "Merge returns a new map with the entries of a and b; b wins where both have a key.",
           Merge},
      },
  };
}

}  // namespace ovra::stdlib
