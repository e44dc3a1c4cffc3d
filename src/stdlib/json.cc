// Package json: values to JSON texts and back.
//
// Encoding uses the tool's own JSON form (sorted keys, HTML-safe escapes,
// the ECMAScript number form), the same as variable dumps and event texts.
// Decoding is done by the nlohmann-json parser through its event (SAX)
// interface: it reports malformed input through a callback instead of an
// exception, and it builds no document of its own, so the values are made
// directly.
#include "common/stringutil/json.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "stdlib/lib_func.h"
#include "value/format.h"

namespace ovra::stdlib {
namespace {

namespace su = common::stringutil;

Result Encode(const Call& c) {
  bool indent = false;
  if (c.Has(1)) {
    if (!c[1].IsBool()) return c.BadArgument(1, "a boolean");
    indent = c[1].AsBool();
  }
  std::string out;
  Error err = indent ? su::AppendIndentedJSON(c[0], &out) : su::AppendJSON(c[0], &out);
  if (err) return c.Fail(err->Text());
  return Value::Text(std::move(out));
}

// Builds values from the parser's events. Containers under construction
// are kept on a stack; a finished value goes into the container below it.
class ValueBuilder {
 public:
  using json = nlohmann::json;

  bool null() { return add(Value()); }
  bool boolean(bool b) { return add(Value::Bool(b)); }
  bool number_integer(json::number_integer_t n) {
    return add(Value::Number(static_cast<double>(n)));
  }
  bool number_unsigned(json::number_unsigned_t n) {
    return add(Value::Number(static_cast<double>(n)));
  }
  bool number_float(json::number_float_t d, const json::string_t& text) {
    if (!std::isfinite(d)) return fail(Format("number %s is out of range", text));
    return add(Value::Number(d));
  }
  bool string(json::string_t& s) { return add(Value::Text(std::move(s))); }
  bool binary(json::binary_t&) { return fail("binary values are not supported"); }
  bool start_object(std::size_t) { return open(Value::NewMap()); }
  bool key(json::string_t& k) {
    stack_.back().key = Value::Text(std::move(k));
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::NewList()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // The library's message begins with its own tag in brackets; the rest
    // ("parse error at line 1, column 5: ...") is what a user needs.
    std::string_view what = ex.what();
    size_t close = what.find("] ");
    if (what.starts_with("[") && close != std::string_view::npos) what.remove_prefix(close + 2);
    return fail(std::string(what));
  }

  Value result;
  std::string error;

 private:
  struct Level {
    Value container;
    Value key;                 // the pending key of a map
    std::vector<Value> items;  // of a list
  };

  bool fail(std::string text) {
    if (error.empty()) error = std::move(text);
    return false;
  }
  bool add(Value v) {
    if (stack_.empty()) {
      result = std::move(v);
      return true;
    }
    Level& top = stack_.back();
    if (top.container.IsMap()) {
      top.container.AsMap()->Set(top.key, std::move(v));
    } else {
      top.items.push_back(std::move(v));
    }
    return true;
  }
  bool open(Value container) {
    if (stack_.size() >= static_cast<size_t>(su::kMaxJSONDepth)) {
      return fail(Format("nested deeper than %v levels", su::kMaxJSONDepth));
    }
    stack_.push_back({std::move(container), Value(), {}});
    return true;
  }
  bool close() {
    Level top = std::move(stack_.back());
    stack_.pop_back();
    if (top.container.IsList()) top.container.AsList()->Replace(std::move(top.items));
    return add(std::move(top.container));
  }

  std::vector<Level> stack_;
};

Result Decode(const Call& c) {
  const std::string* text = nullptr;
  OVRA_RETURN_IF_ERROR(c.Text(0, &text));
  ValueBuilder builder;
  bool ok = nlohmann::json::sax_parse(*text, &builder, nlohmann::json::input_format_t::json,
                                      /*strict=*/true);
  if (!ok || !builder.error.empty()) {
    return c.Fail(builder.error.empty() ? "malformed JSON" : builder.error);
  }
  return builder.result;
}

}  // namespace

PackageSpec JsonPackage() {
  return {
      "json",
      "Package json converts values to JSON texts and back.",
      {},
      {
          {"encode", "value, indent?",
           "Encode returns the JSON text of a value, indented when indent is true.", Encode},
          {"decode", "text", "Decode returns the value of a JSON text.", Decode},
      },
  };
}

}  // namespace ovra::stdlib
