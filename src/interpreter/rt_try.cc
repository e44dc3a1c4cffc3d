// The "try" statement. Its "except", "finally" and "as" children have no
// behaviour of their own: the try component reads them directly.
#include "interpreter/rt_try.h"

#include <string>
#include <string_view>

#include "interpreter/base_runtime.h"
#include "interpreter/components.h"
#include "interpreter/function.h"
#include "parser/ast.h"
#include "scope/varsscope.h"
#include "util/runtime_error.h"

namespace ovra::interpreter {

Value NewErrorObject(const Error& err) {
  Value obj = Value::NewMap();
  Map& m = *obj.AsMap();
  if (const util::RuntimeError* rt = util::AsRuntimeError(err)) {
    m.Set(Value::Text("type"), Value::Text(rt->Type() ? rt->Type()->Text() : std::string()));
    m.Set(Value::Text("error"), Value::Text(rt->Text()));
    m.Set(Value::Text("detail"), Value::Text(rt->Detail()));
    m.Set(Value::Text("pos"), Value::Integer(rt->Pos()));
    m.Set(Value::Text("line"), Value::Integer(rt->Line()));
    m.Set(Value::Text("source"), Value::Text(rt->Source()));
    if (const auto* wd = dynamic_cast<const util::RuntimeErrorWithDetail*>(rt)) {
      m.Set(Value::Text("data"), wd->Data());
    }
  } else {
    m.Set(Value::Text("type"), Value::Text("UnexpectedError"));
    m.Set(Value::Text("error"), Value::Text(err->Text()));
  }
  return obj;
}

namespace {

// "try" statements [except ...] [finally]
//   except [ "type", ... ] [ [as] name ] statements
class tryRuntime final : public baseRuntime {
 public:
  using baseRuntime::baseRuntime;

  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override {
    const auto& kids = node_->Children;
    if (kids.empty()) return Result();

    // The finally scope is made before the try scope, so a new pair of
    // scopes appears in that order in dumps.
    const parser::ASTNode* fin = nullptr;
    std::shared_ptr<parser::Scope> finScope;
    if (kids.size() > 1 && kids.back()->Kind == parser::NodeKind::kFinally) {
      fin = kids.back().get();
      finScope = vs.NewChild(scope::NameFromASTNode(*fin));
    }

    std::shared_ptr<parser::Scope> tryScope = vs.NewChild(scope::NameFromASTNode(*node_));
    // A try block reads a return as an error: one whose value travels
    // beside becomes a carrier here.
    Result r = returnValue::AsCarrier(EvalNode(*kids[0], *tryScope, is));
    Result out;
    if (r.error) {
      Value errObj = NewErrorObject(r.error);
      bool handled = false;
      for (size_t i = 1; i < kids.size() && !handled; ++i) {
        if (kids[i]->Kind != parser::NodeKind::kExcept) continue;
        handled = tryClause(*kids[i], errObj, vs, is);
      }
      out = handled ? Result() : Result(Value(), r.error);
    } else {
      out = std::move(r);
    }

    if (fin != nullptr && !fin->Children.empty()) {
      (void)EvalNode(*fin->Children[0], *finScope, is);  // value and error dropped
    }
    return out;
  }

 private:
  // Runs the clause if it accepts the error; true when it did.
  bool tryClause(const parser::ASTNode& clause, const Value& errObj, parser::Scope& vs,
                 parser::InstanceState& is) const {
    const auto& parts = clause.Children;
    if (parts.empty()) return false;
    const parser::ASTNode& block = *parts.back();

    std::string_view var;
    bool typed = false;
    bool matched = false;
    std::string type;
    {
      Value t;
      errObj.AsMap()->Get(Value::Text("type"), &t);
      type = t.String();
    }
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      const parser::ASTNode& p = *parts[i];
      if (p.Kind == parser::NodeKind::kAs) {
        if (!p.Children.empty() && p.Children[0]->Token) var = p.Children[0]->Token->Val;
        continue;
      }
      if (p.Kind == parser::NodeKind::kIdentifier) {
        if (p.Token) var = p.Token->Val;
        continue;
      }
      // A type text. Texts after a match are not evaluated; a text whose
      // evaluation fails simply does not match.
      typed = true;
      if (matched) continue;
      Result t = EvalNode(p, vs, is);
      if (!t.error && t.value.String() == type) matched = true;
    }
    if (typed && !matched) return false;

    std::shared_ptr<parser::Scope> blockScope = vs.NewChild(scope::NameFromASTNode(clause));
    if (!var.empty()) (void)blockScope->SetValue(var, errObj);
    (void)EvalNode(block, *blockScope, is);  // value and error dropped: the error stays handled
    return true;
  }
};

}  // namespace

void RegisterTryComponents(ProviderMap& map) { map["try"] = &NewComponent<tryRuntime>; }

}  // namespace ovra::interpreter
