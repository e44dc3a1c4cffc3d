// When a rolling log file rolls over, and what its older files are called.
//
// Both are small strategies so that the log file itself (multi_file_buffer.h)
// only knows the mechanics of renaming. The console uses a size limit and
// numbered suffixes: app.log, app.log.1 (newest old file) ... app.log.N.
#ifndef OVRA_COMMON_FILEUTIL_ROLLOVER_H_
#define OVRA_COMMON_FILEUTIL_ROLLOVER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "value/error.h"

namespace ovra::common::fileutil {

// Decides, before each write, whether the current file must be rolled over.
// Implementations must be safe to call from several threads.
class RolloverCondition {
 public:
  virtual ~RolloverCondition() = default;
  virtual bool CheckRollover(const std::string& basename) const = 0;
};

// Names the current file and the place each file moves to when pushed down.
// Implementations must be safe to call from several threads.
class FilenameIterator {
 public:
  virtual ~FilenameIterator() = default;
  // The name of the file currently written for the configured `filename`.
  virtual std::string Basename(const std::string& filename) const = 0;
  // The name `currentName` moves to, or the empty text when that file is to
  // be deleted instead.
  virtual std::string NextName(const std::string& currentName) const = 0;
};

// Rolls over when the file holds at least `maxSize` bytes; a file that
// cannot be examined never asks for a rollover.
std::shared_ptr<RolloverCondition> SizeBasedRolloverCondition(int64_t maxSize);

// Numbered suffixes: name -> name.1 -> name.2 ... A file whose number would
// exceed `maxNum` is deleted; `maxNum` <= 0 keeps every file.
std::shared_ptr<FilenameIterator> ConsecutiveNumberIterator(int maxNum);

// True when the path exists; false with no error when it does not; false
// with the error for any other failure to examine it.
struct PathExistsResult {
  bool exists = false;
  Error error;
};
PathExistsResult PathExists(const std::string& path);

}  // namespace ovra::common::fileutil

#endif  // OVRA_COMMON_FILEUTIL_ROLLOVER_H_
