/*
 * Appends text to a log file and, when the condition asks for it or the file is missing, shifts
 * the existing files down the name chain and starts an empty one. Creation and every write run
 * this check first, under the mutex, and open the file for appending only if the check left no
 * descriptor open. After a close or a failed rollover the descriptor is -1, so the next write
 * starts again from the check.
 */
#include "common/fileutil/multi_file_buffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "value/result.h"

namespace ovra::common::fileutil {
namespace {

constexpr mode_t kFileMode = 0660;

// A chain of old files longer than this can only come from an iterator that
// never ends its chain (for example one that returns the name it is given);
// it is refused instead of looping.
constexpr size_t kMaxChain = 1 << 20;

}  // namespace

MultiFileBuffer::MultiFileBuffer(std::string filename, std::shared_ptr<FilenameIterator> it,
                                 std::shared_ptr<RolloverCondition> cond)
    : filename_(std::move(filename)), iterator_(std::move(it)), cond_(std::move(cond)) {
  basename_ = iterator_->Basename(filename_);
}

MultiFileBuffer::~MultiFileBuffer() {
  if (fd_ >= 0) ::close(fd_);
}

std::string MultiFileBuffer::basename() const {
  std::lock_guard<std::mutex> lock(mu_);
  return basename_;
}

Error MultiFileBuffer::checkRolloverLocked() {
  basename_ = iterator_->Basename(filename_);
  PathExistsResult ex = PathExists(basename_);
  if (ex.error) return ex.error;
  // A missing file is handled like a full one, without asking the condition: a descriptor still
  // open on the deleted file is closed and a new file is created.
  if (!ex.exists || cond_->CheckRollover(basename_)) return rolloverLocked();
  return nullptr;
}

Error MultiFileBuffer::rolloverLocked() {
  if (fd_ >= 0) {
    int rc = ::close(fd_);
    // Cleared before the result is looked at, so a failed close is never repeated on a number that
    // may by then belong to another file.
    fd_ = -1;
    if (rc != 0) return ErrnoError("close", basename_, errno);
  }
  OVRA_RETURN_IF_ERROR(makeRoomLocked(basename_));
  int fd = ::open(basename_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  if (fd < 0) return ErrnoError("open", basename_, errno);
  fd_ = fd;
  return nullptr;
}

// Pushes `name` and the files after it one place down the iterator's chain.
// The chain is collected first and renamed from its far end, so the work is
// iterative however many files there are.
Error MultiFileBuffer::makeRoomLocked(const std::string& name) {
  std::vector<std::pair<std::string, std::string>> moves;  // from -> to
  std::string cur = name;
  while (true) {
    PathExistsResult ex = PathExists(cur);
    if (ex.error) return ex.error;
    if (!ex.exists) break;
    std::string next = iterator_->NextName(cur);
    if (next.empty()) {
      // An empty next name marks the end of the chain; deleting this file frees its name for the
      // one before it.
      if (::unlink(cur.c_str()) != 0) return ErrnoError("remove", cur, errno);
      break;
    }
    if (next == cur || moves.size() >= kMaxChain) {
      return NewError("rollover of " + name + ": file name chain does not end");
    }
    moves.emplace_back(cur, next);
    cur = std::move(next);
  }
  // The far end moves first, so no rename overwrites a file that has yet to move: with app.log and
  // app.log.1 present, app.log.1 becomes app.log.2 before app.log becomes app.log.1.
  for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
    if (::rename(it->first.c_str(), it->second.c_str()) != 0) {
      return ErrnoError("rename", it->first, errno);
    }
  }
  return nullptr;
}

Error MultiFileBuffer::openAppendLocked() {
  int fd = ::open(basename_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
  if (fd < 0) return ErrnoError("open", basename_, errno);
  fd_ = fd;
  return nullptr;
}

WriteResult MultiFileBuffer::Write(std::string_view output) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Error err = checkRolloverLocked()) return {0, err};
  if (fd_ < 0) {
    if (Error err = openAppendLocked()) return {0, err};
  }
  WriteResult res;
  // A write may take only part of the text, so each round continues after the bytes already
  // written; on an error the count still tells how many got through.
  while (res.count < output.size()) {
    ssize_t n = ::write(fd_, output.data() + res.count, output.size() - res.count);
    if (n < 0) {
      if (errno == EINTR) continue;
      res.error = ErrnoError("write", basename_, errno);
      break;
    }
    res.count += static_cast<size_t>(n);
  }
  return res;
}

Error MultiFileBuffer::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ < 0) return nullptr;
  int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) return ErrnoError("close", basename_, errno);
  return nullptr;
}

NewMultiFileBufferResult NewMultiFileBuffer(const std::string& filename,
                                            std::shared_ptr<FilenameIterator> it,
                                            std::shared_ptr<RolloverCondition> cond) {
  std::shared_ptr<MultiFileBuffer> buf(
      new MultiFileBuffer(filename, std::move(it), std::move(cond)));
  std::lock_guard<std::mutex> lock(buf->mu_);
  if (Error err = buf->checkRolloverLocked()) return {nullptr, err};
  if (buf->fd_ >= 0) return {buf, nullptr};
  Error err = buf->openAppendLocked();
  return {buf, err};
}

}  // namespace ovra::common::fileutil
