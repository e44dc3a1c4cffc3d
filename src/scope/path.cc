/*
 * Walks dotted variable paths such as a.b.2 through nested maps and lists to read or write one
 * value. Two classes split a path into parts, one of them also preparing a key for each part. The
 * read and write walks take such parts together with the value of the variable named by the first
 * one, and descend from the second. An optional key array must run parallel to the parts. The
 * first step that fails ends the walk with an error naming the path so far.
 */
#include "scope/path.h"

#include <charconv>
#include <cmath>

#include "value/format.h"
#include "value/text.h"

namespace ovra::scope {

namespace {

// A decimal integer: an optional sign and at least one digit, nothing else.
bool IsDecimalInteger(std::string_view p) {
  // A lone sign and an empty part both fail the length test below.
  size_t i = (!p.empty() && (p[0] == '+' || p[0] == '-')) ? 1 : 0;
  if (i >= p.size()) return false;
  for (; i < p.size(); ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
  }
  return true;
}

// The integer's value as a number (nearest binary64 for long digit strings).
double DecimalValue(std::string_view p) {
  // from_chars accepts a leading minus but no plus. Callers check IsDecimalInteger first.
  if (p[0] == '+') p.remove_prefix(1);
  double d = 0;
  std::from_chars(p.data(), p.data() + p.size(), d);
  return d;
}

// Joins the first `count` parts for error texts: a, b, c with count 2 gives "a.b".
std::string JoinParts(std::span<const std::string_view> parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count && i < parts.size(); ++i) {
    if (i > 0) out.push_back('.');
    out.append(parts[i]);
  }
  return out;
}

// Resolves list index part `i` against a list of `size` elements. Fills
// `index` on success; otherwise returns the error naming the list path.
Error ListIndex(std::span<const std::string_view> parts, size_t i, size_t size, size_t* index) {
  std::string_view p = parts[i];
  if (!IsDecimalInteger(p)) {
    return NewError(Format("List %v needs a number index not: %v", JoinParts(parts, i), p));
  }
  double idx = DecimalValue(p);
  const double len = static_cast<double>(size);
  // Negative indexes count from the end: with 3 elements, -1 becomes 2, while -4 becomes -1 and is
  // refused. The range test must precede the cast to size_t, which is undefined for values out of
  // range.
  if (idx < 0) idx += len;
  if (idx < 0 || idx >= len) {
    // Indexes too long for a machine integer are shown as written.
    std::string shown =
        std::fabs(idx) < 9e15 ? std::to_string(static_cast<long long>(idx)) : std::string(p);
    return NewError(
        Format("Out of bounds access to list %v with index: %v", JoinParts(parts, i), shown));
  }
  *index = static_cast<size_t>(idx);
  return nullptr;
}

}  // namespace

PathParts::PathParts(std::string_view path) {
  ForEachDotPart(path, [this](std::string_view part) {
    if (count_ < kInline) {
      inline_[count_++] = part;
    } else {
      // On the first part beyond kInline the inline ones are copied over, so more_ holds the whole
      // path in order; count_ stays at kInline.
      if (more_.empty()) more_.assign(inline_.begin(), inline_.end());
      more_.push_back(part);
    }
    return true;
  });
}

FixedPath::FixedPath(std::string_view path) : text_(path) {
  // Splits text_, whose characters must stay in place while the resulting views are in use.
  PathParts split(text_);
  for (std::string_view part : split.parts()) {
    parts_.push_back(part);
    keys_.push_back(Value::KeyText(part));
  }
  // Intern requires a program name, so a head such as a>b is not interned.
  if (!parts_.empty() && IsProgramName(parts_[0])) head_ = Intern(parts_[0]);
  // Set for a.b but not for a.1, whose last part may be a list index or a number key. It points
  // into keys_, which must not grow afterwards.
  if (parts_.size() == 2 && !IsDecimalInteger(parts_[1])) member_ = &keys_[1];
}

// A path of one part yields `current` itself. `out` is written only on success.
Error ReadPath(std::span<const std::string_view> parts, Value current, Value* out,
               const Value* keys) {
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string_view p = parts[i];
    if (current.IsMap()) {
      const MapPtr& m = current.AsMap();
      Value next;
      bool got = false;
      // A decimal part tries the number key first, then the text key. A missing entry reads as
      // null: fine at the end of the path, but a further part then fails with "not a container".
      if (IsDecimalInteger(p)) got = m->Get(Value::Number(DecimalValue(p)), &next);
      if (!got) got = keys != nullptr ? m->Get(keys[i], &next) : m->GetText(p, &next);
      current = got ? std::move(next) : Value();
    } else if (current.IsList()) {
      const ListPtr& l = current.AsList();
      size_t idx = 0;
      if (Error err = ListIndex(parts, i, l->Size(), &idx)) return err;
      Value next;
      if (!l->Get(idx, &next)) {
        // The list shrank since its size was read: treat like any bad index.
        return ListIndex(parts, i, 0, &idx);
      }
      current = std::move(next);
    } else {
      return NewError(Format("Variable %v is not a container", JoinParts(parts, i)));
    }
  }
  *out = std::move(current);
  return nullptr;
}

// Needs at least two parts. Nothing is handed back: the write takes effect through the map or list
// pointer reached by the walk.
Error WritePath(std::span<const std::string_view> parts, Value current, Value value,
                const Value* keys) {
  const size_t last = parts.size() - 1;
  for (size_t i = 1; i < last; ++i) {
    std::string_view p = parts[i];
    if (current.IsMap()) {
      Value next;
      const MapPtr& m = current.AsMap();
      // Unlike in ReadPath, a decimal part is looked up by its text key only, and a missing field
      // is an error. The count i + 1 includes that field in the message.
      if (!(keys != nullptr ? m->Get(keys[i], &next) : m->GetText(p, &next))) {
        return NewError(Format("Container field %v does not exist", JoinParts(parts, i + 1)));
      }
      current = std::move(next);
    } else if (current.IsList()) {
      const ListPtr& l = current.AsList();
      size_t idx = 0;
      if (Error err = ListIndex(parts, i, l->Size(), &idx)) return err;
      Value next;
      // With size 0 no index is in range, so this call is certain to return an error.
      if (!l->Get(idx, &next)) return ListIndex(parts, i, 0, &idx);
      current = std::move(next);
    } else {
      return NewError(Format("Variable %v is not a container", JoinParts(parts, i)));
    }
  }
  std::string_view p = parts[last];
  // Concerns only the container of the last part; a null met earlier fails in the loop above.
  if (current.IsNull()) return nullptr;  // writing into nothing is silently dropped
  if (current.IsMap()) {
    if (keys != nullptr) {
      current.AsMap()->Set(keys[last], std::move(value));
    } else {
      current.AsMap()->SetText(p, std::move(value));
    }
    return nullptr;
  }
  if (current.IsList()) {
    const ListPtr& l = current.AsList();
    size_t idx = 0;
    if (Error err = ListIndex(parts, last, l->Size(), &idx)) return err;
    if (!l->Set(idx, std::move(value))) return ListIndex(parts, last, 0, &idx);
    return nullptr;
  }
  return NewError(Format("Variable %v is not a container", JoinParts(parts, last)));
}

}  // namespace ovra::scope
