#include "util/embedded_import_locator.h"

#include <cerrno>
#include <cstring>

#include "value/format.h"

namespace ovra::util {

namespace {

// A stand-in root for the lexical join: any absolute directory works, since
// only the part below it is kept.
constexpr const char* kVirtualRoot = "/packed";

}  // namespace

Result EmbeddedImportLocator::Resolve(const std::string& path) const {
  std::string joined = CleanPath(std::string(kVirtualRoot) + "/" + path);
  Result rel = RelativePath(kVirtualRoot, joined);
  if (rel.error) return rel.error;
  const std::string& r = rel.value.AsText();
  if (r == ".." || r.starts_with("../")) {
    return NewError(Format("Import path is outside of code root: %v", path));
  }
  auto it = files_.find(r);
  if (it == files_.end()) {
    // A folder of the code root: the text reading a folder gives on disk.
    auto below = files_.lower_bound(r + "/");
    if (r == "." || (below != files_.end() && below->first.starts_with(r + "/"))) {
      return NewError(Format("Could not import path %v: %v", path, std::strerror(EISDIR)));
    }
    // The text a missing file gives on disk, so that packing a program does
    // not change what it reports.
    return NewError(Format("Could not import path %v: %v", path, std::strerror(ENOENT)));
  }
  return Value::Text(it->second);
}

}  // namespace ovra::util
