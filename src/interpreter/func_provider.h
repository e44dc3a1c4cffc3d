// The table of inbuilt functions ("range", "len", "new", ...). Call
// resolution consults it after a function-valued variable and the standard
// library (see rt_identifier.cc).
#ifndef OVRA_INTERPRETER_FUNC_PROVIDER_H_
#define OVRA_INTERPRETER_FUNC_PROVIDER_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "util/ovra_function.h"

namespace ovra::interpreter {

using InbuildFuncTable =
    std::map<std::string, std::shared_ptr<const util::OVRAFunction>, std::less<>>;

// The process-wide table, built on first use (thread-safe), read-only after.
const InbuildFuncTable& InbuildFuncMap();

// The inbuilt function of that name, or null.
std::shared_ptr<const util::OVRAFunction> LookupInbuildFunc(std::string_view name);

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_FUNC_PROVIDER_H_
