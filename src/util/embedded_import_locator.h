// An import locator over files held in memory: the modules of a packed
// program, which travel inside its executable and must never be looked up on
// the disk of the machine it runs on.
#ifndef OVRA_UTIL_EMBEDDED_IMPORT_LOCATOR_H_
#define OVRA_UTIL_EMBEDDED_IMPORT_LOCATOR_H_

#include <map>
#include <string>

#include "util/import_locator.h"

namespace ovra::util {

// Serves imports from a fixed set of files keyed by their path below a code
// root ("main.ovra", "lib/util.ovra"). Import paths are joined and cleaned as
// FileImportLocator does, so a program resolves the same paths, and fails
// with the same texts, packed or not. Immutable after construction, so safe
// from several threads.
class EmbeddedImportLocator final : public OVRAImportLocator {
 public:
  // REQUIRES: every key is a cleaned relative path (CleanPath(key) == key,
  // not ".." and not beginning with "../" or "/").
  explicit EmbeddedImportLocator(std::map<std::string, std::string> files)
      : files_(std::move(files)) {}

  // Errors: "Import path is outside of code root: %v" and
  // "Could not import path %v: %v" (no such file), both with the requested
  // path.
  Result Resolve(const std::string& path) const override;

 private:
  const std::map<std::string, std::string> files_;
};

}  // namespace ovra::util

#endif  // OVRA_UTIL_EMBEDDED_IMPORT_LOCATOR_H_
