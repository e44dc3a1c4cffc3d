/*
 * Keeps a window of tokens ahead of the parser: the constructor fills it, and each consumed token
 * pulls in one more until the lexer reports that nothing is left.
 */
#include "parser/la_buffer.h"

namespace ovra::parser {

LABuffer::LABuffer(Lexer* tokens, int size) : tokens_(tokens), buffer_(size < 1 ? 1 : size) {
  size_t cap = buffer_.Capacity();
  // The first token is always taken; a closed stream yields an empty token.
  LexToken t;
  if (!tokens_->Next(&t)) closed_ = true;
  bool end = t.ID == TokenEOF;
  buffer_.Add(std::move(t));
  // An end token stops the filling early without setting closed_, so a later Drop still asks the
  // lexer for a token.
  while (!closed_ && !end && buffer_.Size() < cap) {
    LexToken u;
    if (!tokens_->Next(&u)) {
      closed_ = true;
      break;
    }
    end = u.ID == TokenEOF;
    buffer_.Add(std::move(u));
  }
}

bool LABuffer::take() {
  if (closed_) return false;
  if (!buffer_.AddWith([this](LexToken& slot) { return tokens_->Next(&slot); })) {
    closed_ = true;
    return false;
  }
  return true;
}

std::pair<LexToken, bool> LABuffer::Next() {
  std::pair<LexToken, bool> out;
  out.second = Next(&out.first);
  return out;
}

bool LABuffer::Next(LexToken* out) {
  LexToken* t = buffer_.Oldest();
  if (t == nullptr) {
    *out = LexToken();
    out->ID = TokenEOF;
    return false;
  }
  *out = std::move(*t);
  // The token has to be moved out first, because Drop gives up its slot and may refill the buffer.
  Drop();
  return true;
}

std::pair<LexToken, bool> LABuffer::Peek(int pos) const {
  if (pos < 0 || static_cast<size_t>(pos) >= buffer_.Size()) {
    LexToken end;
    end.ID = TokenEOF;
    return {std::move(end), false};
  }
  return {buffer_.Get(static_cast<size_t>(pos)), true};
}

}  // namespace ovra::parser
