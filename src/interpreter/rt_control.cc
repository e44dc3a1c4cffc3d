// Statement lists, conditionals, guards, loops, break and continue.
//
// Non-local exits travel as error values: break is a runtime error of kind
// ErrEndOfIteration, continue one of ErrContinueIteration, each made once per
// statement, when it is validated. Loops absorb the signals that belong to
// them (told by the record's Signal) and pass everything else on.
#include <algorithm>
#include <vector>

#include "common/sortutil/sortutil.h"
#include "interpreter/components.h"
#include "interpreter/func_inbuilt.h"
#include "interpreter/func_provider.h"
#include "interpreter/identifier.h"
#include "interpreter/interrupt.h"
#include "interpreter/out_of_memory.h"
#include "interpreter/step_budget.h"
#include "scope/varsscope.h"
#include "stdlib/stdlib.h"
#include "value/format.h"

namespace ovra::interpreter {

namespace {

// True when `err` is a runtime error of the kind that stands for `signal`.
bool IsSignal(const Error& err, Signal signal) { return SignalOf(err) == signal; }

// What a statement hands on when a part of it did not end normally: the
// error or signal alone, or with a return whose value travels beside, the
// whole result.
Result Unwound(Result&& r) {
  if (r.signal() == Signal::kReturnBeside) return std::move(r);
  return std::move(r.error);
}

// An argument whose evaluation can neither fail nor change anything, and so
// may be skipped: a number, a plain variable read, a sign on a number. (A
// text may embed code, so it is not one.)
bool IsPureArgument(const parser::ASTNode& n) {
  const parser::NodeKind kind = n.Kind;
  if (kind == parser::NodeKind::kNumber || kind == parser::NodeKind::kIdentifier) {
    return n.Children.empty();
  }
  if (kind == parser::NodeKind::kMinus || kind == parser::NodeKind::kPlus) {
    return n.Children.size() == 1 && n.Children[0]->Kind == parser::NodeKind::kNumber &&
           n.Children[0]->Children.empty();
  }
  return false;
}

// The component of a `range(...)` call site whose arguments are all pure,
// or null for any other loop source.
const identifierRuntime* PureRangeCall(const parser::ASTNode& source) {
  if (source.Kind != parser::NodeKind::kIdentifier || !source.Token ||
      source.Token->Val != "range" || source.Children.size() != 1 ||
      source.Children[0]->Kind != parser::NodeKind::kFuncCall) {
    return nullptr;
  }
  for (const auto& arg : source.Children[0]->Children) {
    if (!IsPureArgument(*arg)) return nullptr;
  }
  return dynamic_cast<const identifierRuntime*>(source.Runtime.get());
}

// True when a call of `range` in `vs` runs the inbuilt iterator, as call
// resolution decides it: a variable holding a callable comes first, then the
// standard library, then the inbuilt table.
bool RangeIsInbuilt(parser::Scope& vs) {
  static const scope::VarName* const kRange = scope::Intern("range");
  parser::ScopeValue sv = scope::GetName(vs, *kRange);
  if (sv.error) return false;
  if (sv.value.IsObject() && sv.value.As<util::OVRAFunction>() != nullptr) return false;
  return true;
}

class statementsRuntime final : public baseRuntime {
 public:
  using baseRuntime::baseRuntime;
  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override {
    Value last;
    for (const auto& child : node_->Children) {
      // A statement that runs out of memory fails like any other, so an
      // enclosing `try` can handle it.
      Result r =
          CatchOutOfMemory(erp_->Name, child.get(), [&] { return EvalNode(*child, vs, is); });
      if (r.error) return Unwound(std::move(r));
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

// True when evaluating `n` can neither add a variable to the scope it runs
// in, other than by storing one of the plain names it adds to `*stores`, nor
// let anything see that scope or hang something below it: literals without
// embedded code, variable reads (fields and indexes included), operators,
// list and map literals, return, break and continue, and, when `stores` is
// given, assignments, on such parts. A call, a text that embeds code, a
// nested block, a declaration (function, sink) or an import is not.
bool LeavesScopeUnseen(const parser::ASTNode& n, std::vector<const scope::VarName*>* stores);

// The receiving side of an assignment: a plain name (recorded in `*stores`),
// or a field or index path, which writes into a container and never adds a
// variable.
bool StoresUnseen(const parser::ASTNode& target, std::vector<const scope::VarName*>* stores) {
  if (target.Kind == parser::NodeKind::kList) {
    for (const auto& item : target.Children) {
      if (!StoresUnseen(*item, stores)) return false;
    }
    return true;
  }
  if (target.Kind != parser::NodeKind::kIdentifier) return false;
  if (!target.Children.empty()) return LeavesScopeUnseen(target, stores);
  const auto* id = dynamic_cast<const identifierRuntime*>(target.Runtime.get());
  if (id == nullptr || id->name() == nullptr) return false;
  if (std::find(stores->begin(), stores->end(), id->name()) == stores->end()) {
    stores->push_back(id->name());
  }
  return true;
}

bool LeavesScopeUnseen(const parser::ASTNode& n, std::vector<const scope::VarName*>* stores) {
  switch (n.Kind) {
    case parser::NodeKind::kString:
      // A text that embeds code has no constant value.
      if (n.Runtime == nullptr || n.Runtime->Constant() == nullptr) return false;
      break;
    case parser::NodeKind::kAssign:
      return stores != nullptr && n.Children.size() == 2 && StoresUnseen(*n.Children[0], stores) &&
             LeavesScopeUnseen(*n.Children[1], stores);
    case parser::NodeKind::kNumber:
    case parser::NodeKind::kTrue:
    case parser::NodeKind::kFalse:
    case parser::NodeKind::kNull:
    case parser::NodeKind::kIdentifier:
    case parser::NodeKind::kCompAccess:
    case parser::NodeKind::kList:
    case parser::NodeKind::kMap:
    case parser::NodeKind::kKVP:
    case parser::NodeKind::kGEQ:
    case parser::NodeKind::kLEQ:
    case parser::NodeKind::kNEQ:
    case parser::NodeKind::kEQ:
    case parser::NodeKind::kGT:
    case parser::NodeKind::kLT:
    case parser::NodeKind::kPlus:
    case parser::NodeKind::kMinus:
    case parser::NodeKind::kTimes:
    case parser::NodeKind::kDiv:
    case parser::NodeKind::kDivInt:
    case parser::NodeKind::kModInt:
    case parser::NodeKind::kAnd:
    case parser::NodeKind::kOr:
    case parser::NodeKind::kNot:
    case parser::NodeKind::kLike:
    case parser::NodeKind::kIn:
    case parser::NodeKind::kHasPrefix:
    case parser::NodeKind::kHasSuffix:
    case parser::NodeKind::kNotIn:
    case parser::NodeKind::kStatements:
    case parser::NodeKind::kGuard:
    case parser::NodeKind::kReturn:
    case parser::NodeKind::kBreak:
    case parser::NodeKind::kContinue:
      break;
    default:
      return false;  // a call (funccall) among them
  }
  for (const auto& c : n.Children) {
    if (!LeavesScopeUnseen(*c, stores)) return false;
  }
  return true;
}

// Block components evaluate in a child scope named after their position;
// the name is made once, when the component is created. A block whose
// parts all leave the scope unseen, and whose plain-name stores all find a
// variable already (variables are never removed, so the test at the
// block's start holds for the whole run), runs in the enclosing scope
// instead and only has its name listed there (see varsScope::NoteChild):
// its scope would stay empty, and dumps show it as the empty child it would
// be.
class blockRuntime : public baseRuntime {
 public:
  blockRuntime(OVRARuntimeProvider* erp, parser::ASTNode* node)
      : baseRuntime(erp, node), scopeName_(scope::BlockName(scope::NameFromASTNode(*node))) {}

 protected:
  // Decides whether the block may run without a scope of its own, from the
  // parts of the node from `first` on; with `withStores`, also when it
  // stores plain names (tested on each run by a lookup per name: worth it
  // for a loop, whose passes then read their variables one scope nearer,
  // not for a conditional, which would pay the lookups on every run).
  void DecideScope(size_t first, bool withStores) {
    stores_.clear();
    scopeless_ = true;
    for (size_t i = first; i < node_->Children.size() && scopeless_; ++i) {
      scopeless_ = LeavesScopeUnseen(*node_->Children[i], withStores ? &stores_ : nullptr);
    }
    if (!scopeless_) stores_.clear();
  }

  // The scope the block runs in below `vs`: its own, or, for a block that
  // needs none, `vs` with the block's name listed (the block's own when one
  // was made under the name before). `keep` holds a scope that `vs` does
  // not keep by itself.
  [[gnu::always_inline]] parser::Scope& EnterScope(parser::Scope& vs,
                                                   std::shared_ptr<parser::Scope>& keep) const {
    return scope::EnterBlock(vs, scopeName_,
                             scopeless_ && (stores_.empty() || StoresFindVariables(vs)), keep);
  }

  const std::string& scopeName_;

 private:
  // True when every plain name the block stores names a variable seen
  // from `vs`: the stores then change those, and add nothing.
  [[gnu::noinline]] bool StoresFindVariables(parser::Scope& vs) const {
    for (const scope::VarName* name : stores_) {
      if (!scope::GetName(vs, *name).found) return false;
    }
    return true;
  }

  bool scopeless_ = false;                     // written by Validate only
  std::vector<const scope::VarName*> stores_;  // written by Validate only
};

class ifRuntime final : public blockRuntime {
 public:
  using blockRuntime::blockRuntime;
  Error Validate() override {
    OVRA_RETURN_IF_ERROR(baseRuntime::Validate());
    DecideScope(0, false);
    return nullptr;
  }
  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override {
    std::shared_ptr<parser::Scope> keep;
    parser::Scope& child = EnterScope(vs, keep);
    const auto& kids = node_->Children;
    for (size_t i = 0; i + 1 < kids.size(); i += 2) {
      Result g = EvalNode(*kids[i], child, is);
      if (g.error) return std::move(g.error);
      if (g.value.IsBool() && g.value.AsBool()) return EvalNode(*kids[i + 1], child, is);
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
    if (node_->Children.empty() || node_->Children[0]->Kind != parser::NodeKind::kIn) {
      // A for-in loop always stores its variables; a condition loop may
      // need no scope of its own.
      DecideScope(0, true);
      return nullptr;
    }
    const parser::ASTNode& in = *node_->Children[0];
    if (in.Children.empty()) return nullptr;
    if (in.Children.size() >= 2) rangeSite_ = PureRangeCall(*in.Children[1]);
    const parser::ASTNode& vars = *in.Children[0];
    if (vars.Kind == parser::NodeKind::kIdentifier) {
      if (!vars.Children.empty()) {
        return NewRuntimeError(util::ErrInvalidConstruct,
                               "Must have a simple variable on the left side of the In "
                               "expression");
      }
      leftInVarName_ = {vars.Token ? vars.Token->Val : std::string()};
    } else if (vars.Kind == parser::NodeKind::kList) {
      leftInVarName_.clear();
      for (const auto& item : vars.Children) {
        if (item->Kind != parser::NodeKind::kIdentifier || !item->Children.empty()) {
          return NewRuntimeError(util::ErrInvalidConstruct,
                                 "Must have a list of simple variables on the left side of the "
                                 "In expression");
        }
        leftInVarName_.push_back(item->Token ? item->Token->Val : std::string());
      }
    }
    leftInNames_.clear();
    for (const std::string& name : leftInVarName_) leftInNames_.push_back(scope::PlainName(name));
    return nullptr;
  }

  Result Eval(parser::Scope& vs, parser::InstanceState& outer) const override {
    if (node_->Children.size() < 2) return Value();
    parser::InstanceState is = outer.Fresh();
    std::shared_ptr<parser::Scope> keep;
    parser::Scope& child = EnterScope(vs, keep);
    if (node_->Children[0]->Kind == parser::NodeKind::kIn) return ForIn(child, is);
    return While(vs, child, is);
  }

 private:
  // The condition loop, in `vs` (its block's scope, or the enclosing scope
  // `outer` for a loop that needs none).
  Result While(parser::Scope& outer, parser::Scope& vs, parser::InstanceState& is) const {
    const parser::ASTNode& guard = *node_->Children[0];
    const parser::ASTNode& body = *node_->Children[1];
    for (;;) {
      if (InterruptRequested()) return InterruptedError(erp_->Name, node_, *Own(outer, vs));
      if (!TakeStep()) return StepBudgetError(erp_->Name, node_, *Own(outer, vs));
      Result g = EvalNode(guard, vs, is);
      if (g.error) return std::move(g.error);
      if (!(g.value.IsBool() && g.value.AsBool())) return Value();
      Result r = EvalNode(body, vs, is);
      if (r.error && !IsSignal(r.error, Signal::kContinueIteration)) return Unwound(std::move(r));
    }
  }

  // The loop's own scope, made now if the loop ran without one: an error
  // that stops the loop keeps it as the error's environment.
  std::shared_ptr<parser::Scope> Own(parser::Scope& outer, parser::Scope& vs) const {
    if (&vs != &outer) return vs.shared_from_this();
    return outer.NewChild(scopeName_);
  }

  // Stores loop variable `i`: by its name made once when it is a plain one.
  Error SetVariable(parser::Scope& vs, size_t i, const Value& v) const {
    if (const scope::VarName* name = leftInNames_[i]) return scope::SetName(vs, *name, v);
    return vs.SetValue(leftInVarName_[i], v);
  }

  // The error of a failed binding, as the loop reports it.
  Error BindError(const Error& err) const {
    return NewRuntimeError(util::ErrRuntimeError, err->Text());
  }

  // Binds two loop variables to a map entry's key and value, as Bind binds
  // them to the list [key, value] without making that list.
  Error BindEntry(parser::Scope& vs, const Value& key, const Value& val) const {
    Error err = SetVariable(vs, 0, key);
    if (!err) err = SetVariable(vs, 1, val);
    return err ? BindError(err) : nullptr;
  }

  // Binds the loop variables to one step's value.
  Error Bind(parser::Scope& vs, const Value& v) const {
    Error err;
    if (leftInVarName_.size() == 1) {
      err = SetVariable(vs, 0, v);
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
          err = SetVariable(vs, i, items[i]);
        }
      }
    }
    if (!err) return nullptr;
    return BindError(err);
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
      if (IsSignal(first.error, Signal::kIsIterator)) {
        kind = Kind::kIterator;
      } else if (IsSignal(first.error, Signal::kEndOfIteration)) {
        return Value();
      } else {
        return std::move(first.error);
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

    // A range over pure arguments steps here instead of through a call per
    // step: re-evaluating the arguments could neither fail nor change
    // anything, and range reads them only on its first call. The state the
    // first call stored is taken over, and handed back should a step find
    // `range` bound to another function.
    RangeSteps range;
    if (kind == Kind::kIterator && rangeSite_ != nullptr && first.value.IsNumber() &&
        stdlib::GetStdlibFunc("range") == nullptr &&
        dynamic_cast<const rangeFunc*>(LookupInbuildFunc("range").get()) != nullptr &&
        RangeIsInbuilt(vs)) {
      range.active = range.TakeOver(rangeSite_->instanceID(), is);
    }

    // `for [k, v] in m` binds each entry's key and value as they are.
    const bool entryPairs = kind == Kind::kMap && leftInVarName_.size() == 2;

    size_t next = 0;
    for (;;) {
      if (InterruptRequested()) return InterruptedError(erp_->Name, node_, vs);
      if (!TakeStep()) return StepBudgetError(erp_->Name, node_, vs);
      Value v;
      Error stepErr;
      if (range.active && !RangeIsInbuilt(vs)) range.HandBack(is);
      if (range.active) {
        const double c = range.curr;
        range.curr = c + range.step;
        if (range.Exhausted(c)) return Value();
        if (Error err = Bind(vs, Value::Number(c))) return err;
        Result r = EvalNode(body, vs, is);
        if (r.error && !IsSignal(r.error, Signal::kContinueIteration)) {
          if (IsSignal(r.error, Signal::kEndOfIteration)) return Value();
          return Unwound(std::move(r));
        }
        continue;
      }
      switch (kind) {
        case Kind::kIterator: {
          Result s = EvalNode(source, vs, is);
          v = std::move(s.value);
          stepErr = std::move(s.error);
          if (IsSignal(stepErr, Signal::kIsIterator)) stepErr = nullptr;
          break;
        }
        // An exhausted list, map or single value ends the loop as a break
        // does, without error.
        case Kind::kList:
          if (next >= count || !first.value.AsList()->Get(next, &v)) return Value();
          ++next;
          break;
        case Kind::kMap: {
          if (next >= count) return Value();
          Value val;
          first.value.AsMap()->Get(keys[next], &val);  // a removed key reads null
          if (!entryPairs) {
            v = Value::NewList({keys[next], std::move(val)});
            ++next;
            break;
          }
          if (Error err = BindEntry(vs, keys[next], val)) return err;
          ++next;
          Result r = EvalNode(body, vs, is);
          if (r.error && !IsSignal(r.error, Signal::kContinueIteration)) {
            if (IsSignal(r.error, Signal::kEndOfIteration)) return Value();
            return Unwound(std::move(r));
          }
          continue;
        }
        case Kind::kSingle:
          if (next >= count) return Value();
          v = first.value;
          ++next;
          break;
      }
      Error pending = std::move(stepErr);
      if (!pending) {
        pending = Bind(vs, v);
        if (!pending) {
          Result r = EvalNode(body, vs, is);
          if (r.error && !IsSignal(r.error, Signal::kContinueIteration)) {
            if (IsSignal(r.error, Signal::kEndOfIteration)) return Value();
            return Unwound(std::move(r));
          }
        }
      }
      if (pending) {
        if (IsSignal(pending, Signal::kEndOfIteration)) return Value();
        return pending;
      }
    }
  }

  // The position of a range stepped by the loop itself (see ForIn).
  struct RangeSteps {
    bool active = false;
    double from = 0, to = 0, step = 0, curr = 0;
    std::string currKey;

    // Reads the state range's first call stored under `id`.
    bool TakeOver(const std::string& id, parser::InstanceState& is) {
      const Value* f = Find(is, id + "from");
      const Value* t = Find(is, id + "to");
      const Value* s = Find(is, id + "step");
      currKey = id + "currVal";
      const Value* c = Find(is, currKey);
      if (f == nullptr || t == nullptr || s == nullptr || c == nullptr) return false;
      from = f->AsNumber();
      to = t->AsNumber();
      step = s->AsNumber();
      curr = c->AsNumber();
      return true;
    }
    // Leaves the position to range's own calls from here on.
    void HandBack(parser::InstanceState& is) {
      is.iter[currKey] = Value::Number(curr);
      active = false;
    }
    // The test range applies to the value `c` it is about to return.
    bool Exhausted(double c) const {
      if (to > from) return c > to;
      if (from > to) return c < to;
      return true;
    }
    static const Value* Find(parser::InstanceState& is, const std::string& key) {
      auto it = is.iter.find(key);
      return it == is.iter.end() || !it->second.IsNumber() ? nullptr : &it->second;
    }
  };

  std::vector<std::string> leftInVarName_;          // written by Validate only
  std::vector<const scope::VarName*> leftInNames_;  // PlainName of each; by Validate only
  const identifierRuntime* rangeSite_ = nullptr;    // written by Validate only
};

// "break" and "continue": the runtime error of their kind with empty detail,
// at the statement. A loop meets one on many passes, so the record is made
// once, by Validate, and shared by every evaluation (it is immutable).
template <const ErrorKind& kKind>
class loopSignalRuntime final : public baseRuntime {
 public:
  using baseRuntime::baseRuntime;
  Error Validate() override {
    OVRA_RETURN_IF_ERROR(baseRuntime::Validate());
    signal_ = util::NewDetachedRuntimeError(erp_->Name, kKind, "", *node_);
    return nullptr;
  }
  Result Eval(parser::Scope&, parser::InstanceState&) const override {
    if (!signal_) return NewRuntimeError(kKind, "");  // not validated
    return signal_;
  }

 private:
  Error signal_;  // written by Validate only
};

}  // namespace

void RegisterControlComponents(ProviderMap& map) {
  map["statements"] = &NewComponent<statementsRuntime>;
  map["if"] = &NewComponent<ifRuntime>;
  map["guard"] = &NewComponent<guardRuntime>;
  map["loop"] = &NewComponent<loopRuntime>;
  map["break"] = &NewComponent<loopSignalRuntime<util::ErrEndOfIteration>>;
  map["continue"] = &NewComponent<loopSignalRuntime<util::ErrContinueIteration>>;
}

}  // namespace ovra::interpreter
