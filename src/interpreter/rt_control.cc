// Statement lists, conditionals, guards, loops, break and continue.
//
// Non-local exits travel as error values: break is a runtime error of kind
// ErrEndOfIteration, continue one of ErrContinueIteration. Loops absorb the
// signals that belong to them and pass everything else on.
#include "common/sortutil/sortutil.h"
#include "interpreter/components.h"
#include "interpreter/identifier.h"
#include "interpreter/interrupt.h"
#include "scope/varsscope.h"
#include "value/format.h"

namespace ovra::interpreter {

namespace {

bool IsSignal(const Error& err, const ErrorKind& kind) {
  return err && util::IsRuntimeErrorOfKind(err, kind);
}

class statementsRuntime final : public baseRuntime {
 public:
  using baseRuntime::baseRuntime;
  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override {
    Value last;
    for (const auto& child : node_->Children) {
      Result r = EvalNode(*child, vs, is);
      if (r.error) return r.error;
      last = std::move(r.value);
    }
    return last;
  }
};

// A guard turns its condition's value into a truth value: null and false are
// false, a machine integer is false when 0; everything else is true.
class guardRuntime final : public baseRuntime {
 public:
  using baseRuntime::baseRuntime;
  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override {
    if (node_->Children.empty()) return Value::Bool(false);
    Result r = EvalNode(*node_->Children[0], vs, is);
    const Value& v = r.value;
    bool truth = true;
    if (v.IsNull()) {
      truth = false;
    } else if (v.IsBool()) {
      truth = v.AsBool();
    } else if (v.IsInteger()) {
      truth = v.AsInteger() != 0;
    }
    return Result(Value::Bool(truth), std::move(r.error));
  }
};

// Block components evaluate in a child scope named after their position;
// the name is made once, when the component is created.
class blockRuntime : public baseRuntime {
 public:
  blockRuntime(OVRARuntimeProvider* erp, parser::ASTNode* node)
      : baseRuntime(erp, node), scopeName_(scope::NameFromASTNode(*node)) {}

 protected:
  const std::string scopeName_;
};

class ifRuntime final : public blockRuntime {
 public:
  using blockRuntime::blockRuntime;
  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override {
    std::shared_ptr<parser::Scope> child = vs.NewChild(scopeName_);
    const auto& kids = node_->Children;
    for (size_t i = 0; i + 1 < kids.size(); i += 2) {
      Result g = EvalNode(*kids[i], *child, is);
      if (g.error) return g.error;
      if (g.value.IsBool() && g.value.AsBool()) return EvalNode(*kids[i + 1], *child, is);
    }
    return Value();
  }
};

// Both loop forms. A loop runs with a fresh instance state (so iterator
// functions in its header start over) in its block scope.
class loopRuntime final : public blockRuntime {
 public:
  using blockRuntime::blockRuntime;

  Error Validate() override {
    OVRA_RETURN_IF_ERROR(baseRuntime::Validate());
    if (node_->Children.empty() || node_->Children[0]->Name != parser::kNodeIn) {
      return nullptr;
    }
    const parser::ASTNode& in = *node_->Children[0];
    if (in.Children.empty()) return nullptr;
    const parser::ASTNode& vars = *in.Children[0];
    if (vars.Name == parser::kNodeIdentifier) {
      if (!vars.Children.empty()) {
        return NewRuntimeError(util::ErrInvalidConstruct,
                               "Must have a simple variable on the left side of the In "
                               "expression");
      }
      leftInVarName_ = {vars.Token ? vars.Token->Val : std::string()};
    } else if (vars.Name == parser::kNodeList) {
      leftInVarName_.clear();
      for (const auto& item : vars.Children) {
        if (item->Name != parser::kNodeIdentifier || !item->Children.empty()) {
          return NewRuntimeError(util::ErrInvalidConstruct,
                                 "Must have a list of simple variables on the left side of the "
                                 "In expression");
        }
        leftInVarName_.push_back(item->Token ? item->Token->Val : std::string());
      }
    }
    return nullptr;
  }

  Result Eval(parser::Scope& vs, parser::InstanceState& outer) const override {
    if (node_->Children.size() < 2) return Value();
    std::shared_ptr<parser::Scope> child = vs.NewChild(scopeName_);
    parser::InstanceState is = outer.Fresh();
    if (node_->Children[0]->Name == parser::kNodeIn) return ForIn(*child, is);
    return While(*child, is);
  }

 private:
  Result While(parser::Scope& vs, parser::InstanceState& is) const {
    const parser::ASTNode& guard = *node_->Children[0];
    const parser::ASTNode& body = *node_->Children[1];
    for (;;) {
      if (InterruptRequested()) return InterruptedError(erp_->Name, node_, vs);
      Result g = EvalNode(guard, vs, is);
      if (g.error) return g.error;
      if (!(g.value.IsBool() && g.value.AsBool())) return Value();
      Result r = EvalNode(body, vs, is);
      if (r.error && !IsSignal(r.error, util::ErrContinueIteration)) return r.error;
    }
  }

  // Binds the loop variables to one step's value.
  Error Bind(parser::Scope& vs, const Value& v) const {
    Error err;
    if (leftInVarName_.size() == 1) {
      err = vs.SetValue(leftInVarName_[0], v);
    } else if (!v.IsList()) {
      err = NewError(Format("Result for loop variable is not a list (value is %v)", v));
    } else {
      std::vector<Value> items = v.AsList()->Snapshot();
      if (items.size() != leftInVarName_.size()) {
        err =
            NewError(Format("Assigned number of variables is different to number of values "
                            "(%v variables vs %v values)",
                            leftInVarName_.size(), items.size()));
      } else {
        for (size_t i = 0; i < items.size() && !err; ++i) {
          err = vs.SetValue(leftInVarName_[i], items[i]);
        }
      }
    }
    if (!err) return nullptr;
    return NewRuntimeError(util::ErrRuntimeError, err->Text());
  }

  Result ForIn(parser::Scope& vs, parser::InstanceState& is) const {
    const parser::ASTNode& in = *node_->Children[0];
    const parser::ASTNode& body = *node_->Children[1];
    if (in.Children.size() < 2) return Value();
    const parser::ASTNode& source = *in.Children[1];

    Result first = EvalNode(source, vs, is);
    enum class Kind { kIterator, kList, kMap, kSingle } kind;
    std::vector<Value> keys;
    size_t count = 0;
    if (first.error) {
      if (IsSignal(first.error, util::ErrIsIterator)) {
        kind = Kind::kIterator;
      } else if (IsSignal(first.error, util::ErrEndOfIteration)) {
        return Value();
      } else {
        return first.error;
      }
    } else if (first.value.IsList()) {
      kind = Kind::kList;
      count = first.value.AsList()->Size();
    } else if (first.value.IsMap()) {
      kind = Kind::kMap;
      keys = first.value.AsMap()->Keys();
      common::sortutil::InterfaceStrings(keys);
      count = keys.size();
    } else {
      kind = Kind::kSingle;
      count = 1;
    }

    size_t next = 0;
    for (;;) {
      if (InterruptRequested()) return InterruptedError(erp_->Name, node_, vs);
      Value v;
      Error stepErr;
      switch (kind) {
        case Kind::kIterator: {
          Result s = EvalNode(source, vs, is);
          v = std::move(s.value);
          stepErr = std::move(s.error);
          if (IsSignal(stepErr, util::ErrIsIterator)) stepErr = nullptr;
          break;
        }
        case Kind::kList:
          if (next >= count || !first.value.AsList()->Get(next, &v)) {
            stepErr = NewRuntimeError(util::ErrEndOfIteration, "");
          }
          ++next;
          break;
        case Kind::kMap:
          if (next >= count) {
            stepErr = NewRuntimeError(util::ErrEndOfIteration, "");
          } else {
            Value val;
            first.value.AsMap()->Get(keys[next], &val);  // a removed key reads null
            v = Value::NewList({keys[next], std::move(val)});
          }
          ++next;
          break;
        case Kind::kSingle:
          if (next >= count) {
            stepErr = NewRuntimeError(util::ErrEndOfIteration, "");
          } else {
            v = first.value;
          }
          ++next;
          break;
      }
      Error pending = std::move(stepErr);
      if (!pending) {
        pending = Bind(vs, v);
        if (!pending) {
          Result r = EvalNode(body, vs, is);
          if (r.error && !IsSignal(r.error, util::ErrContinueIteration)) pending = r.error;
        }
      }
      if (pending) {
        if (IsSignal(pending, util::ErrEndOfIteration)) return Value();
        return pending;
      }
    }
  }

  std::vector<std::string> leftInVarName_;  // written by Validate only
};

class breakRuntime final : public baseRuntime {
 public:
  using baseRuntime::baseRuntime;
  Result Eval(parser::Scope&, parser::InstanceState&) const override {
    return NewRuntimeError(util::ErrEndOfIteration, "");
  }
};

class continueRuntime final : public baseRuntime {
 public:
  using baseRuntime::baseRuntime;
  Result Eval(parser::Scope&, parser::InstanceState&) const override {
    return NewRuntimeError(util::ErrContinueIteration, "");
  }
};

}  // namespace

void RegisterControlComponents(ProviderMap& map) {
  map["statements"] = &NewComponent<statementsRuntime>;
  map["if"] = &NewComponent<ifRuntime>;
  map["guard"] = &NewComponent<guardRuntime>;
  map["loop"] = &NewComponent<loopRuntime>;
  map["break"] = &NewComponent<breakRuntime>;
  map["continue"] = &NewComponent<continueRuntime>;
}

}  // namespace ovra::interpreter
