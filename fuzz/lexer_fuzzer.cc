// Fuzz target: the lexer on whole source texts.
//
// Every input must lex into a stream that ends, whose tokens stand in
// input order at positions inside the input, and whose only tokens after
// an error are an end token. A crash, a hang, a leak or a sanitizer report
// is a fault; so is a broken promise of the stream, which aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "parser/lex_token.h"
#include "parser/lexer.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ovra::parser;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Lexer lexer("fuzz", input);
  LexToken t;
  size_t count = 0;
  int last_pos = 0;
  bool ended = false;
  bool failed = false;
  while (lexer.Next(&t)) {
    // Each token but the last takes at least one byte of the input.
    Require(++count <= size + 2);
    Require(!ended);
    if (failed) Require(t.ID == TokenEOF);
    Require(t.Pos >= 0 && static_cast<size_t>(t.Pos) <= size);
    Require(t.Lline >= 1);
    if (t.ID != TokenEOF) {
      Require(t.Pos >= last_pos);
      last_pos = t.Pos;
    }
    ended = t.ID == TokenEOF;
    failed = failed || t.ID == TokenError;
    // The text forms of every kind, as error messages and dumps show them.
    (void)t.String();
    (void)t.PosString();
  }
  return 0;
}
