/*
 * Writes and checks the layout of a packed executable: the ELF image, the payload, and a trailer
 * of fixed size that ends in the magic word. EncodePackedProgram produces the last two.
 * ProbePackedFile starts from the end of the file, compares the trailer with the file size and the
 * ELF image, and passes the payload to DecodePayload once its checksum fits. Encoder and decoder
 * must change together, since each field is found by its width and its place in the sequence.
 */
#include "cli/tool/pack_file.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "util/import_locator.h"
#include "value/format.h"

namespace ovra::cli::tool {

namespace {

// The magic word closes the file; a version change means a new layout.
constexpr char kMagic[8] = {'O', 'V', 'R', 'A', 'P', 'A', 'C', 'K'};
// Pack copies the running binary, so the reader inside a packed file carries the number its
// payload was written with. The probe refuses another number before it uses the sizes.
constexpr uint32_t kFormatVersion = 1;

void putU32(std::string& out, uint32_t v) {
  // Lowest byte first, whatever the machine's own order: 258 becomes 02 01 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void putU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint64_t getLE(const char* p, int bytes) {
  uint64_t v = 0;
  // Without the unsigned cast, a byte such as 0xff could widen as a negative number and set all
  // the higher bits.
  for (int i = 0; i < bytes; ++i) v |= uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

// A cursor over the payload that refuses to read past its end.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  bool U32(uint32_t* v) {
    if (left() < 4) return false;
    *v = static_cast<uint32_t>(getLE(data_.data() + pos_, 4));
    pos_ += 4;
    return true;
  }
  bool U64(uint64_t* v) {
    if (left() < 8) return false;
    *v = getLE(data_.data() + pos_, 8);
    pos_ += 8;
    return true;
  }
  bool Bytes(uint64_t n, std::string* out) {
    // n comes from the payload itself. Comparing it with what is left first keeps an oversized
    // length from overflowing pos_ or reserving memory.
    if (left() < n) return false;
    out->assign(data_.substr(pos_, n));
    pos_ += n;
    return true;
  }
  size_t left() const { return data_.size() - pos_; }

 private:
  std::string_view data_;
  // Never exceeds the size of data_, as it moves only after a length check; otherwise left() would
  // wrap around.
  size_t pos_ = 0;
};

bool isCleanRelative(const std::string& path) {
  return !path.empty() && path[0] != '/' && path != "." && path != ".." &&
         !path.starts_with("../") && util::CleanPath(path) == path;
}

Error damaged(std::string_view reason) {
  return NewError(Format("packed program is damaged: %s", reason));
}

bool preadAll(int fd, void* buf, size_t n, uint64_t offset) {
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

}  // namespace

uint64_t PackChecksum(std::string_view data) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : data) {
    // The byte goes in before the multiplication, which wraps modulo 2^64, so the order of the
    // bytes counts as well as their values.
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string EncodePackedProgram(const PackedProgram& program, uint64_t image_size) {
  // A program of one file "a.ovra" with 10 bytes takes 4+6 for the entry, 4 for the count and
  // 4+6+8+10 for the file, 42 bytes in all.
  std::string payload;
  putU32(payload, static_cast<uint32_t>(program.entry.size()));
  payload += program.entry;
  putU32(payload, static_cast<uint32_t>(program.files.size()));
  for (const auto& [path, content] : program.files) {
    putU32(payload, static_cast<uint32_t>(path.size()));
    payload += path;
    putU64(payload, content.size());
    payload += content;
  }
  // The fields take 8+8+8+4+4+8 = 40 bytes, which puts the magic word at offset 32, where the
  // probe looks for it.
  std::string trailer;
  putU64(trailer, image_size);
  putU64(trailer, payload.size());
  putU64(trailer, PackChecksum(payload));
  putU32(trailer, kFormatVersion);
  putU32(trailer, 0);
  trailer.append(kMagic, sizeof kMagic);
  return payload + trailer;
}

Error DecodePayload(std::string_view payload, PackedProgram* out) {
  Reader r(payload);
  uint32_t len = 0;
  std::string entry;
  if (!r.U32(&len) || !r.Bytes(len, &entry)) return damaged("entry path cut short");
  if (!isCleanRelative(entry)) return damaged("bad entry path");
  uint32_t count = 0;
  if (!r.U32(&count)) return damaged("file count cut short");
  std::map<std::string, std::string> files;
  for (uint32_t i = 0; i < count; ++i) {
    std::string path, content;
    uint64_t size = 0;
    if (!r.U32(&len) || !r.Bytes(len, &path) || !r.U64(&size) || !r.Bytes(size, &content)) {
      return damaged("file list cut short");
    }
    if (!isCleanRelative(path)) return damaged("bad file path");
    if (!files.emplace(std::move(path), std::move(content)).second) {
      return damaged("file stored twice");
    }
  }
  if (r.left() != 0) return damaged("bytes after the file list");
  if (!files.contains(entry)) return damaged("entry file missing");
  // `out` is written only after the checks above have passed, so an error leaves it as it was.
  out->entry = std::move(entry);
  out->files = std::move(files);
  return nullptr;
}

uint64_t ElfImageSize(int fd) {
  Elf64_Ehdr eh;
  if (!preadAll(fd, &eh, sizeof eh, 0)) return 0;
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB) {
    return 0;
  }
  // Grows to the highest file offset that the headers, segments or sections reach. Section headers
  // commonly lie behind the last segment, so segments alone would give too small a size.
  uint64_t end = sizeof eh;
  if (eh.e_phnum > 0) {
    if (eh.e_phentsize != sizeof(Elf64_Phdr)) return 0;
    std::vector<Elf64_Phdr> ph(eh.e_phnum);
    if (!preadAll(fd, ph.data(), ph.size() * sizeof(Elf64_Phdr), eh.e_phoff)) return 0;
    end = std::max<uint64_t>(end, eh.e_phoff + ph.size() * sizeof(Elf64_Phdr));
    for (const Elf64_Phdr& p : ph) end = std::max<uint64_t>(end, p.p_offset + p.p_filesz);
  }
  if (eh.e_shnum > 0) {
    if (eh.e_shentsize != sizeof(Elf64_Shdr)) return 0;
    std::vector<Elf64_Shdr> sh(eh.e_shnum);
    if (!preadAll(fd, sh.data(), sh.size() * sizeof(Elf64_Shdr), eh.e_shoff)) return 0;
    end = std::max<uint64_t>(end, eh.e_shoff + sh.size() * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& s : sh) {
      // A section such as .bss has a size but takes no bytes in the file; counting it would push
      // the end past the real image.
      if (s.sh_type != SHT_NOBITS) end = std::max<uint64_t>(end, s.sh_offset + s.sh_size);
    }
  }
  return end;
}

PackedFileProbe ProbePackedFile(int fd) {
  PackedFileProbe probe;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return probe;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  probe.image_size = ElfImageSize(fd);

  char trailer[kPackTrailerSize];
  const bool has_trailer = size >= kPackTrailerSize &&
                           preadAll(fd, trailer, sizeof trailer, size - kPackTrailerSize) &&
                           std::memcmp(trailer + 32, kMagic, sizeof kMagic) == 0;
  if (!has_trailer) {
    // Without an image size there is nothing to compare with: such a file
    // is taken as a plain binary.
    if (probe.image_size != 0 && size != probe.image_size) {
      probe.packed = true;
      // With an image of 1000 bytes, a file of 900 is reported as too short and one of 1200 as
      // lacking its trailer; exactly 1000 is a plain binary.
      probe.error = damaged(size < probe.image_size ? "the file is shorter than its executable"
                                                    : "its trailer is missing");
    }
    return probe;
  }
  probe.packed = true;
  const uint64_t offset = getLE(trailer, 8);
  const uint64_t payload_size = getLE(trailer + 8, 8);
  const uint64_t checksum = getLE(trailer + 16, 8);
  const uint64_t version = getLE(trailer + 24, 4);
  const uint64_t reserved = getLE(trailer + 28, 4);
  if (version != kFormatVersion || reserved != 0) {
    probe.error = damaged(Format("unknown format %d.%d", version, reserved));
    return probe;
  }
  // The first two tests keep the subtraction and the sum from wrapping around, so the third can
  // compare exactly: for an image of 1000, a payload of 200 and a file of 1240 bytes, 1000 + 200
  // equals 1240 - 40.
  if (offset > size || payload_size > size - offset ||
      offset + payload_size != size - kPackTrailerSize ||
      (probe.image_size != 0 && offset != probe.image_size)) {
    probe.error = damaged("its trailer does not match the file");
    return probe;
  }
  std::string payload(payload_size, '\0');
  if (!preadAll(fd, payload.data(), payload.size(), offset)) {
    probe.error = damaged(Format("cannot read the payload: %s", std::strerror(errno)));
    return probe;
  }
  if (PackChecksum(payload) != checksum) {
    probe.error = damaged("checksum mismatch");
    return probe;
  }
  probe.error = DecodePayload(payload, &probe.program);
  return probe;
}

}  // namespace ovra::cli::tool
