/*
 * Builds packed programs, an executable image with an encoded program appended, and checks that
 * they are read back intact or reported as damaged. EncodePackedProgram makes the appended bytes,
 * a payload followed by a trailer of fixed size. ProbePackedFile finds the end of the image and
 * decodes what follows; DecodePayload is also tried directly on a payload with the trailer cut
 * off. A file with bytes after its image counts as packed even when they are broken, so damage is
 * not mistaken for a plain binary.
 */
#include "cli/tool/pack_file.h"

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "../../common/fileutil/temp_dir.h"

namespace ovra::cli::tool {
namespace {

using common::fileutil::testing::TempDir;
using common::fileutil::testing::WriteFile;

// The smallest file that reads as an ELF image: a bare header, so the image
// ends after 64 bytes.
std::string tinyImage() {
  Elf64_Ehdr eh;
  // Zeroed offsets and counts mean that there are no program or section header tables, so nothing
  // in the header points past its own 64 bytes.
  std::memset(&eh, 0, sizeof eh);
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS64;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_ehsize = sizeof eh;
  return std::string(reinterpret_cast<const char*>(&eh), sizeof eh);
}

// Returns an equal program on each call, so a test can compare a decoded result with a fresh copy.
PackedProgram twoModules() {
  return {"main.ovra",
          {{"main.ovra", "import \"lib/util.ovra\" as u\nu.f()\n"},
           {"lib/util.ovra", "func f() { return 1 }\n"}}};
}

PackedFileProbe probe(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  // Not an ASSERT, because those can only be used in functions that return void.
  EXPECT_GE(fd, 0) << path;
  PackedFileProbe p = ProbePackedFile(fd);
  ::close(fd);
  return p;
}

class PackFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    image_ = tinyImage();
    // The encoder is told the size of the image, and its result must follow the image directly,
    // with no gap.
    packed_ = image_ + EncodePackedProgram(twoModules(), image_.size());
  }
  std::string Write(const std::string& name, const std::string& data) {
    std::string path = dir_.Path(name);
    WriteFile(path, data);
    return path;
  }
  TempDir dir_;
  std::string image_;
  std::string packed_;
};

TEST_F(PackFileTest, PlainImageIsNotPacked) {
  PackedFileProbe p = probe(Write("plain", image_));
  EXPECT_FALSE(p.packed);
  EXPECT_FALSE(p.error);
  EXPECT_EQ(p.image_size, image_.size());
}

TEST_F(PackFileTest, PackedFileGivesBackItsProgram) {
  PackedFileProbe p = probe(Write("packed", packed_));
  ASSERT_TRUE(p.packed);
  ASSERT_FALSE(p.error) << p.error->Text();
  EXPECT_EQ(p.program.entry, "main.ovra");
  EXPECT_EQ(p.program.files, twoModules().files);
}

TEST_F(PackFileTest, EveryTruncationIsReported) {
  // Each cut between the end of the image and the end of the file.
  for (size_t len = image_.size() + 1; len < packed_.size(); ++len) {
    PackedFileProbe p = probe(Write("cut", packed_.substr(0, len)));
    EXPECT_TRUE(p.packed && p.error) << "cut at " << len;
  }
}

TEST_F(PackFileTest, EverySingleBitFlipIsReported) {
  std::string path = Write("flip", packed_);
  int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // Covers the payload and the trailer. The image bytes before them are left alone.
  for (size_t pos = image_.size(); pos < packed_.size(); ++pos) {
    for (int bit = 0; bit < 8; ++bit) {
      // Flips one bit of the original byte: for bit 3 the mask is 8, so 0x41 becomes 0x49.
      char c = static_cast<char>(packed_[pos] ^ (1 << bit));
      ASSERT_EQ(::pwrite(fd, &c, 1, static_cast<off_t>(pos)), 1);
      PackedFileProbe p = ProbePackedFile(fd);
      EXPECT_TRUE(p.packed && p.error) << "byte " << pos << " bit " << bit;
      // Puts the original byte back, so that every probe sees exactly one wrong bit. pwrite leaves
      // the file offset alone, which lets one descriptor serve the whole loop.
      ASSERT_EQ(::pwrite(fd, &packed_[pos], 1, static_cast<off_t>(pos)), 1);
    }
  }
  ::close(fd);
}

TEST_F(PackFileTest, ExtraBytesWithoutTrailerAreDamage) {
  PackedFileProbe p = probe(Write("extra", image_ + "appended by someone"));
  EXPECT_TRUE(p.packed);
  ASSERT_TRUE(p.error);
  EXPECT_EQ(p.error->Text(), "packed program is damaged: its trailer is missing");
}

// The encoder accepts these programs as they are, so it can produce the bad payloads; refusing
// them is the job of DecodePayload.
TEST(PackPayload, RefusesMalformedPrograms) {
  struct {
    const char* name;
    PackedProgram program;
    const char* error;
  } cases[] = {
      {"entry missing", {"main.ovra", {{"other.ovra", ""}}}, "entry file missing"},
      {"climbing path", {"main.ovra", {{"main.ovra", ""}, {"../x.ovra", ""}}}, "bad file path"},
      {"absolute path", {"main.ovra", {{"main.ovra", ""}, {"/x.ovra", ""}}}, "bad file path"},
      {"unclean path", {"main.ovra", {{"main.ovra", ""}, {"a//x.ovra", ""}}}, "bad file path"},
      {"empty path", {"main.ovra", {{"main.ovra", ""}, {"", ""}}}, "bad file path"},
      {"bad entry", {"./main.ovra", {{"main.ovra", ""}}}, "bad entry path"},
  };
  for (const auto& c : cases) {
    std::string encoded = EncodePackedProgram(c.program, 0);
    // DecodePayload takes the payload without the trailer. With no image in front, the encoded
    // text is just these two parts.
    std::string payload = encoded.substr(0, encoded.size() - kPackTrailerSize);
    PackedProgram out;
    Error err = DecodePayload(payload, &out);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err->Text(), std::string("packed program is damaged: ") + c.error) << c.name;
  }
}

TEST(PackPayload, RefusesTrailingBytes) {
  std::string encoded = EncodePackedProgram(twoModules(), 0);
  // The extra byte goes on after the trailer is removed, so it directly follows the file list.
  std::string payload = encoded.substr(0, encoded.size() - kPackTrailerSize) + "x";
  PackedProgram out;
  Error err = DecodePayload(payload, &out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "packed program is damaged: bytes after the file list");
}

TEST(ElfImage, BuiltBinaryEndsWithItsImage) {
  // A plain binary must start as a plain binary: its file ends exactly where
  // its image ends.
  int fd = ::open("/proc/self/exe", O_RDONLY);
  ASSERT_GE(fd, 0);
  PackedFileProbe p = ProbePackedFile(fd);
  off_t size = ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  EXPECT_EQ(p.image_size, static_cast<uint64_t>(size));
  EXPECT_FALSE(p.packed);
}

TEST(ElfImage, NonElfFileHasNoImage) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // Longer than the 64 bytes of an ELF header, so the result comes from the content and not from a
  // file that is too short.
  WriteFile(dir.Path("text"),
            "just some text, longer than an ELF header would be ......"
            "................................................");
  int fd = ::open(dir.Path("text").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ElfImageSize(fd), 0u);
  ::close(fd);
}

}  // namespace
}  // namespace ovra::cli::tool
