#include "common/termutil/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "value/format.h"

namespace ovra::common::termutil {
namespace {

constexpr size_t kReadChunk = 16 * 1024;

std::string stripCR(std::string s) {
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

}  // namespace

ByteReader::ReadResult FdReader::Read(char* buf, size_t size) {
  while (true) {
    ssize_t n = ::read(fd_, buf, size);
    if (n > 0) return {static_cast<size_t>(n), false, nullptr};
    if (n == 0) return {0, true, nullptr};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A descriptor left non-blocking by whoever started us: wait for
      // input instead of failing.
      struct pollfd p = {fd_, POLLIN, 0};
      if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
    }
    char msg[256];
    return {0, false, NewError(Format("read %s: %s", what_, strerror_r(errno, msg, sizeof msg)))};
  }
}

LineReader::LineReader(ByteReader& in, size_t maxLine) : in_(in), maxLine_(maxLine) {}

bool LineReader::fill() {
  if (eof_ || readError_) return false;
  // Drop consumed bytes before growing the buffer so it stays near one line.
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  size_t old = buf_.size();
  buf_.resize(old + kReadChunk);
  ByteReader::ReadResult r = in_.Read(buf_.data() + old, kReadChunk);
  buf_.resize(old + r.count);
  if (r.error) readError_ = r.error;
  if (r.eof) eof_ = true;
  return r.count > 0 || (!eof_ && !readError_);
}

LineReader::Line LineReader::Next() {
  size_t scanned = pos_;  // bytes before this offset hold no line end
  bool discarding = false;
  while (true) {
    size_t nl = buf_.find('\n', scanned);
    if (nl != std::string::npos) {
      size_t len = nl - pos_;
      std::string text = buf_.substr(pos_, len);
      pos_ = nl + 1;
      if (discarding) return {Status::kTooLong, "", nullptr};
      text = stripCR(std::move(text));
      if (text.size() > maxLine_) return {Status::kTooLong, "", nullptr};
      return {Status::kLine, std::move(text), nullptr};
    }
    if (buf_.size() - pos_ > maxLine_ + 1) {
      // Too long already (one byte of slack for a "\r" before the line end):
      // forget what is buffered and skip to the line end.
      discarding = true;
      buf_.clear();
      pos_ = 0;
    }
    // Everything buffered has been searched: after the fill, the search
    // goes on from the same place, relative to pos_.
    size_t before = buf_.size() - pos_;
    if (!fill()) {
      // The end (or an error): text after the last line end is a last line.
      size_t rest = buf_.size() - pos_;
      if (rest > 0 || discarding) {
        std::string text = stripCR(buf_.substr(pos_));
        buf_.clear();
        pos_ = 0;
        if (discarding || text.size() > maxLine_) return {Status::kTooLong, "", nullptr};
        return {Status::kLine, std::move(text), nullptr};
      }
      if (readError_) return {Status::kError, "", readError_};
      return {Status::kEnd, "", nullptr};
    }
    scanned = pos_ + before;
  }
}

}  // namespace ovra::common::termutil
