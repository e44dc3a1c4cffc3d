#include "parser/lexer.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "parser/unicode_chars.h"
#include "value/format.h"

namespace ovra::parser {

namespace {

constexpr int32_t kEnd = -1;

// The keywords (IDs 41 to 70), in lower case.
constexpr std::pair<std::string_view, LexTokenID> kKeywords[] = {
    {"import", TokenImport},
    {"as", TokenAs},
    {"sink", TokenSink},
    {"kindmatch", TokenKindMatch},
    {"scopematch", TokenScopeMatch},
    {"statematch", TokenStateMatch},
    {"priority", TokenPriority},
    {"suppresses", TokenSuppresses},
    {"func", TokenFunc},
    {"return", TokenReturn},
    {"and", TokenAnd},
    {"or", TokenOr},
    {"not", TokenNot},
    {"like", TokenLike},
    {"in", TokenIn},
    {"hasprefix", TokenHasPrefix},
    {"hassuffix", TokenHasSuffix},
    {"notin", TokenNotIn},
    {"false", TokenFalse},
    {"true", TokenTrue},
    {"null", TokenNull},
    {"if", TokenIf},
    {"elif", TokenElif},
    {"else", TokenElse},
    {"for", TokenFor},
    {"break", TokenBreak},
    {"continue", TokenContinue},
    {"try", TokenTry},
    {"except", TokenExcept},
    {"finally", TokenFinally},
};

// KeywordMap: the keywords grouped by length (the longest has 10 bytes) and
// first letter, built at compile time. Every word of a program is looked
// up, so the lookup compares at most a couple of them.
struct KeywordTable {
  static constexpr size_t kMaxLen = 10;
  // No two keywords share more than this many lengths and first letters.
  static constexpr size_t kMaxPerSlot = 3;
  struct Slot {
    std::array<std::pair<std::string_view, LexTokenID>, kMaxPerSlot> words{};
    size_t count = 0;
  };
  // Candidates by length and first letter.
  std::array<std::array<Slot, 26>, kMaxLen + 1> slots{};

  constexpr KeywordTable() {
    for (const auto& kw : kKeywords) {
      Slot& slot = slots[kw.first.size()][static_cast<size_t>(kw.first[0] - 'a')];
      slot.words[slot.count++] = kw;  // out of range fails the constant evaluation
    }
  }

  // The keyword kind of the lower-case word `w`, or TokenError.
  constexpr LexTokenID Find(std::string_view w) const {
    if (w.size() < 2 || w.size() > kMaxLen || w[0] < 'a' || w[0] > 'z') return TokenError;
    const Slot& slot = slots[w.size()][static_cast<size_t>(w[0] - 'a')];
    for (size_t i = 0; i < slot.count; i++) {
      if (slot.words[i].first == w) return slot.words[i].second;
    }
    return TokenError;
  }
};

constexpr KeywordTable kKeywordTable;

const KeywordTable& KeywordMap() { return kKeywordTable; }

// The one-character symbols by byte; 0 for none.
constexpr std::array<LexTokenID, 128> MakeSymbol1() {
  std::array<LexTokenID, 128> t{};
  t['>'] = TokenGT;
  t['<'] = TokenLT;
  t['('] = TokenLParen;
  t[')'] = TokenRParen;
  t['['] = TokenLBrack;
  t[']'] = TokenRBrack;
  t['{'] = TokenLBrace;
  t['}'] = TokenRBrace;
  t['.'] = TokenDot;
  t[','] = TokenComma;
  t[';'] = TokenSemicolon;
  t[':'] = TokenColon;
  t['='] = TokenEqual;
  t['+'] = TokenPlus;
  t['-'] = TokenMinus;
  t['*'] = TokenTimes;
  t['/'] = TokenDiv;
  t['%'] = TokenModInt;
  return t;
}
constexpr std::array<LexTokenID, 128> kSymbol1 = MakeSymbol1();

LexTokenID Symbol1(int32_t r) {
  return (r >= 0 && r < 128) ? kSymbol1[static_cast<size_t>(r)] : TokenError;
}

// The two-character symbols ">=", "<=", "!=", "==", "//" and ":=".
LexTokenID Symbol2(int32_t a, int32_t b) {
  if (b == '=') {
    switch (a) {
      case '>':
        return TokenGEQ;
      case '<':
        return TokenLEQ;
      case '!':
        return TokenNEQ;
      case '=':
        return TokenEQ;
      case ':':
        return TokenAssign;
      default:
        return TokenError;
    }
  }
  if (a == '/' && b == '/') return TokenDivInt;
  return TokenError;
}

LexTokenID SymbolKind(std::string_view s) {
  if (s.size() == 1) return Symbol1(static_cast<unsigned char>(s[0]));
  if (s.size() == 2) {
    return Symbol2(static_cast<unsigned char>(s[0]), static_cast<unsigned char>(s[1]));
  }
  return TokenError;
}

bool IsASCIIDigit(char c) { return c >= '0' && c <= '9'; }

bool IsASCIIAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsASCIIDigit(c);
}

// "^[A-Za-z][A-Za-z0-9]*$"
bool IsName(std::string_view s) {
  if (s.empty()) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(s[0])) return false;
  for (char c : s.substr(1)) {
    if (!alpha(c) && !IsASCIIDigit(c)) return false;
  }
  return true;
}

// Whether a number block (starting with an ASCII digit) reads as a binary64
// number in decimal syntax: digits, an optional fraction, an optional
// exponent "e+digits", and a magnitude that does not overflow. A value too
// small to represent reads as zero, as decimal parsing does.
bool IsNumberText(std::string_view s) {
  size_t i = 0;
  size_t n = s.size();
  size_t int_begin = i;
  while (i < n && IsASCIIDigit(s[i])) i++;
  size_t int_end = i;
  if (int_end == int_begin) return false;
  size_t frac_begin = i;
  size_t frac_end = i;
  if (i < n && s[i] == '.') {
    i++;
    frac_begin = i;
    while (i < n && IsASCIIDigit(s[i])) i++;
    frac_end = i;
  }
  size_t exp_begin = i;
  if (i < n && s[i] == 'e') {
    if (i + 2 > n || s[i + 1] != '+') return false;
    i += 2;
    exp_begin = i;
    while (i < n && IsASCIIDigit(s[i])) i++;
    if (i == exp_begin) return false;
  }
  if (i != n) return false;

  double d = 0;
  auto res = std::from_chars(s.data(), s.data() + n, d);
  if (res.ec == std::errc() && res.ptr == s.data() + n) return true;
  if (res.ec != std::errc::result_out_of_range) return false;
  // Out of range: overflow is an error, underflow is not. Decide by the
  // decimal magnitude of the leading non-zero digit.
  long long mag = 0;
  size_t k = int_begin;
  while (k < int_end && s[k] == '0') k++;
  if (k < int_end) {
    mag = static_cast<long long>(int_end - k);
  } else {
    size_t z = frac_begin;
    while (z < frac_end && s[z] == '0') z++;
    if (z == frac_end) return true;  // zero
    mag = -static_cast<long long>(z - frac_begin);
  }
  if (exp_begin < n) {
    long long e = 0;
    for (size_t j = exp_begin; j < n && e < 100000; j++) e = e * 10 + (s[j] - '0');
    mag += e;
  }
  return mag <= 0;
}

}  // namespace

Lexer::Lexer(std::string_view name, std::string_view input) : name_(name), input_(input) {
  // Offsets, lines and columns are 32-bit; a text too long for them is
  // refused as a whole rather than given wrapped positions.
  if (input_.size() > static_cast<size_t>(kMaxInputBytes)) {
    input_ = std::string_view();
    started_ = true;
    done_ = true;
    emitError(std::string(kErrInputTooLarge));
  }
}

int32_t Lexer::nextSlow(int peek) {
  size_t len = input_.size();
  if (peek == 0) {
    if (static_cast<size_t>(pos_) >= len) {
      width_ = 0;
      return kEnd;
    }
    int32_t r = DecodeRune(input_.substr(static_cast<size_t>(pos_)), &width_);
    pos_ += width_;
    return r;
  }
  size_t at = static_cast<size_t>(pos_) + static_cast<size_t>(peek) - 1;
  if (at >= len) return kRuneError;
  int w = 0;
  return DecodeRune(input_.substr(at), &w);
}

void Lexer::backup(int count) { pos_ -= count == 0 ? width_ : count; }

void Lexer::emit(LexTokenID id, std::string_view val, bool identifier, bool allow_escapes) {
  // The first token of a Next call goes straight to the caller.
  LexToken& t = out_ != nullptr ? *std::exchange(out_, nullptr) : pending_[pending_count_++];
  t.ID = id;
  t.Pos = start_;
  // The target's text was handed on before (moved from) and has room for
  // short values; this skips the general replace. (The size passed to the
  // callback is not used: when the text grows, this library version passes
  // the new capacity instead.)
  t.Val.resize_and_overwrite(val.size(), [val](char* p, size_t) {
    if (!val.empty()) std::memcpy(p, val.data(), val.size());
    return val.size();
  });
  t.Identifier = identifier;
  t.AllowEscapes = allow_escapes;
  t.Lline = line_ + 1;
  t.Lpos = start_ - lastnl_ + 1;
}

void Lexer::emitError(std::string message) { emit(TokenError, message); }

bool Lexer::skipWhiteSpace() {
  while (true) {
    // ASCII needs no decoding: blanks and control characters are skipped
    // (a line end also counts the line), anything else starts the token.
    while (static_cast<size_t>(pos_) < input_.size()) {
      unsigned char c = static_cast<unsigned char>(input_[static_cast<size_t>(pos_)]);
      if (c == '\n') {
        pos_++;
        line_++;
        lastnl_ = pos_;
      } else if (c == ' ' || c <= 0x1F || c == 0x7F) {
        pos_++;
      } else if (c < 0x80) {
        width_ = 1;
        return false;
      } else {
        break;
      }
      width_ = 1;
    }
    int32_t r = next(0);
    if (r == kEnd) {
      emit(TokenEOF, std::string_view());
      return true;
    }
    if (!IsLexSpace(r)) {
      backup(0);
      return false;
    }
    if (r == '\n') {
      line_++;
      lastnl_ = pos_;
    }
  }
}

namespace {

// Byte classes for the plain-token path: letters and digits, the digits and
// dots of a number block, and the bytes that end a word when they follow
// it (blanks and control characters, and the first character of a symbol;
// "!" starts a symbol only as part of "!=", so it is left to the general
// path). Bytes from 0x80 up are in no class.
constexpr uint8_t kClassAlnum = 1;
constexpr uint8_t kClassNumber = 2;
constexpr uint8_t kClassEndsWord = 4;

constexpr std::array<uint8_t, 256> MakeByteClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 128; c++) {
    uint8_t k = 0;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      k |= kClassAlnum;
    }
    if ((c >= '0' && c <= '9') || c == '.') k |= kClassNumber;
    if (c == ' ' || c <= 0x1F || c == 0x7F || kSymbol1[static_cast<size_t>(c)] != TokenError) {
      k |= kClassEndsWord;
    }
    t[static_cast<size_t>(c)] = k;
  }
  return t;
}
constexpr std::array<uint8_t, 256> kByteClass = MakeByteClasses();

bool HasClass(char c, uint8_t k) { return (kByteClass[static_cast<unsigned char>(c)] & k) != 0; }

}  // namespace

bool Lexer::lexCommonToken() {
  const size_t len = input_.size();
  const size_t at = static_cast<size_t>(pos_);
  const unsigned char c = static_cast<unsigned char>(input_[at]);
  const unsigned char c2 = at + 1 < len ? static_cast<unsigned char>(input_[at + 1]) : 0;
  size_t end;  // set by the branch that takes the token
  LexTokenID id = TokenError;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    if (c == 'r' && (c2 == '"' || c2 == '\'')) return false;  // a raw string
    end = at + 1;
    while (end < len && HasClass(input_[end], kClassAlnum)) end++;
    if (end < len && !HasClass(input_[end], kClassEndsWord)) return false;
    std::string_view word = input_.substr(at, end - at);
    id = TokenIdentifier;
    if (word.size() >= 2 && word.size() <= KeywordTable::kMaxLen) {
      char lower[KeywordTable::kMaxLen];
      for (size_t i = 0; i < word.size(); i++) {
        char b = word[i];
        lower[i] = (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : b;
      }
      if (LexTokenID kw = KeywordMap().Find(std::string_view(lower, word.size()));
          kw != TokenError) {
        id = kw;
      }
    }
  } else if (c >= '0' && c <= '9') {
    end = at + 1;
    while (end < len && HasClass(input_[end], kClassNumber)) end++;
    // An exponent or a character outside ASCII may continue the block.
    if (end < len && (input_[end] == 'e' || static_cast<unsigned char>(input_[end]) >= 0x80)) {
      return false;
    }
    if (!IsNumberText(input_.substr(at, end - at))) return false;
    id = TokenNumber;
  } else if (c < 0x80) {
    if (c == '/' && c2 == '*') return false;  // a comment
    if (LexTokenID sym = Symbol2(c, c2); sym != TokenError) {
      end = at + 2;
      id = sym;
    } else if (kSymbol1[c] != TokenError) {
      end = at + 1;
      id = kSymbol1[c];
    } else {
      return false;
    }
  } else {
    return false;
  }
  start_ = pos_;
  pos_ = static_cast<int>(end);
  width_ = 1;
  emit(id, input_.substr(at, end - at), /*identifier=*/id == TokenIdentifier);
  return true;
}

Lexer::State Lexer::lexToken() {
  // Names, keywords, plain numbers and symbols (nearly every token) are read
  // straight from the bytes; everything else takes the general path below,
  // which reads the same tokens character by character.
  if (lexCommonToken()) return State::kToken;
  int32_t r1 = next(1);
  int32_t r2 = next(2);
  if ((r1 == '/' && r2 == '*') || r1 == '#') return lexComment();
  if (r1 == '"' || r1 == '\'' || (r1 == 'r' && (r2 == '"' || r2 == '\''))) return lexValue();

  // A number block: digits and "."; "e" only as part of "e+" and a digit.
  // Only a block that starts with an ASCII digit can be a number, so for
  // anything else the scan is skipped (its result would be dropped).
  start_ = pos_;
  while (r1 >= '0' && r1 <= '9') {
    // Plain digits and dots need no decoding.
    while (static_cast<size_t>(pos_) < input_.size() &&
           (IsASCIIDigit(input_[static_cast<size_t>(pos_)]) ||
            input_[static_cast<size_t>(pos_)] == '.')) {
      pos_++;
      width_ = 1;
    }
    int32_t r = next(0);
    if (r == kEnd) break;
    if (IsLexSpace(r)) {
      backup(0);
      break;
    }
    if (r == '.' || IsNumberChar(r)) continue;
    if (r == 'e' && next(1) == '+' && IsNumberChar(next(2))) {
      next(0);
      next(0);
      continue;
    }
    backup(0);
    break;
  }
  std::string_view block =
      input_.substr(static_cast<size_t>(start_), static_cast<size_t>(pos_ - start_));
  if (!block.empty() && IsASCIIDigit(block[0]) && IsNumberText(block)) {
    emit(TokenNumber, block);
    return State::kToken;
  }

  // A text block in token mode.
  pos_ = start_;
  int32_t r = next(0);
  if (Symbol2(r, next(1)) != TokenError) {
    next(0);
  } else if (Symbol1(r) == TokenError) {
    while (true) {
      // Letters and digits end nothing and need no decoding.
      while (static_cast<size_t>(pos_) < input_.size() &&
             IsASCIIAlnum(input_[static_cast<size_t>(pos_)])) {
        pos_++;
        width_ = 1;
      }
      int32_t c = next(0);
      if (c == kEnd) break;
      if (IsLexSpace(c) || Symbol1(c) != TokenError || Symbol2(c, next(1)) != TokenError) {
        backup(0);
        break;
      }
    }
  }
  block = input_.substr(static_cast<size_t>(start_), static_cast<size_t>(pos_ - start_));
  // Lower-casing: plain ASCII words (nearly all of them) in a local buffer.
  char small[16];
  std::string lower_text;
  std::string_view lower;
  bool ascii = block.size() <= sizeof(small);
  for (size_t i = 0; ascii && i < block.size(); i++) {
    char c = block[i];
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    small[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  if (ascii) {
    lower = std::string_view(small, block.size());
  } else {
    lower_text = ToLower(block);
    lower = lower_text;
  }
  if (LexTokenID kw = KeywordMap().Find(lower); kw != TokenError) {
    emit(kw, block);
    return State::kToken;
  }
  if (LexTokenID sym = SymbolKind(lower); sym != TokenError) {
    emit(sym, block);
    return State::kToken;
  }
  if (IsName(lower)) {
    emit(TokenIdentifier, block, /*identifier=*/true);
    return State::kToken;
  }
  emitError(Format(kErrIdentifier, lower));
  return State::kNone;
}

Lexer::State Lexer::lexValue() {
  start_ = pos_;
  int32_t quote = next(0);
  bool raw = false;
  if (quote == 'r') {
    raw = true;
    quote = next(0);
  }
  int lline = line_;
  int llastnl = lastnl_;
  int content_start = pos_;
  int32_t prev = 0;
  while (true) {
    int32_t r = next(0);
    if (r == kEnd) {
      emitError(std::string(kErrUnclosedString));
      return State::kNone;
    }
    if (r == quote && (raw || prev != '\\')) break;
    if (r == '\n') {
      lline++;
      llastnl = pos_;
    }
    prev = r;
  }
  std::string_view content = input_.substr(static_cast<size_t>(content_start),
                                           static_cast<size_t>(pos_ - 1 - content_start));
  if (raw) {
    emit(TokenString, content);
  } else {
    std::string quoted = "\"";
    if (quote == '\'') {
      for (char c : content) {
        if (c == '"') quoted.push_back('\\');
        quoted.push_back(c);
      }
    } else {
      quoted.append(content);
    }
    quoted.push_back('"');
    std::string decoded;
    if (!UnquoteDoubleQuoted(quoted, &decoded)) {
      emitError(std::string(kErrStringSyntax) + " while parsing string");
      return State::kNone;
    }
    emit(TokenString, decoded, /*identifier=*/false, /*allow_escapes=*/true);
  }
  line_ = lline;
  lastnl_ = llastnl;
  return State::kToken;
}

Lexer::State Lexer::lexComment() {
  if (next(1) == '#') {
    next(0);
    start_ = pos_;
    while (true) {
      int32_t r = next(0);
      if (r == kEnd || r == '\n') {
        emit(TokenPostComment,
             input_.substr(static_cast<size_t>(start_), static_cast<size_t>(pos_ - start_)));
        if (r == kEnd) return State::kNone;
        line_++;
        lastnl_ = pos_;
        return State::kToken;
      }
    }
  }
  next(0);
  next(0);
  int lline = line_;
  int llastnl = lastnl_;
  start_ = pos_;
  while (true) {
    int32_t r = next(0);
    if (r == kEnd) {
      emitError(std::string(kErrUnclosedComment));
      return State::kNone;
    }
    if (r == '\n') {
      lline++;
      llastnl = pos_;
    } else if (r == '*' && next(1) == '/') {
      emit(TokenPreComment,
           input_.substr(static_cast<size_t>(start_), static_cast<size_t>(pos_ - 1 - start_)));
      next(0);
      line_ = lline;
      lastnl_ = llastnl;
      return State::kToken;
    }
  }
}

void Lexer::step() {
  if (!started_) {
    started_ = true;
    if (skipWhiteSpace()) {
      done_ = true;
      return;
    }
    state_ = State::kToken;
  }
  State s = State::kNone;
  switch (state_) {
    case State::kToken:
      s = lexToken();
      break;
    case State::kValue:
      s = lexValue();
      break;
    case State::kComment:
      s = lexComment();
      break;
    case State::kNone:
      break;
  }
  if (skipWhiteSpace() || s == State::kNone) {
    done_ = true;
    return;
  }
  state_ = s;
}

bool Lexer::Next(LexToken* out) {
  if (pending_next_ < pending_count_) {
    *out = std::move(pending_[pending_next_++]);
    return true;
  }
  pending_next_ = pending_count_ = 0;
  out_ = out;
  // The common case, step() in short: a running stream and a plain token.
  if (started_ && !done_ && state_ == State::kToken && lexCommonToken()) {
    if (skipWhiteSpace()) done_ = true;
    return true;
  }
  while (!done_ && out_ != nullptr) step();
  if (out_ == nullptr) return true;
  out_ = nullptr;
  return false;
}

std::vector<LexToken> LexAll(std::string_view name, std::string_view input) {
  Lexer lx(name, input);
  std::vector<LexToken> out;
  LexToken t;
  while (lx.Next(&t)) out.push_back(t);
  return out;
}

}  // namespace ovra::parser
