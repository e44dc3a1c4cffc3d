// The layout of a packed program: an ovra executable with the program's code
// appended after its executable image.
//
//   [executable image][payload][trailer]
//
// The payload holds the entry path and every embedded file, each as a
// length-prefixed path and a length-prefixed content (lengths little-endian).
// The trailer, a fixed-size record at the very end of the file, holds the
// payload's offset and size, a checksum of the payload, a format version and
// a magic word, so that a starting binary can tell cheaply (one read of the
// last bytes) whether it carries a program.
//
// A plain binary ends exactly where its executable image ends. A file that
// is longer than its image but has no valid trailer, or whose trailer does
// not agree with the file, is a damaged packed program: the tool reports it
// instead of falling back to the console, so a truncated or altered copy
// never starts as something else.
#ifndef OVRA_CLI_TOOL_PACK_FILE_H_
#define OVRA_CLI_TOOL_PACK_FILE_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "value/error.h"

namespace ovra::cli::tool {

// The program carried by a packed executable.
struct PackedProgram {
  std::string entry;                         // path of the entry file below the root
  std::map<std::string, std::string> files;  // path below the root -> content
};

// Size of the trailer in bytes.
inline constexpr size_t kPackTrailerSize = 40;

// The payload and trailer for `program`, to be written right after an
// executable image of `image_size` bytes.
// REQUIRES: `program.files` contains `program.entry`; every path is a cleaned
// relative path below the root.
std::string EncodePackedProgram(const PackedProgram& program, uint64_t image_size);

// Reads a payload back. Every length is checked against the bytes left, so
// damaged input gives an error, never a read past the end.
Error DecodePayload(std::string_view payload, PackedProgram* out);

// 64-bit FNV-1a of `data`: any change of a single byte changes it.
uint64_t PackChecksum(std::string_view data);

// What a file says about itself.
struct PackedFileProbe {
  bool packed = false;      // the file carries (or claims to carry) a program
  Error error;              // set when packed: the payload is damaged
  PackedProgram program;    // valid when packed and no error
  uint64_t image_size = 0;  // bytes of the executable image (0: unknown)
};

// Looks at the file behind `fd` (positioned reads only). A file without
// trailer whose length equals its executable image is not packed; see the
// header comment for what counts as damaged.
PackedFileProbe ProbePackedFile(int fd);

// The end of the ELF image in the file behind `fd`: the furthest byte that a
// header, segment, section or section table covers. 0 when the file is not a
// 64-bit little-endian ELF file or its headers cannot be read.
uint64_t ElfImageSize(int fd);

}  // namespace ovra::cli::tool

#endif  // OVRA_CLI_TOOL_PACK_FILE_H_
