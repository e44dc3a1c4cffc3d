/*
 * Appends a descriptor's remaining bytes to a string until end of file, a read error or the limit.
 */
#include "common/fileutil/read_all.h"

#include <unistd.h>

#include <cerrno>

namespace ovra::common::fileutil {

ReadAllStatus ReadAll(int fd, std::string* out, size_t limit) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {false, errno};
    if (n == 0) return {};
    // Text already in the string counts too; testing its size first keeps the subtraction from
    // wrapping.
    if (out->size() > limit || static_cast<size_t>(n) > limit - out->size()) return {true, 0};
    out->append(buf, static_cast<size_t>(n));
  }
}

}  // namespace ovra::common::fileutil
