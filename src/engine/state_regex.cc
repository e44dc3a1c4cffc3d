/*
 * Turns a pattern into a value object: `New` compiles and checks it, so no object exists around a
 * broken expression, and later searches only read it.
 */
#include "engine/state_regex.h"

#include <re2/re2.h>

#include "common/stringutil/json.h"
#include "value/format.h"

namespace ovra::engine {

StateRegex::StateRegex(std::string source, std::unique_ptr<re2::RE2> re)
    : source_(std::move(source)), re_(std::move(re)) {}

StateRegex::~StateRegex() = default;

Result StateRegex::New(std::string_view pattern) {
  // `Quiet` stops RE2 logging a bad pattern itself; the caller gets the message as an error.
  auto re =
      std::make_unique<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), re2::RE2::Quiet);
  if (!re->ok()) {
    return Result(NewError(Format("Invalid regular expression %q: %v", pattern, re->error())));
  }
  // The constructor is private, so `std::make_unique` could not call it.
  ObjectPtr obj(new StateRegex(std::string(pattern), std::move(re)));
  return Result(Value::FromObject(std::move(obj)));
}

bool StateRegex::Search(std::string_view text) const {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re_);
}

bool StateRegex::JSON(std::string* out) const {
  common::stringutil::AppendJSONString(source_, out);
  return true;
}

}  // namespace ovra::engine
