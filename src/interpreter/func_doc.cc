// dumpenv and doc: looking at the program from inside.
#include "interpreter/func_inbuilt.h"
#include "interpreter/func_provider.h"
#include "parser/ast.h"
#include "stdlib/stdlib.h"
#include "value/format.h"

namespace ovra::interpreter {

Result dumpenvFunc::DocString() const {
  return Value::Text("Dumpenv returns the current variable environment as a string.");
}

Result dumpenvFunc::Run(const std::string&, parser::Scope& scope, parser::InstanceState&,
                        std::span<const Value>) const {
  return Value::Text(scope.String());
}

Result docFunc::DocString() const {
  return Value::Text("Doc returns the docstring of a function.");
}

namespace {

// The name written as doc's first argument when that argument is no
// variable (doc(len), doc(math.sin)): the calling identifier's argument list
// holds the argument's own node, whose token is the name and whose first
// child, if any, the member name of a module. Empty when the call has
// another shape.
std::string ArgumentName(const parser::ASTNode* call) {
  if (call == nullptr || call->Children.empty()) return "";
  const parser::ASTNode& args = *call->Children[0];
  if (args.Name != parser::kNodeFuncCall || args.Children.empty()) return "";
  const parser::ASTNode& arg = *args.Children[0];
  if (!arg.Token) return "";
  std::string name = arg.Token->Val;
  if (!arg.Children.empty()) {
    const parser::ASTNode& member = *arg.Children[0];
    name = Format("%v.%v", name, member.Token ? member.Token->Val : std::string());
  }
  return name;
}

}  // namespace

Result docFunc::Run(const std::string&, parser::Scope&, parser::InstanceState& is,
                    std::span<const Value> args) const {
  static const char* const kUsage = "Need a function as parameter";
  if (args.empty()) return NewError(kUsage);
  if (const auto* fn = args[0].As<util::OVRAFunction>()) return fn->DocString();
  if (args[0].IsNull() || args[0].IsText()) {
    // A name given as text ("str.split") is looked up like a bare one.
    std::string name = args[0].IsText() ? args[0].AsText() : ArgumentName(is.astnode);
    if (!name.empty()) {
      if (auto fn = stdlib::GetStdlibFunc(name)) return fn->DocString();
      if (auto fn = LookupInbuildFunc(name)) return fn->DocString();
    }
  }
  return NewError(kUsage);
}

}  // namespace ovra::interpreter
