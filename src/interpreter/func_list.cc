// len, del, add and concat: the list and map helpers.
//
// `add` and `del` change the list they are given and return it: a program
// that builds a list in a loop (l := add(l, x)) then costs one append per
// step instead of a copy of the whole list. Every List and Map operation
// takes the container's own lock, and the bounds check of an insert or
// removal happens under that same lock, so a list changed concurrently by a
// sink can never be indexed out of range.
#include <cmath>
#include <cstdint>

#include "interpreter/func_inbuilt.h"
#include "value/format.h"

namespace ovra::interpreter {

namespace {

// The index argument truncated towards zero. False when it is no finite
// number that fits a list index (NaN, infinities, beyond 2^53).
bool TruncatedIndex(double d, int64_t* out) {
  if (!std::isfinite(d)) return false;
  double t = std::trunc(d);
  if (t < -9007199254740992.0 || t > 9007199254740992.0) return false;
  *out = static_cast<int64_t>(t);
  return true;
}

Error IndexError(double d, size_t size) {
  return NewError(Format("Index %v is out of range for a list of %v elements",
                         Value::Number(std::trunc(d)), size));
}

}  // namespace

Result lenFunc::DocString() const { return Value::Text("Len returns the size of a list or map."); }

Result lenFunc::Run(const std::string&, parser::Scope&, parser::InstanceState&,
                    std::span<const Value> args) const {
  if (!args.empty()) {
    if (args[0].IsList()) return Value::Number(static_cast<double>(args[0].AsList()->Size()));
    if (args[0].IsMap()) return Value::Number(static_cast<double>(args[0].AsMap()->Size()));
  }
  return Result(Value::Number(0), NewError("Need a list or a map as first parameter"));
}

Result delFunc::DocString() const { return Value::Text("Del removes an item from a list or map."); }

Result delFunc::Run(const std::string&, parser::Scope&, parser::InstanceState&,
                    std::span<const Value> args) const {
  static const char* const kUsage =
      "Need a list or a map as first parameter and an index or key as second parameter";
  if (args.size() != 2) return NewError(kUsage);
  if (args[0].IsList()) {
    Result r = AssertNumParam(2, args[1]);
    if (r.error) return r.error;
    const ListPtr& list = args[0].AsList();
    int64_t idx = 0;
    // Erase checks the bounds under the list's lock.
    if (!TruncatedIndex(r.value.AsNumber(), &idx) || idx < 0 ||
        !list->Erase(static_cast<size_t>(idx))) {
      return IndexError(r.value.AsNumber(), list->Size());
    }
    return args[0];
  }
  if (args[0].IsMap()) {
    args[0].AsMap()->Erase(Value::Text(args[1].String()));
    return args[0];
  }
  return NewError(kUsage);
}

Result addFunc::DocString() const {
  return Value::Text(
      "Add adds an item to a list. The item is added at the optionally given index or at the end "
      "if no index is specified.");
}

Result addFunc::Run(const std::string&, parser::Scope&, parser::InstanceState&,
                    std::span<const Value> args) const {
  if (args.size() < 2)
    return NewError("Need a list as first parameter and a value as second parameter");
  // Checked in place; the general check runs only to make the error.
  if (!args[0].IsList()) return AssertListParam(1, args[0]).error;
  const ListPtr& list = args[0].AsList();
  if (args.size() == 3) {
    Result r = AssertNumParam(3, args[2]);
    if (r.error) return r.error;
    int64_t idx = 0;
    // Insert checks 0 <= idx <= size under the list's lock.
    if (!TruncatedIndex(r.value.AsNumber(), &idx) || idx < 0 ||
        !list->Insert(static_cast<size_t>(idx), args[1])) {
      return IndexError(r.value.AsNumber(), list->Size());
    }
    return args[0];
  }
  list->Append(args[1]);
  return args[0];
}

Result concatFunc::DocString() const {
  return Value::Text("Concat joins one or more lists together. The result is a new list.");
}

Result concatFunc::Run(const std::string&, parser::Scope&, parser::InstanceState&,
                       std::span<const Value> args) const {
  if (args.size() < 2) return NewError("Need at least two lists as parameters");
  size_t total = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (!args[i].IsList()) {
      return NewError(Format("Parameter %v should be a list", static_cast<int>(i + 1)));
    }
    total += args[i].AsList()->Size();
  }
  // Sized once for the lists as they are now (a sink may still change
  // them); each item is copied straight into the new list.
  std::vector<Value> items;
  items.reserve(total);
  for (const Value& arg : args) arg.AsList()->AppendSnapshotTo(&items);
  return Value::NewList(std::move(items));
}

}  // namespace ovra::interpreter
