/*
 * Implements the size test and the numbered names used for rolling files, plus an existence check
 * built on stat. Both strategies sit behind their factory functions, which hand them out as shared
 * interface pointers. Their fields are set once at construction and only read by the const
 * methods, so concurrent calls share no changing state.
 */
#include "common/fileutil/rollover.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <limits>

#include "common/fileutil/writer.h"
#include "value/format.h"

namespace ovra::common::fileutil {
namespace {

class sizeBasedRolloverCondition final : public RolloverCondition {
 public:
  explicit sizeBasedRolloverCondition(int64_t maxSize) : maxSize_(maxSize) {}
  bool CheckRollover(const std::string& basename) const override {
    struct stat st;
    if (::stat(basename.c_str(), &st) != 0) return false;
    // The limit itself counts as full: with maxSize 1000, a file of 999 bytes stays and one of
    // 1000 rolls over.
    return static_cast<int64_t>(st.st_size) >= maxSize_;
  }

 private:
  int64_t maxSize_;
};

class consecutiveNumberIterator final : public FilenameIterator {
 public:
  explicit consecutiveNumberIterator(int maxNum) : maxNum_(maxNum) {}

  std::string Basename(const std::string& filename) const override { return filename; }

  std::string NextName(const std::string& currentName) const override {
    size_t dot = currentName.rfind('.');
    // A dot at position 0 starts no number, so ".5" moves to ".5.1" and not to ".6".
    if (dot != std::string::npos && dot > 0) {
      std::string_view digits(currentName);
      digits.remove_prefix(dot + 1);
      // A leading "+" is accepted like a sign, as decimal parsing usually does.
      std::string_view unsigned_part = digits;
      if (!unsigned_part.empty() && unsigned_part.front() == '+') unsigned_part.remove_prefix(1);
      int64_t n = 0;
      const char* first = unsigned_part.data();
      const char* last = first + unsigned_part.size();
      auto [ptr, ec] = std::from_chars(first, last, n);
      bool is_number = !unsigned_part.empty() && ec == std::errc() && ptr == last &&
                       !(digits.front() == '+' && unsigned_part.front() == '-');
      if (is_number) {
        // The largest number has nowhere to move: it is dropped like one past
        // the limit rather than overflowing.
        if (n == std::numeric_limits<int64_t>::max()) return "";
        // With maxNum_ 3, "app.log.2" moves to "app.log.3", and "app.log.3" yields the empty text.
        if (maxNum_ > 0 && n + 1 > maxNum_) return "";
        return Format("%s.%d", currentName.substr(0, dot), n + 1);
      }
    }
    // Reached when the last suffix is not entirely a number: "app.log" gives "app.log.1".
    return Format("%s.1", currentName);
  }

 private:
  int maxNum_;
};

}  // namespace

std::shared_ptr<RolloverCondition> SizeBasedRolloverCondition(int64_t maxSize) {
  return std::make_shared<sizeBasedRolloverCondition>(maxSize);
}

std::shared_ptr<FilenameIterator> ConsecutiveNumberIterator(int maxNum) {
  return std::make_shared<consecutiveNumberIterator>(maxNum);
}

PathExistsResult PathExists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return {true, nullptr};
  // Only ENOENT counts as a plain absence; a denied directory, for example, comes back as an
  // error.
  if (errno == ENOENT) return {false, nullptr};
  return {false, ErrnoError("stat", path, errno)};
}

}  // namespace ovra::common::fileutil
