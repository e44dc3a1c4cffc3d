// A small JSON text writer for the front end's own diagnostic texts (the
// token comparison message). Strings are escaped HTML-safe ("<", ">", "&"
// and the line and paragraph separators as \u escapes) and malformed UTF-8
// becomes U+FFFD, so the texts are always valid JSON.
#ifndef OVRA_PARSER_JSON_TEXT_H_
#define OVRA_PARSER_JSON_TEXT_H_

#include <string>
#include <string_view>

namespace ovra::parser {

// Appends `s` as a JSON string literal.
void AppendJSONString(std::string_view s, std::string* out);

}  // namespace ovra::parser

#endif  // OVRA_PARSER_JSON_TEXT_H_
