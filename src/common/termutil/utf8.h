// UTF-8 to characters and back for the line editor, which edits lines as
// lists of characters. Invalid bytes decode to U+FFFD one byte at a time, so
// any input decodes; unencodable code points encode as U+FFFD.
#ifndef OVRA_COMMON_TERMUTIL_UTF8_H_
#define OVRA_COMMON_TERMUTIL_UTF8_H_

#include <string>
#include <string_view>

namespace ovra::common::termutil {

std::u32string DecodeUTF8(std::string_view s);
std::string EncodeUTF8(std::u32string_view s);

}  // namespace ovra::common::termutil

#endif  // OVRA_COMMON_TERMUTIL_UTF8_H_
