// A log file that rolls over before a write when its condition says so.
//
// On rollover the current file is pushed down the iterator's chain of names
// (app.log -> app.log.1 -> ... ; the last one past the limit is deleted) and
// a fresh, empty file is started. The check runs before every write, so a
// file grows past a size limit by at most one write. The file is reopened by
// name on demand, so a log file deleted while the process runs is simply
// created again.
#ifndef OVRA_COMMON_FILEUTIL_MULTI_FILE_BUFFER_H_
#define OVRA_COMMON_FILEUTIL_MULTI_FILE_BUFFER_H_

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/fileutil/rollover.h"
#include "common/fileutil/writer.h"
#include "value/error.h"

namespace ovra::common::fileutil {

struct NewMultiFileBufferResult;

class MultiFileBuffer final : public Writer {
 public:
  ~MultiFileBuffer() override;
  MultiFileBuffer(const MultiFileBuffer&) = delete;
  MultiFileBuffer& operator=(const MultiFileBuffer&) = delete;

  // Runs the rollover check, then appends all of `output` to the current
  // file. Safe from several threads: the check and the write happen under
  // one lock, so a write never meets a half-done rollover.
  WriteResult Write(std::string_view output) override;

  // Closes the open file, if any. A later `Write` opens it again.
  Error Close();

  // The file currently written.
  std::string basename() const;

 private:
  friend NewMultiFileBufferResult NewMultiFileBuffer(const std::string&,
                                                     std::shared_ptr<FilenameIterator>,
                                                     std::shared_ptr<RolloverCondition>);
  MultiFileBuffer(std::string filename, std::shared_ptr<FilenameIterator> it,
                  std::shared_ptr<RolloverCondition> cond);

  // REQUIRES: mu_ held.
  Error checkRolloverLocked();
  Error rolloverLocked();
  Error makeRoomLocked(const std::string& name);
  Error openAppendLocked();

  mutable std::mutex mu_;
  const std::string filename_;
  std::string basename_;  // GUARDED_BY(mu_)
  const std::shared_ptr<FilenameIterator> iterator_;
  const std::shared_ptr<RolloverCondition> cond_;
  int fd_ = -1;  // GUARDED_BY(mu_); -1 when no file is open
};

struct NewMultiFileBufferResult {
  std::shared_ptr<MultiFileBuffer> buffer;  // null only when the first check failed
  Error error;
};

// Opens (creating if needed) the log file `filename`, rolling it over first
// if `cond` asks for it. Files are created with mode 0660 (less the umask).
// On an open failure after a successful check the buffer is still returned
// with the error; a later `Write` retries the open.
NewMultiFileBufferResult NewMultiFileBuffer(const std::string& filename,
                                            std::shared_ptr<FilenameIterator> it,
                                            std::shared_ptr<RolloverCondition> cond);

}  // namespace ovra::common::fileutil

#endif  // OVRA_COMMON_FILEUTIL_MULTI_FILE_BUFFER_H_
