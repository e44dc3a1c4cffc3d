// Variable paths: a variable name followed by "."-separated parts that walk
// into the lists and maps held in the variable (a.b.1). Reading and writing a
// path below the variable itself works on the shared containers and needs no
// scope lock; the scope only supplies the first part.
#ifndef OVRA_SCOPE_PATH_H_
#define OVRA_SCOPE_PATH_H_

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scope/name.h"
#include "value/error.h"
#include "value/value.h"

namespace ovra::scope {

// The parts of a path, split at every "." ("a..b" has an empty middle part). Every dotted read or
// write splits its path, so paths of up to kInline parts are kept without allocating. Refers into
// the path text, which must outlive it.
class PathParts {
 public:
  explicit PathParts(std::string_view path);
  PathParts(const PathParts&) = delete;
  PathParts& operator=(const PathParts&) = delete;

  std::span<const std::string_view> parts() const {
    if (!more_.empty()) return more_;
    return std::span<const std::string_view>(inline_.data(), count_);
  }

 private:
  static constexpr size_t kInline = 8;
  std::array<std::string_view, kInline> inline_;
  size_t count_ = 0;
  std::vector<std::string_view> more_;  // all parts, when there are more than kInline
};

// A path written out in the program (no index expressions), split once and
// with the text key of every part made once, for code that reads or writes
// the same path over and over (this.count).
class FixedPath {
 public:
  explicit FixedPath(std::string_view path);
  FixedPath(const FixedPath&) = delete;
  FixedPath& operator=(const FixedPath&) = delete;

  const std::string& text() const { return text_; }
  std::span<const std::string_view> parts() const { return parts_; }
  // The first part as a name made once; null when it is no program name.
  const VarName* head() const { return head_; }
  // The text key of each part, in part order.
  const Value* keys() const { return keys_.data(); }
  // For a name and one member that is no decimal integer (this.count,
  // o.m), the member's text key, the only key a map is searched by there;
  // null for every other path.
  const Value* member() const { return member_; }

 private:
  const std::string text_;
  std::vector<std::string_view> parts_;  // refer into text_
  std::vector<Value> keys_;
  const VarName* head_ = nullptr;
  const Value* member_ = nullptr;  // into keys_
};

// Reads the parts after the first from `root` (the first part's value).
// Missing map entries give null; a list index that is no decimal integer or
// lies outside the list and a part applied to a non-container are errors.
// `keys`, when given, holds the text key of every part.
Error ReadPath(std::span<const std::string_view> parts, Value root, Value* out,
               const Value* keys = nullptr);

// Writes `value` at the end of the path whose first part holds `root`. Middle
// parts use text keys only; a null container swallows the write; lists never
// grow. `keys` as for ReadPath.
Error WritePath(std::span<const std::string_view> parts, Value root, Value value,
                const Value* keys = nullptr);

}  // namespace ovra::scope

#endif  // OVRA_SCOPE_PATH_H_
