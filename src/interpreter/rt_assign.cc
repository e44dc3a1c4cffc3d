// Assignment: "target := value" and "[a, b] := list".
#include <typeinfo>

#include "interpreter/components.h"
#include "interpreter/identifier.h"
#include "value/format.h"

namespace ovra::interpreter {

namespace {

class assignmentRuntime final : public baseRuntime {
 public:
  using baseRuntime::baseRuntime;

  // Records the receivers: the one identifier on the left, or the
  // identifiers of a list literal on the left.
  Error Validate() override {
    OVRA_RETURN_IF_ERROR(baseRuntime::Validate());
    leftSide_.clear();
    update_ = Update();
    if (node_->Children.size() != 2) {
      return NewRuntimeError(util::ErrVarAccess,
                             "Must have a variable or list of variables on the left side of "
                             "the assignment");
    }
    const parser::ASTNode& left = *node_->Children[0];
    if (auto* id = dynamic_cast<const identifierRuntime*>(left.Runtime.get())) {
      leftSide_.push_back(id);
      update_ = FindUpdate(*id, *node_->Children[1]);
      return nullptr;
    }
    if (left.Name == parser::kNodeList) {
      for (const auto& item : left.Children) {
        auto* id = dynamic_cast<const identifierRuntime*>(item->Runtime.get());
        if (id == nullptr) {
          leftSide_.clear();
          return NewRuntimeError(util::ErrVarAccess,
                                 "Must have a list of variables on the left side of the "
                                 "assignment");
        }
        leftSide_.push_back(id);
      }
      return nullptr;
    }
    return NewRuntimeError(util::ErrVarAccess,
                           "Must have a variable or list of variables on the left side of the "
                           "assignment");
  }

  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override {
    if (update_.op != Update::kNone && UpdateInPlace(vs)) return Value();
    return Assign(vs, is);
  }

 private:
  // Evaluates the right side and stores it through the receivers.
  [[gnu::noinline]] Result Assign(parser::Scope& vs, parser::InstanceState& is) const {
    if (node_->Children.size() != 2) return Value();
    Result r = EvalNode(*node_->Children[1], vs, is);
    if (r.error) return std::move(r.error);
    // One receiver: the value is handed on, not copied.
    if (leftSide_.size() == 1) return leftSide_[0]->Set(vs, is, std::move(r.value));
    return Distribute(vs, is, std::move(r.value));
  }

  // Assigns the items of list `value` to the receivers in order.
  [[gnu::noinline]] Result Distribute(parser::Scope& vs, parser::InstanceState& is,
                                      Value value) const {
    Result r(std::move(value));
    if (!r.value.IsList()) {
      return NewRuntimeError(util::ErrInvalidState,
                             Format("Result is not a list (value is %v)", r.value));
    }
    std::vector<Value> items = r.value.AsList()->Snapshot();
    if (items.size() != leftSide_.size()) {
      return NewRuntimeError(util::ErrInvalidState,
                             Format("Assigned number of variables is different to number of "
                                    "values (%v variables vs %v values)",
                                    leftSide_.size(), items.size()));
    }
    for (size_t i = 0; i < items.size(); ++i) {
      if (Error err = leftSide_[i]->Set(vs, is, items[i])) {
        return NewRuntimeError(util::ErrVarAccess, err->Text());
      }
    }
    return Value();
  }

  // `x := x op e` with op one of + - * / and e a number literal or a plain
  // name: an update of x where it is, with one lookup for the read and the
  // write. kNone for any other assignment.
  struct Update {
    enum Op { kNone, kPlus, kMinus, kTimes, kDiv } op = kNone;
    const scope::VarName* target = nullptr;
    const Value* constant = nullptr;       // e's number, when e is a literal
    const scope::VarName* name = nullptr;  // e's name, when e is a plain name
  };

  static bool IsPlainName(const parser::ASTNode& n) {
    auto* id = dynamic_cast<const identifierRuntime*>(n.Runtime.get());
    return id != nullptr && id->name() != nullptr && n.Children.empty();
  }

  static Update FindUpdate(const identifierRuntime& target, const parser::ASTNode& value) {
    Update u;
    if (target.name() == nullptr || !target.node()->Children.empty()) return u;
    if (value.Children.size() != 2 || !value.Runtime || value.Runtime->Constant() != nullptr) {
      return u;
    }
    const parser::ASTNode& l = *value.Children[0];
    const parser::ASTNode& r = *value.Children[1];
    if (!IsPlainName(l) ||
        static_cast<const identifierRuntime*>(l.Runtime.get())->name() != target.name()) {
      return u;
    }
    const Value* c = r.Runtime ? r.Runtime->Constant() : nullptr;
    if (c != nullptr && c->IsNumber()) {
      u.constant = c;
    } else if (IsPlainName(r)) {
      u.name = static_cast<const identifierRuntime*>(r.Runtime.get())->name();
    } else {
      return u;
    }
    switch (value.Kind) {
      case parser::NodeKind::kPlus:
        u.op = Update::kPlus;
        break;
      case parser::NodeKind::kMinus:
        u.op = Update::kMinus;
        break;
      case parser::NodeKind::kTimes:
        u.op = Update::kTimes;
        break;
      case parser::NodeKind::kDiv:
        u.op = Update::kDiv;
        break;
      default:
        return u;
    }
    u.target = target.name();
    return u;
  }

  // Performs the update of update_ in place when x is a number held where
  // no other thread reaches it and e is a number: reading e changes
  // nothing, so the variable found for the read is the one to write. False,
  // with nothing changed, when the general way must decide (and report).
  bool UpdateInPlace(parser::Scope& vs) const {
    if (typeid(vs) != typeid(scope::varsScope)) return false;
    auto& vars = static_cast<scope::varsScope&>(vs);
    Value* x = vars.FindUnshared(*update_.target);
    if (x == nullptr || !x->IsNumber()) return false;
    double e;
    if (update_.constant != nullptr) {
      e = update_.constant->AsNumber();
    } else {
      Value v;
      if (!vars.Read(*update_.name, &v) || !v.IsNumber()) return false;
      e = v.AsNumber();
    }
    const double a = x->AsNumber();
    double result = 0;
    switch (update_.op) {
      case Update::kPlus:
        result = a + e;
        break;
      case Update::kMinus:
        result = a - e;
        break;
      case Update::kTimes:
        result = a * e;
        break;
      case Update::kDiv:
        result = a / e;
        break;
      case Update::kNone:
        return false;
    }
    *x = Value::Number(result);
    return true;
  }

  std::vector<const identifierRuntime*> leftSide_;
  Update update_;  // written by Validate only  // written by Validate only
};

}  // namespace

void RegisterAssignComponents(ProviderMap& map) { map[":="] = &NewComponent<assignmentRuntime>; }

}  // namespace ovra::interpreter
