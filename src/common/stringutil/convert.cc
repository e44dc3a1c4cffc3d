#include "common/stringutil/convert.h"

#include <algorithm>
#include <vector>

#include "common/stringutil/json.h"

namespace ovra::common::stringutil {

namespace {

// Containers being converted. Shared between a conversion and the key texts
// it computes, so that a map used as its own key cannot recurse forever.
struct Guard {
  std::vector<const void*> open;
  bool cut = false;  // a container was left unconverted
  bool IsOpen(const void* p) const { return std::find(open.begin(), open.end(), p) != open.end(); }
};

std::string ConvertToStringImpl(const Value& v, Guard* guard);

Value Convert(const Value& v, Guard* guard) {
  const void* self = v.IsList()  ? static_cast<const void*>(v.AsList().get())
                     : v.IsMap() ? static_cast<const void*>(v.AsMap().get())
                                 : nullptr;
  if (self == nullptr) return v;
  // Left unchanged, a cycle or an absurd depth makes the writer fail later,
  // and the caller falls back to the default text form.
  if (guard->IsOpen(self) || guard->open.size() >= static_cast<size_t>(kMaxJSONDepth)) {
    guard->cut = true;
    return v;
  }
  guard->open.push_back(self);
  Value result;
  if (v.IsList()) {
    std::vector<Value> items = v.AsList()->Snapshot();
    for (Value& item : items) item = Convert(item, guard);
    result = Value::NewList(std::move(items));
  } else {
    result = Value::NewMap();
    for (const auto& [key, val] : v.AsMap()->SortedSnapshot()) {
      Value text_key = key.IsText() ? key : Value::Text(ConvertToStringImpl(key, guard));
      result.AsMap()->Set(text_key, Convert(val, guard));
    }
  }
  guard->open.pop_back();
  return result;
}

std::string ConvertToStringImpl(const Value& v, Guard* guard) {
  if (v.IsObject()) return v.AsObject()->String();
  if (v.IsText()) return v.AsText();
  std::string out;
  if (!AppendJSON(v, &out)) return out;
  bool was_cut = guard->cut;
  guard->cut = false;
  Value converted = Convert(v, guard);
  bool cut = guard->cut;
  guard->cut = was_cut || cut;
  if (!AppendJSON(converted, &out)) return out;
  // A converted copy that still holds an original container (a cycle) would
  // print that container twice; the original's own text form is the honest
  // one then.
  return cut ? v.String() : converted.String();
}

}  // namespace

std::string ConvertToString(const Value& v) {
  Guard guard;
  return ConvertToStringImpl(v, &guard);
}

std::string ConvertToPrettyString(const Value& v) {
  std::string out;
  if (!AppendIndentedJSON(v, &out)) return out;
  Guard guard;
  if (!AppendIndentedJSON(Convert(v, &guard), &out)) return out;
  return v.String();
}

Value ContainerStringConvert(const Value& v) {
  Guard guard;
  return Convert(v, &guard);
}

}  // namespace ovra::common::stringutil
