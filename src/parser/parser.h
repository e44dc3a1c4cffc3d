// The OVRA parser: a top-down operator-precedence parser that turns one
// source text into a syntax tree whose nodes carry their runtime components.
//
// Parses run on the caller's thread and may run on several threads at once
// (the console, imports, and string interpolation inside sinks on worker
// threads). The prototype table is shared and read-only; everything a parse
// changes is its own.
#ifndef OVRA_PARSER_PARSER_H_
#define OVRA_PARSER_PARSER_H_

#include <string_view>

#include "parser/ast.h"
#include "parser/parse_error.h"
#include "parser/runtime.h"
#include "parser/source_text.h"

namespace ovra::parser {

// How deeply constructs may nest in one source text: expressions inside
// expressions (brackets, operands, arguments) and blocks inside blocks, and
// also the height of the finished syntax tree (long operator and access
// chains). The parser recurses once per level, and so does every walk over
// a tree, the interpreter's included. Without a limit a runaway input (a
// hundred thousand "(") would overflow the stack of whatever thread parses
// it, and worker threads parse interpolated strings deep inside an
// evaluation. At this limit a parse needs at most about 300 KB of stack.
// Exceeding it is the parse error "Unexpected term" with the detail
// "nesting deeper than 500 levels", at the token where the limit was hit.
inline constexpr int kMaxNestingDepth = 500;

// Parses `input` (named `name` in error texts), asking `rp` for the runtime
// component of every node (no components when `rp` is null). Returns the
// root: the single statement's node, or a "statements" node when the text
// holds several statements. With an error the node is to be ignored; the
// error is a `ParseError`.
ParseResult ParseWithRuntime(std::string_view name, std::string_view input, RuntimeProvider* rp);

// ParseWithRuntime over the text of a file: the same tree and errors, and
// every node's token and every parse error refer to `source`.
// REQUIRES: `source` is not null.
ParseResult ParseWithRuntime(std::string_view name, SourceTextPtr source, RuntimeProvider* rp);

// ParseWithRuntime without a provider.
ParseResult Parse(std::string_view name, std::string_view input);

}  // namespace ovra::parser

#endif  // OVRA_PARSER_PARSER_H_
