// Standard library bindings: constants and functions of library modules that
// programs name with a dotted name, module first (math.Pi). The table is
// built once on first use and never changes, so lookups need no lock.
#ifndef OVRA_STDLIB_STDLIB_H_
#define OVRA_STDLIB_STDLIB_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/ovra_function.h"
#include "value/value.h"

namespace ovra::stdlib {

// Splits a full name at its first "." into module and name; a name without a
// dot is all module and an empty name.
std::pair<std::string_view, std::string_view> splitModuleAndName(std::string_view fullName);

// The constant bound to a full name such as "math.Pi"; false when there is
// none (also for an empty name part).
bool GetStdlibConst(std::string_view fullName, Value* out);

// The library function bound to a full name; null when there is none.
std::shared_ptr<const util::OVRAFunction> GetStdlibFunc(std::string_view fullName);

// The table itself: "<module>-synopsis" (text), "<module>-const" (map of
// constants), "<module>-func" (map of callables), "<module>-func-doc" (map of
// texts).
const Map& StdlibTable();

// The names of the packages in the table, sorted.
std::vector<std::string> PackageNames();

}  // namespace ovra::stdlib

#endif  // OVRA_STDLIB_STDLIB_H_
