// Buffered line reading for the terminal's plain line mode.
//
// One reader lives as long as the terminal, so bytes that arrive together
// with a line (several lines piped at once) stay buffered for the next call
// instead of being lost with a per-call reader. Lines are limited in length:
// an overlong line is consumed up to and including its line end and reported
// as too long, so the line after it is read exactly as sent.
#ifndef OVRA_COMMON_TERMUTIL_LINE_READER_H_
#define OVRA_COMMON_TERMUTIL_LINE_READER_H_

#include <cstddef>
#include <memory>
#include <string>

#include "value/error.h"

namespace ovra::common::termutil {

// A source of bytes. Not required to be thread-safe.
class ByteReader {
 public:
  struct ReadResult {
    size_t count = 0;  // bytes placed in the buffer
    bool eof = false;  // no more bytes will come
    Error error;
  };
  virtual ~ByteReader() = default;
  // Blocks until at least one byte, the end or an error.
  virtual ReadResult Read(char* buf, size_t size) = 0;
};

// Reads a file descriptor it does not own, retrying interrupted calls and
// waiting on a descriptor that was left non-blocking. `what` names the
// source in error texts.
class FdReader final : public ByteReader {
 public:
  explicit FdReader(int fd, std::string what = "standard input")
      : fd_(fd), what_(std::move(what)) {}
  ReadResult Read(char* buf, size_t size) override;

 private:
  int fd_;
  std::string what_;
};

// Longest line returned, line end not counted.
inline constexpr size_t kMaxLineBytes = 64 * 1024;

class LineReader {
 public:
  enum class Status { kLine, kTooLong, kEnd, kError };
  struct Line {
    Status status = Status::kEnd;
    std::string text;  // without "\n" or "\r\n"; empty unless kLine
    Error error;       // set for kError
  };

  // `in` must outlive the reader.
  explicit LineReader(ByteReader& in, size_t maxLine = kMaxLineBytes);

  // The next line. Text after the last line end is returned as a last line;
  // after that every call reports kEnd. Bytes are passed through unchanged
  // (no decoding), so invalid UTF-8 is harmless here.
  Line Next();

 private:
  // Reads more bytes into buf_; false at the end or on error (then set).
  bool fill();

  ByteReader& in_;
  const size_t maxLine_;
  std::string buf_;  // unread bytes start at pos_
  size_t pos_ = 0;
  bool eof_ = false;
  Error readError_;
};

}  // namespace ovra::common::termutil

#endif  // OVRA_COMMON_TERMUTIL_LINE_READER_H_
