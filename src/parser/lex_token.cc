/*
 * Turns tokens into text for messages and compares them. String picks a display form from the
 * token's kind and falls back to a quoted, possibly shortened value. Equals gathers one line per
 * differing field and, only when something differs, appends both tokens as JSON through
 * JSONString.
 */
#include "parser/lex_token.h"

#include "common/stringutil/json.h"
#include "parser/unicode_chars.h"
#include "value/format.h"
#include "value/text.h"

namespace ovra::parser {

namespace {

// Values longer than this are shortened in the display form.
constexpr size_t kMaxShownValue = 20;
// How many characters of a shortened value are shown.
constexpr int kShownChars = 10;

// The first `n` characters of `s` (a malformed byte counts as one).
std::string_view FirstChars(std::string_view s, int n) {
  // Counts decoded characters but cuts at a byte offset, so the view does not end inside a
  // well-formed multi-byte character; a text shorter than `n` characters comes back whole.
  size_t i = 0;
  for (int k = 0; k < n && i < s.size(); k++) {
    int w = 1;
    DecodeRune(s.substr(i), &w);
    i += static_cast<size_t>(w);
  }
  return s.substr(0, i);
}

}  // namespace

std::string LexToken::PosString() const { return Format("Line %v, Pos %v", Lline, Lpos); }

std::string LexToken::String() const {
  switch (ID) {
    case TokenError:
      return Format("Error: %s (%s)", Val, PosString());
    case TokenEOF:
      return "EOF";
    case TokenPreComment:
      return Format("/* %s */", Val);
    case TokenPostComment:
      return Format("# %s", Val);
    default:
      break;
  }
  // The order of the kind numbers decides here: 16 to 39 are symbols and those above 40 keywords,
  // so kind 62 with the value "if" is shown as <IF>.
  if (ID >= TokenGEQ && ID <= TokenAssign) return ToUpperASCII(Val);
  if (ID > 40) return Format("<%s>", ToUpperASCII(Val));
  std::string out = ID == TokenIdentifier ? "" : "v:";
  // The limit counts bytes while the cut counts characters: eleven two-byte characters make 22
  // bytes and are shortened to ten.
  if (Val.size() > kMaxShownValue) {
    out += Quote(FirstChars(Val, kShownChars));
    out += "...";
  } else {
    out += Quote(Val);
  }
  return out;
}

std::string LexToken::Type() const {
  if (ID == TokenPreComment) return "MetaDataPreComment";
  if (ID == TokenPostComment) return "MetaDataPostComment";
  return "MetaDataGeneral";
}

std::pair<bool, std::string> LexToken::Equals(const LexToken& other, bool ignore_position) const {
  std::string msg;
  if (ID != other.ID)
    msg += Format("ID is different %v vs %v\n", static_cast<int>(ID), static_cast<int>(other.ID));
  if (!ignore_position && Pos != other.Pos) {
    msg += Format("Pos is different %v vs %v\n", Pos, other.Pos);
  }
  if (Val != other.Val) msg += Format("Val is different %v vs %v\n", Val, other.Val);
  if (Identifier != other.Identifier) {
    // The ovra:: prefix is needed because plain Value would find the member function of this
    // class.
    msg += Format("Identifier is different %v vs %v\n", ovra::Value::Bool(Identifier),
                  ovra::Value::Bool(other.Identifier));
  }
  if (!ignore_position && Lline != other.Lline) {
    msg += Format("Lline is different %v vs %v\n", Lline, other.Lline);
  }
  if (!ignore_position && Lpos != other.Lpos) {
    msg += Format("Lpos is different %v vs %v\n", Lpos, other.Lpos);
  }
  if (msg.empty()) return {true, ""};
  // AllowEscapes does not affect the result, but a difference in it shows up in these JSON texts.
  msg += JSONString();
  msg += "\nvs\n";
  msg += other.JSONString();
  return {false, std::move(msg)};
}

std::string LexToken::JSONString() const {
  std::string out = "{\n  \"ID\": ";
  out += std::to_string(static_cast<int>(ID));
  out += ",\n  \"Pos\": ";
  out += std::to_string(Pos);
  out += ",\n  \"Val\": ";
  common::stringutil::AppendJSONString(Val, &out, common::stringutil::JSONControlEscapes::kShort);
  out += ",\n  \"Identifier\": ";
  out += Identifier ? "true" : "false";
  out += ",\n  \"AllowEscapes\": ";
  out += AllowEscapes ? "true" : "false";
  out += ",\n  \"Lline\": ";
  out += std::to_string(Lline);
  out += ",\n  \"Lpos\": ";
  out += std::to_string(Lpos);
  out += "\n}";
  return out;
}

}  // namespace ovra::parser
