/*
 * Turns values into compact or indented JSON. Append starts a Writer that walks the value
 * recursively and appends straight to the caller's string, and it cuts the string back if any step
 * fails. Objects deliver their own JSON text, which a Rewriter parses and emits again in the same
 * layout, at the depth the Writer had reached. Strings from both paths pass through
 * AppendJSONString, so they are escaped alike.
 */
#include "common/stringutil/json.h"

#include <algorithm>
#include <vector>

#include "common/stringutil/runes.h"
#include "value/result.h"
#include "value/text.h"

namespace ovra::common::stringutil {

// Copies runs of harmless bytes in one piece and breaks a run only where an escape is needed. The
// runs lie between start and i, so each branch that writes an escape must flush first and then
// move start past the escaped input.
void AppendJSONString(std::string_view s, std::string* out, JSONControlEscapes control) {
  const bool shortControl = control == JSONControlEscapes::kShort;
  static const char kHex[] = "0123456789abcdef";
  out->push_back('"');
  size_t start = 0;  // start of the pending run of bytes copied unchanged
  auto flush = [&](size_t end) { out->append(s.substr(start, end - start)); };
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      // The characters <, > and & are legal in JSON but are escaped too, so that the text can
      // stand inside HTML without being taken for markup.
      if (b >= 0x20 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&') {
        i++;
        continue;
      }
      flush(i);
      switch (b) {
        case '"':
          out->append("\\\"");
          break;
        case '\\':
          out->append("\\\\");
          break;
        case '\n':
          out->append("\\n");
          break;
        case '\r':
          out->append("\\r");
          break;
        case '\t':
          out->append("\\t");
          break;
        case '\b':
        case '\f':
          if (shortControl) {
            out->append(b == '\b' ? "\\b" : "\\f");
            break;
          }
          [[fallthrough]];
        default:
          out->append("\\u00");
          out->push_back(kHex[b >> 4]);
          out->push_back(kHex[b & 0xF]);
      }
      start = ++i;
      continue;
    }
    char32_t r;
    size_t n = DecodeRune(s, i, &r);
    // A genuine U+FFFD takes three bytes in UTF-8, so a width of 1 marks a malformed byte. Only
    // that byte is replaced, and decoding resumes at the next one.
    if (n == 1 && r == kReplacementChar) {
      flush(i);
      out->append("\\ufffd");
      start = ++i;
      continue;
    }
    // Older JavaScript treats these two separators as line ends inside string literals, so they
    // are escaped although JSON allows them raw.
    if (r == 0x2028 || r == 0x2029) {
      flush(i);
      out->append(r == 0x2028 ? "\\u2028" : "\\u2029");
      start = i + n;
    }
    i += n;
  }
  flush(s.size());
  out->push_back('"');
}

namespace {

// Reads a JSON text written by an object and writes it again in the
// writer's layout (compact or indented, HTML-safe strings). Members keep the
// object's order.
class Rewriter {
 public:
  Rewriter(std::string_view in, bool indent, int depth, std::string* out)
      : in_(in), indent_(indent), base_depth_(depth), out_(out) {}

  // Accepts exactly one value with blanks around it; leftover text such as the second number in "1
  // 2" is an error. Output already written by then stays in out_ until Append removes it.
  Error Run() {
    SkipBlanks();
    OVRA_RETURN_IF_ERROR(ReadValue(base_depth_));
    SkipBlanks();
    return pos_ == in_.size() ? Error() : Invalid();
  }

 private:
  static Error Invalid() { return AsError(ErrJSONInvalidForm); }

  void SkipBlanks() {
    while (pos_ < in_.size() &&
           (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r')) {
      pos_++;
    }
  }

  void Newline(int depth) {
    out_->push_back('\n');
    out_->append(static_cast<size_t>(depth) * 2, ' ');
  }

  bool Literal(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) return false;
    out_->append(word);
    pos_ += word.size();
    return true;
  }

  // Picks the reader from the first character alone. Anything unrecognised goes to ReadNumber,
  // which rejects what does not start like a number; this also catches the trailing comma in
  // "[1,]".
  Error ReadValue(int depth) {
    if (pos_ >= in_.size()) return Invalid();
    switch (in_[pos_]) {
      case '{':
        return ReadContainer(depth, '}');
      case '[':
        return ReadContainer(depth, ']');
      case '"':
        return ReadString();
      case 't':
        return Literal("true") ? Error() : Invalid();
      case 'f':
        return Literal("false") ? Error() : Invalid();
      case 'n':
        return Literal("null") ? Error() : Invalid();
      default:
        return ReadNumber();
    }
  }

  Error ReadContainer(int depth, char close) {
    // The depth counts on from the Writer's, so an object's own text cannot nest deeper than the
    // limit for the whole value.
    if (depth >= kMaxJSONDepth) return AsError(ErrJSONTooDeep);
    const bool object = close == '}';
    out_->push_back(in_[pos_++]);
    SkipBlanks();
    // Empty containers are finished here, before any Newline, so they stay "{}" or "[]" in the
    // indented layout too.
    if (pos_ < in_.size() && in_[pos_] == close) {
      out_->push_back(close);
      pos_++;
      return Error();
    }
    for (;;) {
      if (indent_) Newline(depth + 1);
      SkipBlanks();
      if (object) {
        if (pos_ >= in_.size() || in_[pos_] != '"') return Invalid();
        OVRA_RETURN_IF_ERROR(ReadString());
        SkipBlanks();
        if (pos_ >= in_.size() || in_[pos_] != ':') return Invalid();
        pos_++;
        out_->append(indent_ ? ": " : ":");
        SkipBlanks();
      }
      OVRA_RETURN_IF_ERROR(ReadValue(depth + 1));
      SkipBlanks();
      if (pos_ >= in_.size()) return Invalid();
      if (in_[pos_] == ',') {
        out_->push_back(',');
        pos_++;
        continue;
      }
      if (in_[pos_] != close) return Invalid();
      pos_++;
      if (indent_) Newline(depth);
      out_->push_back(close);
      return Error();
    }
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads \uXXXX at pos_ (after the backslash and 'u'); -1 when malformed.
  int64_t Hex4() {
    // pos_ moves only after all four digits have proved valid, so a failed call consumes nothing.
    if (pos_ + 4 > in_.size()) return -1;
    int64_t v = 0;
    for (int i = 0; i < 4; i++) {
      int d = HexDigit(in_[pos_ + i]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    pos_ += 4;
    return v;
  }

  // Decodes the string literal at pos_ and writes it again with our escapes.
  Error ReadString() {
    pos_++;  // opening quote
    std::string text;
    for (;;) {
      if (pos_ >= in_.size()) return Invalid();
      unsigned char c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        pos_++;
        break;
      }
      if (c < 0x20) return Invalid();
      if (c != '\\') {
        text.push_back(static_cast<char>(c));
        pos_++;
        continue;
      }
      if (++pos_ >= in_.size()) return Invalid();
      char e = in_[pos_++];
      switch (e) {
        case '"':
          text.push_back('"');
          break;
        case '\\':
          text.push_back('\\');
          break;
        case '/':
          text.push_back('/');
          break;
        case 'b':
          text.push_back('\b');
          break;
        case 'f':
          text.push_back('\f');
          break;
        case 'n':
          text.push_back('\n');
          break;
        case 'r':
          text.push_back('\r');
          break;
        case 't':
          text.push_back('\t');
          break;
        case 'u': {
          int64_t cp = Hex4();
          if (cp < 0) return Invalid();
          if (cp >= 0xD800 && cp <= 0xDBFF && in_.substr(pos_, 2) == "\\u") {
            size_t save = pos_;
            pos_ += 2;
            int64_t lo = Hex4();
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              // Going back also covers a malformed second escape (lo is -1): the loop reads it
              // again and reports it as invalid.
              pos_ = save;  // a lone high surrogate; the next escape stands alone
            }
          }
          AppendRune(static_cast<char32_t>(cp), &text);  // lone surrogates become U+FFFD
          break;
        }
        default:
          return Invalid();
      }
    }
    AppendJSONString(text, out_);
    return Error();
  }

  // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  Error ReadNumber() {
    size_t start = pos_;
    auto digits = [&] {
      size_t from = pos_;
      while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') pos_++;
      return pos_ > from;
    };
    if (pos_ < in_.size() && in_[pos_] == '-') pos_++;
    if (pos_ < in_.size() && in_[pos_] == '0') {
      // Nothing but a fraction or exponent may follow a leading zero. In "01" the 1 is left
      // unread, and the caller rejects it.
      pos_++;
    } else if (!digits()) {
      return Invalid();
    }
    if (pos_ < in_.size() && in_[pos_] == '.') {
      pos_++;
      if (!digits()) return Invalid();
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      pos_++;
      if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) pos_++;
      if (!digits()) return Invalid();
    }
    // The number is copied as spelled, so 1.50 keeps its last zero and no precision is lost.
    out_->append(in_.substr(start, pos_ - start));
    return Error();
  }

  std::string_view in_;
  size_t pos_ = 0;
  bool indent_;
  int base_depth_;
  std::string* out_;
};

// Walks a value recursively, with depth giving both the indentation and the nesting check. An
// error returns at once through every level and leaves partial output and entries in open_, so an
// instance serves one Write from the top.
class Writer {
 public:
  Writer(bool indent, std::string* out) : indent_(indent), out_(out) {}

  Error Write(const Value& v, int depth) {
    switch (v.kind()) {
      case Value::Kind::kNull:
        out_->append("null");
        return Error();
      case Value::Kind::kBool:
        out_->append(v.AsBool() ? "true" : "false");
        return Error();
      case Value::Kind::kNumber:
        return AppendJSONNumber(v.AsNumber(), out_) ? Error() : AsError(ErrJSONUnsupportedNumber);
      case Value::Kind::kInteger:
        out_->append(std::to_string(v.AsInteger()));
        return Error();
      case Value::Kind::kText:
        AppendJSONString(v.AsText(), out_);
        return Error();
      case Value::Kind::kList:
        return WriteList(v.AsList(), depth);
      case Value::Kind::kMap:
        return WriteMap(v.AsMap(), depth);
      case Value::Kind::kObject:
        return WriteObject(*v.AsObject(), depth);
    }
    return AsError(ErrJSONNoForm);
  }

 private:
  void Newline(int depth) {
    out_->push_back('\n');
    out_->append(static_cast<size_t>(depth) * 2, ' ');
  }

  // Registers a container before its items are written. The list and map writers pop it again when
  // done, so open_ holds only the current path: a list may appear twice side by side, but not
  // within itself.
  Error Enter(const void* container, int depth) {
    if (depth >= kMaxJSONDepth) return AsError(ErrJSONTooDeep);
    if (std::find(open_.begin(), open_.end(), container) != open_.end()) {
      return AsError(ErrJSONCycle);
    }
    open_.push_back(container);
    return Error();
  }

  Error WriteList(const ListPtr& list, int depth) {
    OVRA_RETURN_IF_ERROR(Enter(list.get(), depth));
    // Iterating over a copy keeps the loop's bounds steady even if the list changes meanwhile.
    std::vector<Value> items = list->Snapshot();
    out_->push_back('[');
    for (size_t i = 0; i < items.size(); i++) {
      if (i > 0) out_->push_back(',');
      if (indent_) Newline(depth + 1);
      OVRA_RETURN_IF_ERROR(Write(items[i], depth + 1));
    }
    if (indent_ && !items.empty()) Newline(depth);
    out_->push_back(']');
    open_.pop_back();
    return Error();
  }

  Error WriteMap(const MapPtr& map, int depth) {
    OVRA_RETURN_IF_ERROR(Enter(map.get(), depth));
    // Text keys come last in the key order and sort byte-wise among
    // themselves, so the sorted snapshot is the member order.
    auto entries = map->SortedSnapshot();
    // One key that is not a text fails the whole map; keys are not converted here. ConvertToString
    // reacts to such a failure by trying again with a converted copy.
    for (const auto& entry : entries) {
      if (!entry.first.IsText()) return AsError(ErrJSONKeyNotText);
    }
    out_->push_back('{');
    for (size_t i = 0; i < entries.size(); i++) {
      if (i > 0) out_->push_back(',');
      if (indent_) Newline(depth + 1);
      AppendJSONString(entries[i].first.AsText(), out_);
      out_->append(indent_ ? ": " : ":");
      OVRA_RETURN_IF_ERROR(Write(entries[i].second, depth + 1));
    }
    if (indent_ && !entries.empty()) Newline(depth);
    out_->push_back('}');
    open_.pop_back();
    return Error();
  }

  Error WriteObject(const Object& object, int depth) {
    std::string own;
    if (!object.JSON(&own)) return AsError(ErrJSONNoForm);
    // Passing the current depth keeps the layout aligned: for an object at depth 3, members are
    // indented by 8 spaces and the closing bracket by 6.
    return Rewriter(own, indent_, depth, out_).Run();
  }

  bool indent_;
  std::string* out_;
  // Containers being written, to refuse a value that contains itself.
  std::vector<const void*> open_;
};

Error Append(const Value& v, bool indent, std::string* out) {
  // The string may already hold earlier text, so a failure cuts it back to this length and not to
  // empty. The conversion functions rely on this when they use the same string for a second
  // attempt.
  const size_t mark = out->size();
  Error err = Writer(indent, out).Write(v, 0);
  if (err) out->resize(mark);
  return err;
}

}  // namespace

Error AppendJSON(const Value& v, std::string* out) { return Append(v, false, out); }

Error AppendIndentedJSON(const Value& v, std::string* out) { return Append(v, true, out); }

}  // namespace ovra::common::stringutil
