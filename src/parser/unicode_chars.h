// The few Unicode facts the lexer needs: UTF-8 decoding with the usual
// replacement rule, white space, number characters and lower-casing.
//
// Decoding is the shared one of value/text.h in the lexer's signed form: an
// invalid, overlong or surrogate sequence decodes as U+FFFD with width 1, so
// every byte of input is consumed exactly once and malformed text can never
// stall the lexer.
#ifndef OVRA_PARSER_UNICODE_CHARS_H_
#define OVRA_PARSER_UNICODE_CHARS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "value/text.h"

namespace ovra::parser {

inline constexpr int32_t kRuneError = static_cast<int32_t>(kReplacementChar);

// Decodes the character at the start of `s` (REQUIRES: s is not empty) and
// stores its byte width (1 to 4) in `*width`.
int32_t DecodeRune(std::string_view s, int* width);

// Appends the UTF-8 form of `r`; invalid code points become U+FFFD.
void AppendRune(int32_t r, std::string* out);

// White space for the lexer: Unicode white space, or a control character up
// to 0xFF (0x00 to 0x1F and 0x7F to 0x9F).
bool IsLexSpace(int32_t r);

// True when Unicode classes `r` as a number (decimal digits, letter numbers
// and other numbers).
bool IsNumberChar(int32_t r);

// The simple lower-case mapping of `r`.
int32_t ToLowerRune(int32_t r);

// `s` in lower case; malformed UTF-8 comes out as U+FFFD per bad byte.
std::string ToLower(std::string_view s);

// `s` with ASCII letters in upper case.
std::string ToUpperASCII(std::string_view s);

}  // namespace ovra::parser

#endif  // OVRA_PARSER_UNICODE_CHARS_H_
