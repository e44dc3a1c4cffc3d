// range: the number iterator of for-in loops.
//
// A for-in loop calls its header again for every step through the same
// identifier component, so the call site's instance ID is a stable key for
// the position. The state lives in the loop's own instance state, which the
// loop makes fresh each time it starts: a loop entered again counts from the
// start, and two loops (or two threads) never share a position.
#include <string>

#include "interpreter/func_inbuilt.h"
#include "util/runtime_error.h"

namespace ovra::interpreter {

namespace {

Value* Slot(parser::InstanceState& is, const std::string& key) {
  auto it = is.iter.find(key);
  return it == is.iter.end() ? nullptr : &it->second;
}

// The state keys of one call site: "<instance ID>from", "...to", "...step",
// "...currVal".
struct Keys {
  std::string id;
  std::string from, to, step, curr;
};

// A loop calls range once per step from the same call site, so the keys are
// kept for the last few call sites of this thread (nested loops use one site
// each) instead of being built four at a time per step.
const Keys& KeysFor(const std::string& instanceID) {
  constexpr size_t kSites = 8;
  thread_local Keys cache[kSites];
  thread_local size_t next = 0;
  for (const Keys& k : cache) {
    if (!k.from.empty() && k.id == instanceID) return k;
  }
  Keys& k = cache[next];
  next = (next + 1) % kSites;
  k.id = instanceID;
  k.from = instanceID + "from";
  k.to = instanceID + "to";
  k.step = instanceID + "step";
  k.curr = instanceID + "currVal";
  return k;
}

double NumberIn(const Value* v) { return v != nullptr && v->IsNumber() ? v->AsNumber() : 0; }

}  // namespace

Result rangeFunc::DocString() const {
  return Value::Text(
      "Range function which can be used to iterate over number ranges. Parameters are start, end "
      "and step.");
}

Result rangeFunc::Run(const std::string& instanceID, parser::Scope&, parser::InstanceState& is,
                      std::span<const Value> args) const {
  if (args.empty()) {
    return Result(Value::Number(0), NewError("Need at least an end range as first parameter"));
  }
  const Keys& keys = KeysFor(instanceID);
  const std::string& fromKey = keys.from;
  const std::string& toKey = keys.to;
  const std::string& stepKey = keys.step;
  const std::string& currKey = keys.curr;

  // The entries stay where they are while the map grows (an unordered map
  // moves no element), so each is looked up once per call.
  Value* stepSlot = Slot(is, stepKey);
  if (stepSlot == nullptr) {
    // First call from this call site in this loop: read the bounds.
    double from = 0;
    double to = 0;
    double step = 1;
    Result r = AssertNumParam(1, args[0]);
    if (r.error) return Result(Value::Number(0), r.error);
    if (args.size() == 1) {
      to = r.value.AsNumber();
    } else {
      from = r.value.AsNumber();
      Result e = AssertNumParam(2, args[1]);
      if (e.error) return Result(Value::Number(0), e.error);
      to = e.value.AsNumber();
      if (args.size() >= 3) {
        Result s = AssertNumParam(3, args[2]);
        if (s.error) return Result(Value::Number(0), s.error);
        step = s.value.AsNumber();
      }
    }
    is.iter[fromKey] = Value::Number(from);
    is.iter[toKey] = Value::Number(to);
    is.iter[stepKey] = Value::Number(step);
    is.iter[currKey] = Value::Number(from);
    return Result(Value::Number(from), AsError(util::ErrIsIterator));
  }

  const double from = NumberIn(Slot(is, fromKey));
  const double to = NumberIn(Slot(is, toKey));
  const double step = NumberIn(stepSlot);
  Value* curr = &is.iter[currKey];
  const double c = NumberIn(curr);
  *curr = Value::Number(c + step);

  bool exhausted;
  if (to > from) {
    exhausted = c > to;
  } else if (from > to) {
    exhausted = c < to;
  } else {
    exhausted = true;
  }
  return Result(Value::Number(c),
                AsError(exhausted ? util::ErrEndOfIteration : util::ErrIsIterator));
}

}  // namespace ovra::interpreter
