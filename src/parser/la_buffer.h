// The parser's look-ahead buffer: a fixed number of tokens taken ahead from
// the lexer, held in a ring buffer. The parser makes it with room for three
// tokens, so the lexer never scans further ahead than that.
#ifndef OVRA_PARSER_LA_BUFFER_H_
#define OVRA_PARSER_LA_BUFFER_H_

#include <utility>

#include "common/datautil/ring_buffer.h"
#include "parser/lex_token.h"
#include "parser/lexer.h"

namespace ovra::parser {

// Not thread-safe: one parse, one thread.
class LABuffer {
 public:
  // Fills the buffer from `tokens` until it holds `size` tokens (a size
  // below 1 counts as 1), the stream has ended, or an end token was taken.
  // REQUIRES: `tokens` outlives the buffer.
  LABuffer(Lexer* tokens, int size);

  // The oldest buffered token and true, after refilling one token if the
  // stream still delivers; an end token with all other fields zero and false
  // when the buffer is empty.
  std::pair<LexToken, bool> Next();

  // Next() into `*out`: the same step without copying the token around.
  bool Next(LexToken* out);

  // Next() in place, for the parser: Front() is the oldest buffered token
  // (the caller may read it or move from it), or null when the buffer is
  // empty; Drop() removes it and refills one token if the stream still
  // delivers. The lexer writes each token straight into its buffer slot.
  // REQUIRES (Drop): Front() is not null.
  LexToken* Front() { return buffer_.Oldest(); }
  void Drop() {
    buffer_.DropOldest();
    take();
  }

  // The buffered token at `pos` and true without consuming it, or an end
  // token and false when `pos` is not below the number of buffered tokens.
  std::pair<LexToken, bool> Peek(int pos) const;

 private:
  // Takes one token from the stream; false when it has ended.
  bool take();

  Lexer* tokens_;
  // One parse, one thread: the buffer needs no lock.
  common::datautil::RingBuffer<LexToken, common::datautil::NoLock> buffer_;
  bool closed_ = false;
};

}  // namespace ovra::parser

#endif  // OVRA_PARSER_LA_BUFFER_H_
