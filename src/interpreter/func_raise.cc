// raise: a program's own errors.
//
// A raised error is a RuntimeErrorWithDetail whose kind is made from the
// program's first argument, so `try` can match it by that text. The call
// mechanism passes this record through unchanged, which keeps the raised
// kind, detail and position intact however many calls it leaves.
#include <memory>

#include "interpreter/func_inbuilt.h"
#include "interpreter/provider.h"
#include "util/runtime_error.h"

namespace ovra::interpreter {

// The kind text of a raise without arguments: a readable type for the error
// object and the error text instead of an empty one.
inline constexpr const char* kDefaultRaiseType = "Error";

Result raiseFunc::DocString() const { return Value::Text("Raise returns an error object."); }

Result raiseFunc::Run(const std::string&, parser::Scope& scope, parser::InstanceState& is,
                      std::span<const Value> args) const {
  Error kind = NewError(args.empty() ? std::string(kDefaultRaiseType) : args[0].String());
  std::string detail;
  if (args.size() >= 2 && !args[1].IsNull()) detail = args[1].String();
  Value data = args.size() >= 3 ? args[2] : Value();

  OVRARuntimeProvider* erp = ProviderOf(is);
  Error base = util::NewRuntimeError(erp != nullptr ? erp->Name : std::string(), std::move(kind),
                                     std::move(detail), is.astnode);
  const util::RuntimeError* rt = util::AsRuntimeError(base);
  return Error(std::make_shared<util::RuntimeErrorWithDetail>(*rt, scope.shared_from_this(),
                                                              std::move(data)));
}

}  // namespace ovra::interpreter
