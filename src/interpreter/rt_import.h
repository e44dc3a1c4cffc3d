// import "path" as name.
//
// The module's source comes from the provider's import locator. It is
// parsed with the path as source name, validated and run in a fresh root
// scope "GlobalScope" of its own with a fresh instance state, sharing the
// importer's provider (processor, logger, locator). The variables the module
// defines at its top level become one map, bound to the alias in the
// importing scope only after the whole module ran.
#ifndef OVRA_INTERPRETER_RT_IMPORT_H_
#define OVRA_INTERPRETER_RT_IMPORT_H_

#include <string>

#include "util/import_locator.h"
#include "value/error.h"

namespace ovra::interpreter {

// How deeply imports may nest on one thread. A module that imports itself
// (directly or through others) would otherwise parse and run without end;
// real programs nest a handful of modules.
inline constexpr int kMaxImportDepth = 64;

// For a file locator: refuses a path whose file, once symbolic links are
// followed, lies outside the real code root ("Import path is outside of code
// root: <path>"), and a file that is neither a regular file nor a directory
// ("Could not import path <path>: not a regular file"), which could block
// the reader for ever (a named pipe) or never end (a device). The locator's
// own check is lexical; this keeps a link inside the root from exposing
// files elsewhere. Paths that do not exist are left to the locator, which
// reports them.
Error CheckImportFile(const util::FileImportLocator& locator, const std::string& path);

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_RT_IMPORT_H_
