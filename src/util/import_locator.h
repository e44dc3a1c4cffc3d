// Import locators turn the path text of an import statement into the source
// code of the module. The console installs a `FileImportLocator` rooted at its
// code directory; tests install their own.
#ifndef OVRA_UTIL_IMPORT_LOCATOR_H_
#define OVRA_UTIL_IMPORT_LOCATOR_H_

#include <memory>
#include <string>

#include "value/result.h"

namespace ovra::util {

// Resolves an import path to code. Implementations must be safe to call from
// several threads at once (imports run inside sinks on worker threads too).
class OVRAImportLocator {
 public:
  virtual ~OVRAImportLocator() = default;
  // The module's source text as a text value, or a plain error.
  virtual Result Resolve(const std::string& path) const = 0;
};

// Reads modules from files at or below a code root. Whether a path stays
// inside the root is decided lexically (after joining and normalising); no
// symbolic link is followed or checked.
class FileImportLocator final : public OVRAImportLocator {
 public:
  explicit FileImportLocator(std::string root) : Root(std::move(root)) {}

  // Errors: "Import path is outside of code root: %v" and
  // "Could not import path %v: %v", both with the requested path; a module
  // larger than parser::kMaxSourceTextBytes is refused with the second.
  Result Resolve(const std::string& path) const override;

  const std::string Root;
};

// Lexical normalisation of a slash-separated path: drops "." and empty
// elements, resolves ".." against the preceding element, keeps a leading "/".
// An empty result is ".".
std::string CleanPath(const std::string& path);

// The path of `target` relative to `base`, both cleaned first, computed
// lexically; an error when one is absolute and the other is not.
Result RelativePath(const std::string& base, const std::string& target);

}  // namespace ovra::util

#endif  // OVRA_UTIL_IMPORT_LOCATOR_H_
