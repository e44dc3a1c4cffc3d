// Assignment: "target := value" and "[a, b] := list".
#include <typeinfo>

#include "interpreter/components.h"
#include "interpreter/identifier.h"
#include "interpreter/number_update.h"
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
    update_ = NumberUpdate();
    single_ = nullptr;
    if (node_->Children.size() != 2) {
      return NewRuntimeError(util::ErrVarAccess,
                             "Must have a variable or list of variables on the left side of "
                             "the assignment");
    }
    const parser::ASTNode& left = *node_->Children[0];
    if (auto* id = dynamic_cast<const identifierRuntime*>(left.Runtime.get())) {
      leftSide_.push_back(id);
      update_ = FindUpdate(*id, *node_->Children[1]);
      single_ = id;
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
      if (leftSide_.size() == 1) single_ = leftSide_[0];
      return nullptr;
    }
    return NewRuntimeError(util::ErrVarAccess,
                           "Must have a variable or list of variables on the left side of the "
                           "assignment");
  }

  // The general assignment is a jump straight on to Assign.
  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override {
    if (update_.op == NumberUpdate::kNone) [[likely]]
      return Assign(vs, is);
    return Update(vs, is);
  }

  // The in-place update this assignment is (op kNone: none).
  const NumberUpdate& update() const { return update_; }

 private:
  // The update in place where it applies, the general assignment otherwise.
  [[gnu::noinline]] Result Update(parser::Scope& vs, parser::InstanceState& is) const {
    if (typeid(vs) == typeid(scope::varsScope) &&
        update_.InPlace(static_cast<scope::varsScope&>(vs))) {
      return Value();
    }
    return Assign(vs, is);
  }

  // Evaluates the right side and stores it through the receivers.
  [[gnu::noinline]] Result Assign(parser::Scope& vs, parser::InstanceState& is) const {
    // A validated assignment has both sides; one with a single receiver
    // is the common case.
    if (single_ == nullptr && node_->Children.size() != 2) return Value();
    Result r = EvalNode(*node_->Children[1], vs, is);
    if (r.error) return std::move(r.error);
    // One receiver: the value is handed on, not copied.
    if (single_ != nullptr) [[likely]]
      return single_->Set(vs, is, std::move(r.value));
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

  static bool IsPlainName(const parser::ASTNode& n) {
    auto* id = dynamic_cast<const identifierRuntime*>(n.Runtime.get());
    return id != nullptr && id->name() != nullptr && n.Children.empty();
  }

  // The in-place update that `target := value` is, or one of kNone.
  static NumberUpdate FindUpdate(const identifierRuntime& target, const parser::ASTNode& value) {
    NumberUpdate u;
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
        u.op = NumberUpdate::kPlus;
        break;
      case parser::NodeKind::kMinus:
        u.op = NumberUpdate::kMinus;
        break;
      case parser::NodeKind::kTimes:
        u.op = NumberUpdate::kTimes;
        break;
      case parser::NodeKind::kDiv:
        u.op = NumberUpdate::kDiv;
        break;
      default:
        return u;
    }
    u.target = target.name();
    return u;
  }

  std::vector<const identifierRuntime*> leftSide_;
  NumberUpdate update_;  // written by Validate only
  // The one receiver, when Validate found exactly one; null otherwise.
  const identifierRuntime* single_ = nullptr;
};

}  // namespace

bool NumberUpdate::InPlace(scope::varsScope& vars) const {
  Value* x = vars.FindUnshared(*target);
  if (x == nullptr || !x->IsNumber()) return false;
  double e;
  if (constant != nullptr) {
    e = constant->AsNumber();
  } else {
    Value v;
    if (!vars.Read(*name, &v) || !v.IsNumber()) return false;
    e = v.AsNumber();
  }
  *x = Value::Number(Apply(op, x->AsNumber(), e));
  return true;
}

const NumberUpdate* NumberUpdateOf(const parser::ASTNode& stmt) {
  const auto* assign = dynamic_cast<const assignmentRuntime*>(stmt.Runtime.get());
  if (assign == nullptr || assign->update().op == NumberUpdate::kNone) return nullptr;
  return &assign->update();
}

void RegisterAssignComponents(ProviderMap& map) { map[":="] = &NewComponent<assignmentRuntime>; }

}  // namespace ovra::interpreter
