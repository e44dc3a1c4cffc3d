// A fresh directory under the system's temporary directory, removed with
// everything in it when the test ends.
#ifndef OVRA_TESTS_COMMON_FILEUTIL_TEMP_DIR_H_
#define OVRA_TESTS_COMMON_FILEUTIL_TEMP_DIR_H_

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ovra::common::fileutil::testing {

// An empty path_ means the directory could not be made. Check ok() before using Path(), which
// would otherwise build names directly under the root, such as "/x".
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the X characters in place, so it needs a writable string, and it returns
    // null on failure.
    std::string tmpl = (std::filesystem::temp_directory_path() / "ovra-test-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    if (made != nullptr) path_ = made;
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // Owner rights are added back first, so that a test which took them away does not block the
    // removal. The error_code overloads report failures without throwing out of the destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  bool ok() const { return !path_.empty(); }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A file that cannot be opened reads as empty text, so use Exists to tell it from an empty file.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Truncation makes each call replace the whole content rather than add to it.
inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace ovra::common::fileutil::testing

#endif  // OVRA_TESTS_COMMON_FILEUTIL_TEMP_DIR_H_
