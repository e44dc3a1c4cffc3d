// Registration of the runtime components, one function per group of node
// names. Each group lives in its own rt_*.cc file and adds its constructors
// to the table with NewComponent<T>; provider.cc calls every function below
// once, in this order, when providerMap is first used. A name registered
// twice keeps the later registration, so the order matters only for
// mistakes: keep every name in exactly one group.
#ifndef OVRA_INTERPRETER_COMPONENTS_H_
#define OVRA_INTERPRETER_COMPONENTS_H_

#include "interpreter/provider.h"

namespace ovra::interpreter {

// "funccall", "compaccess", "params", "kvp", "preset", "as", "except",
// "finally" -> voidRuntime; "EOF" -> invalidRuntime (base_runtime.cc).
void RegisterStructureComponents(ProviderMap& map);
// "string", "number", "list", "map", "true", "false", "null" (rt_value.cc).
void RegisterValueComponents(ProviderMap& map);
// Arithmetic, comparison, logic, text and list operators (rt_operator.cc).
void RegisterOperatorComponents(ProviderMap& map);
// "identifier", ":=" (rt_identifier.cc, rt_assign.cc).
void RegisterIdentifierComponents(ProviderMap& map);
// "statements", "if", "guard", "loop", "break", "continue" (rt_control.cc).
void RegisterControlComponents(ProviderMap& map);
// "function", "return" (rt_function.cc).
void RegisterFunctionComponents(ProviderMap& map);
// "try" (rt_try.cc).
void RegisterTryComponents(ProviderMap& map);
// "import" (rt_import.cc).
void RegisterImportComponents(ProviderMap& map);
// "sink", "kindmatch", "scopematch", "statematch", "priority", "suppresses"
// (rt_sink.cc).
void RegisterSinkComponents(ProviderMap& map);

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_COMPONENTS_H_
