// Assignment: "target := value" and "[a, b] := list".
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
    if (node_->Children.size() != 2) {
      return NewRuntimeError(util::ErrVarAccess,
                             "Must have a variable or list of variables on the left side of "
                             "the assignment");
    }
    const parser::ASTNode& left = *node_->Children[0];
    if (auto* id = dynamic_cast<const identifierRuntime*>(left.Runtime.get())) {
      leftSide_.push_back(id);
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
    if (node_->Children.size() != 2) return Value();
    Result r = EvalNode(*node_->Children[1], vs, is);
    if (r.error) return std::move(r.error);
    // One receiver: the value is handed on, not copied.
    if (leftSide_.size() == 1) return leftSide_[0]->Set(vs, is, std::move(r.value));
    return Distribute(vs, is, std::move(r.value));
  }

 private:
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

  std::vector<const identifierRuntime*> leftSide_;  // written by Validate only
};

}  // namespace

void RegisterAssignComponents(ProviderMap& map) { map[":="] = &NewComponent<assignmentRuntime>; }

}  // namespace ovra::interpreter
