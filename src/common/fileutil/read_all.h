// Reading a file descriptor to its end: the one read loop behind the program
// files, imports, the io functions and pack, each of which puts its own
// words around the two ways it can fail.
#ifndef OVRA_COMMON_FILEUTIL_READ_ALL_H_
#define OVRA_COMMON_FILEUTIL_READ_ALL_H_

#include <cstddef>
#include <limits>
#include <string>

namespace ovra::common::fileutil {

// How ReadAll ended: at the end of input (neither field set), with more than
// the limit arriving (tooLarge), or with a failed read (err holds its errno).
struct ReadAllStatus {
  bool tooLarge = false;
  int err = 0;
  bool ok() const { return !tooLarge && err == 0; }
};

// Appends what `fd` delivers until its end, retrying interrupted reads.
// Stops with tooLarge before *out would hold more than `limit` bytes; what
// arrived until then stays in *out. Does not close `fd`.
ReadAllStatus ReadAll(int fd, std::string* out, size_t limit = std::numeric_limits<size_t>::max());

}  // namespace ovra::common::fileutil

#endif  // OVRA_COMMON_FILEUTIL_READ_ALL_H_
