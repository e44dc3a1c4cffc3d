/*
 * Turns a parameter list such as "s, start, end?" into an argument count check, and gives
 * implementations typed reads of their arguments. The libFunc constructor parses the list once;
 * Run compares the argument count with the outcome, then hands the implementation a Call that
 * borrows the arguments and the caller's context. Call's readers fill *out and return null, or
 * leave *out alone and return an error from BadArgument, which takes the parameter's name from
 * ParamName and the value's description from ShownValue.
 */
#include "stdlib/lib_func.h"

#include <cmath>

#include "value/format.h"

namespace ovra::stdlib {

std::string KindPhrase(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return "null";
    case Value::Kind::kBool:
      return "a boolean";
    case Value::Kind::kNumber:
    case Value::Kind::kInteger:
      return "a number";
    case Value::Kind::kText:
      return "a text";
    case Value::Kind::kList:
      return "a list";
    case Value::Kind::kMap:
      return "a map";
    case Value::Kind::kObject:
      return "a " + v.TypeName();
  }
  return "a value";
}

std::string ShownValue(const Value& v) {
  if (v.IsNumber() || v.IsInteger()) return v.String();
  if (v.IsText() && v.AsText().empty()) return "an empty text";
  return KindPhrase(v);
}

bool Truth(const Value& v) {
  if (v.IsNull()) return false;
  if (v.IsBool()) return v.AsBool();
  // Only a machine integer 0 is false here; an ordinary number 0 falls through to true.
  if (v.IsInteger()) return v.AsInteger() != 0;
  return true;
}

std::pair<size_t, size_t> ClampRange(int64_t start, int64_t end, size_t size) {
  const int64_t n = static_cast<int64_t>(size);
  auto clamp = [n](int64_t i) {
    // With size 5, -2 becomes 3 and 9 becomes 5; -9 is still negative after adding 5, so it
    // becomes 0.
    if (i < 0) i += n;
    if (i < 0) return int64_t{0};
    return i > n ? n : i;
  };
  int64_t s = clamp(start);
  int64_t e = clamp(end);
  // A reversed range becomes empty: start 4 and end 1 give {4, 4}, so callers can slice with both
  // ends unchecked.
  if (e < s) e = s;
  return {static_cast<size_t>(s), static_cast<size_t>(e)};
}

// --- libFunc ----------------------------------------------------------------

libFunc::libFunc(std::string_view package, const FuncDef& def)
    : name_(std::string(package) + "." + def.name),
      doc_(def.doc),
      params_(def.params),
      impl_(def.impl) {
  std::string_view rest = def.params;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view p = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!p.empty() && p.front() == ' ') p.remove_prefix(1);
    bool optional = false;
    if (p.ends_with("...")) {
      p.remove_suffix(3);
      variadic_ = true;
      optional = true;
    } else if (p.ends_with("?")) {
      p.remove_suffix(1);
      optional = true;
    }
    // Holds the position of the last parameter without a mark: "s, start, end?" sets 1, then 2,
    // and the optional end leaves it at 2. A lone "values..." leaves 0, so its implementation must
    // handle a call without arguments.
    if (!optional) required_ = names_.size() + 1;
    names_.emplace_back(p);
  }
}

std::string libFunc::Signature() const { return name_ + "(" + params_ + ")"; }

std::string_view libFunc::ParamName(size_t i) const {
  if (names_.empty()) return "";
  if (i >= names_.size()) return variadic_ ? std::string_view(names_.back()) : "";
  return names_[i];
}

Result libFunc::Run(const std::string& instanceID, parser::Scope& scope, parser::InstanceState& is,
                    std::span<const Value> args) const {
  // The first absent argument is named, counted from 1: one argument given to "s, start, end?"
  // reports argument 2 (start).
  if (args.size() < required_) {
    return NewError(
        Format("%s: missing argument %v (%s)", name_, args.size() + 1, ParamName(args.size())));
  }
  if (!variadic_ && args.size() > names_.size()) {
    if (names_.empty()) {
      return NewError(Format("%s: takes no arguments, got %v", name_, args.size()));
    }
    return NewError(Format("%s: takes at most %v argument%s, got %v", name_, names_.size(),
                           names_.size() == 1 ? "" : "s", args.size()));
  }
  return impl_(Call(*this, instanceID, scope, is, args));
}

// --- Call -------------------------------------------------------------------

const std::string& Call::name() const { return fn_.name(); }

Error Call::Fail(std::string_view detail) const {
  return NewError(Format("%s: %s", fn_.name(), detail));
}

Error Call::BadArgument(size_t i, std::string_view what) const {
  std::string got = Has(i) ? ShownValue(args_[i]) : "missing";
  return NewError(Format("%s: argument %v (%s) should be %s, not %s", fn_.name(), i + 1,
                         fn_.ParamName(i), what, got));
}

Error Call::Number(size_t i, double* out) const {
  if (Has(i)) {
    if (args_[i].IsNumber()) {
      *out = args_[i].AsNumber();
      return nullptr;
    }
    if (args_[i].IsInteger()) {
      *out = static_cast<double>(args_[i].AsInteger());
      return nullptr;
    }
  }
  return BadArgument(i, "a number");
}

Error Call::Whole(size_t i, int64_t* out) const {
  double d = 0;
  // Machine integers are copied directly, since a detour through double would round large ones.
  if (Has(i) && args_[i].IsInteger()) {
    *out = args_[i].AsInteger();
    return nullptr;
  }
  // Beyond 2^53 a binary64 number no longer counts in steps of one, so no
  // index, width or count is meant by it.
  constexpr double kLargest = 9007199254740992.0;
  // An error from Number is dropped in favour of the "whole number" wording below. Infinity equals
  // its own trunc, so isfinite has to rule it out before the cast.
  if (Number(i, &d) == nullptr && std::isfinite(d) && std::trunc(d) == d) {
    if (std::fabs(d) > kLargest) return BadArgument(i, "a whole number between -2^53 and 2^53");
    *out = static_cast<int64_t>(d);
    return nullptr;
  }
  return BadArgument(i, "a whole number");
}

Error Call::Text(size_t i, const std::string** out) const {
  // The caller gets a pointer to the argument's own text, valid only while that argument lives.
  if (Has(i) && args_[i].IsText()) {
    *out = &args_[i].AsText();
    return nullptr;
  }
  return BadArgument(i, "a text");
}

Error Call::List(size_t i, std::vector<Value>* out) const {
  // Being a snapshot, the items stay fixed even if a function called through Invoke changes the
  // list meanwhile.
  if (Has(i) && args_[i].IsList()) {
    *out = args_[i].AsList()->Snapshot();
    return nullptr;
  }
  return BadArgument(i, "a list");
}

Error Call::Map(size_t i, MapPtr* out) const {
  if (Has(i) && args_[i].IsMap()) {
    *out = args_[i].AsMap();
    return nullptr;
  }
  return BadArgument(i, "a map");
}

Error Call::Function(size_t i, const util::OVRAFunction** out) const {
  if (Has(i)) {
    if (const auto* f = args_[i].As<util::OVRAFunction>()) {
      *out = f;
      return nullptr;
    }
  }
  return BadArgument(i, "a function");
}

Result Call::Invoke(const util::OVRAFunction& f, const std::vector<Value>& args) const {
  return f.Run(instanceID_, scope_, is_, args);
}

}  // namespace ovra::stdlib
