// Statement lists, conditionals, guards, loops, break and continue.
//
// Non-local exits travel as error values: break is a runtime error of kind
// ErrEndOfIteration, continue one of ErrContinueIteration, each made once per
// statement, when it is validated. Loops absorb the signals that belong to
// them (told by the record's Signal) and pass everything else on.
#include <algorithm>
#include <array>
#include <typeinfo>
#include <vector>

#include "common/sortutil/sortutil.h"
#include "interpreter/components.h"
#include "interpreter/func_inbuilt.h"
#include "interpreter/func_provider.h"
#include "interpreter/identifier.h"
#include "interpreter/interrupt.h"
#include "interpreter/operand.h"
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
[[gnu::always_inline]] inline Result Unwound(Result&& r) {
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

// A loop condition that compares two pure operands (`i < n`, `k != 0`).
// When both are numbers the loop compares them itself; otherwise it
// evaluates the comparison as usual, which reads the operands again and so
// sees the same values.
struct NumberComparison {
  parser::NodeKind kind = parser::NodeKind::kOther;  // kOther: not such a condition
  const parser::ASTNode* left = nullptr;
  const parser::ASTNode* right = nullptr;
  const Value* rightConst = nullptr;  // the right operand's constant, if it has one
  // The operands as they may be read in place (see operand.h).
  QuickOperand quickLeft;
  QuickOperand quickRight;

  static NumberComparison Of(const parser::ASTNode& cond) {
    NumberComparison c;
    switch (cond.Kind) {
      case parser::NodeKind::kLT:
      case parser::NodeKind::kLEQ:
      case parser::NodeKind::kGT:
      case parser::NodeKind::kGEQ:
      case parser::NodeKind::kEQ:
      case parser::NodeKind::kNEQ:
        break;
      default:
        return c;
    }
    if (cond.Children.size() != 2 || !IsPureArgument(*cond.Children[0]) ||
        !IsPureArgument(*cond.Children[1])) {
      return c;
    }
    c.kind = cond.Kind;
    c.left = cond.Children[0].get();
    c.right = cond.Children[1].get();
    if (c.right->Runtime) c.rightConst = c.right->Runtime->Constant();
    c.quickLeft = QuickOperand::Of(*c.left);
    c.quickRight = QuickOperand::Of(*c.right);
    return c;
  }

  // The truth of the condition when both operands are numbers; -1 when
  // they are not (or one fails), for the caller to evaluate the condition.
  [[gnu::always_inline]] int Test(parser::Scope& vs, parser::InstanceState& is) const {
    double a, b;
    if (!quickLeft.Number(vs, &a) || !quickRight.Number(vs, &b)) [[unlikely]] {
      if (!Evaluated(vs, is, &a, &b)) return -1;
    }
    switch (kind) {
      case parser::NodeKind::kLT:
        return a < b;
      case parser::NodeKind::kLEQ:
        return a <= b;
      case parser::NodeKind::kGT:
        return a > b;
      case parser::NodeKind::kGEQ:
        return a >= b;
      case parser::NodeKind::kEQ:
        return a == b;
      default:
        return a != b;
    }
  }

 private:
  // Both operands evaluated, when they are not at hand in place; false
  // when one fails or is not a number.
  [[gnu::noinline]] bool Evaluated(parser::Scope& vs, parser::InstanceState& is, double* a,
                                   double* b) const {
    Result l = EvalNode(*left, vs, is);
    if (l.error || !l.value.IsNumber()) return false;
    if (rightConst != nullptr) {
      if (!rightConst->IsNumber()) return false;
      *b = rightConst->AsNumber();
    } else {
      Result r = EvalNode(*right, vs, is);
      if (r.error || !r.value.IsNumber()) return false;
      *b = r.value.AsNumber();
    }
    *a = l.value.AsNumber();
    return true;
  }
};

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

// Evaluates one statement of a statement list. A statement that runs out of
// memory fails like any other, so an enclosing `try` can handle it; one that
// does not end normally hands on its error or signal (see Unwound).
Result EvalStatement(const std::string& source, const parser::ASTNode& stmt, parser::Scope& vs,
                     parser::InstanceState& is) {
  Result r = CatchOutOfMemory(source, &stmt, [&] { return EvalNode(stmt, vs, is); });
  if (r.error) return Unwound(std::move(r));
  return r;
}

class statementsRuntime final : public baseRuntime {
 public:
  using baseRuntime::baseRuntime;
  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override {
    const auto& kids = node_->Children;
    if (kids.size() == 1) {
      // One statement: its result is the list's, no value to carry.
      const parser::ASTNode& only = *kids[0];
      Result r = CatchOutOfMemory(erp_->Name, &only, [&] { return EvalNode(only, vs, is); });
      if (r.error) return Unwound(std::move(r));
      return r;
    }
    Value last;
    for (const auto& child : kids) {
      // See EvalStatement.
      Result r =
          CatchOutOfMemory(erp_->Name, child.get(), [&] { return EvalNode(*child, vs, is); });
      if (r.error) return Unwound(std::move(r));
      last = std::move(r.value);
    }
    return last;
  }
};

// The truth of a guard's value: null and false are false, a machine integer
// is false when 0; everything else is true.
bool Truth(const Value& v) {
  if (v.IsBool()) return v.AsBool();
  if (v.IsNull()) return false;
  if (v.IsInteger()) return v.AsInteger() != 0;
  return true;
}

// A guard turns its condition's value into a truth value (see Truth).
class guardRuntime final : public baseRuntime {
 public:
  using baseRuntime::baseRuntime;
  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override {
    if (node_->Children.empty()) return Value::Bool(false);
    Result r = EvalNode(*node_->Children[0], vs, is);
    return Result(Value::Bool(Truth(r.value)), std::move(r.error));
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
      // A call (funccall) among them.
      if (!parser::IsArithmeticOrLogic(n.Kind)) return false;
      break;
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

// A conditional tests each guard whose condition compares two pure operands
// itself (see NumberComparison), as the guard would test it, and takes the
// truth of any other guard's condition itself (see Truth); such a
// comparison of operands that are not both numbers, and guards of another
// component, run as usual. A block of one statement runs that statement as
// its statement list would, without the list.
class ifRuntime final : public blockRuntime {
 public:
  using blockRuntime::blockRuntime;
  Error Validate() override {
    OVRA_RETURN_IF_ERROR(baseRuntime::Validate());
    DecideScope(0, false);
    branches_.clear();
    const auto& kids = node_->Children;
    for (size_t i = 0; i + 1 < kids.size(); i += 2) {
      const parser::ASTNode& guard = *kids[i];
      const parser::ASTNode& block = *kids[i + 1];
      Branch b;
      if (guard.Kind == parser::NodeKind::kGuard && guard.Children.size() == 1 &&
          dynamic_cast<const guardRuntime*>(guard.Runtime.get()) != nullptr) {
        b.comparison = NumberComparison::Of(*guard.Children[0]);
        b.condition = guard.Children[0].get();
      }
      if (block.Kind == parser::NodeKind::kStatements && block.Children.size() == 1 &&
          dynamic_cast<const statementsRuntime*>(block.Runtime.get()) != nullptr) {
        b.only = block.Children[0].get();
      }
      branches_.push_back(b);
    }
    return nullptr;
  }
  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override {
    std::shared_ptr<parser::Scope> keep;
    parser::Scope& child = EnterScope(vs, keep);
    const auto& kids = node_->Children;
    // Without validation (or for a tree changed since), every guard and
    // block runs through its component.
    if (branches_.size() != kids.size() / 2) [[unlikely]]
      return Unprepared(child, is);
    for (const Branch& b : branches_) {
      const int compared =
          b.comparison.kind != parser::NodeKind::kOther ? b.comparison.Test(child, is) : -1;
      if (compared == 0) continue;
      if (compared < 0) {
        if (b.condition == nullptr) [[unlikely]] {
          const parser::ASTNode& guard = *kids[2 * static_cast<size_t>(&b - branches_.data())];
          Result g = EvalNode(guard, child, is);
          if (g.error) return std::move(g.error);
          if (!g.value.IsBool() || !g.value.AsBool()) continue;
        } else {
          Result g = EvalNode(*b.condition, child, is);
          if (g.error) return std::move(g.error);
          if (!Truth(g.value)) continue;
        }
      }
      if (b.only != nullptr) [[likely]]
        return EvalStatement(erp_->Name, *b.only, child, is);
      return EvalNode(*kids[2 * static_cast<size_t>(&b - branches_.data()) + 1], child, is);
    }
    return Value();
  }

 private:
  // The parts of one guard and block pair, as far as Validate found them.
  struct Branch {
    // The comparison the guard's condition is (kind kOther: none).
    NumberComparison comparison;
    // The guard's condition, when the guard is a guardRuntime; null
    // otherwise.
    const parser::ASTNode* condition = nullptr;
    // The block's one statement, when the block is a statement list of
    // one; null otherwise.
    const parser::ASTNode* only = nullptr;
  };

  [[gnu::noinline]] Result Unprepared(parser::Scope& child, parser::InstanceState& is) const {
    const auto& kids = node_->Children;
    for (size_t i = 0; i + 1 < kids.size(); i += 2) {
      Result g = EvalNode(*kids[i], child, is);
      if (g.error) return std::move(g.error);
      if (g.value.IsBool() && g.value.AsBool()) return EvalNode(*kids[i + 1], child, is);
    }
    return Value();
  }

  // One per guard and block pair; written by Validate only.
  std::vector<Branch> branches_;
};

// Both loop forms. A loop runs with a fresh instance state (so iterator
// functions in its header start over) in its block scope.
//
// What does not change from one pass to the next is decided once: which
// node a pass evaluates (the body's one statement, without the list around
// it), the condition under the guard, whether a range is stepped here, and,
// after the first pass has stored them, where the loop variables sit in the
// loop's scope.
class loopRuntime final : public blockRuntime {
 public:
  using blockRuntime::blockRuntime;

  Error Validate() override {
    OVRA_RETURN_IF_ERROR(baseRuntime::Validate());
    if (node_->Children.size() >= 2) {
      const parser::ASTNode& body = *node_->Children[1];
      bodyStatement_ = nullptr;
      if (body.Kind == parser::NodeKind::kStatements && body.Children.size() == 1 &&
          dynamic_cast<const statementsRuntime*>(body.Runtime.get()) != nullptr) {
        bodyStatement_ = body.Children[0].get();
      }
      const parser::ASTNode& head = *node_->Children[0];
      condition_ = nullptr;
      comparison_ = NumberComparison();
      if (head.Kind == parser::NodeKind::kGuard && head.Children.size() == 1 &&
          dynamic_cast<const guardRuntime*>(head.Runtime.get()) != nullptr) {
        condition_ = head.Children[0].get();
        comparison_ = NumberComparison::Of(*condition_);
      }
    }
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
  // One evaluation of the body.
  Result Pass(parser::Scope& vs, parser::InstanceState& is) const {
    if (bodyStatement_ != nullptr) return EvalStatement(erp_->Name, *bodyStatement_, vs, is);
    return EvalNode(*node_->Children[1], vs, is);
  }

  // Whether a pass that gave `r` ends a for-in loop: continue does not.
  static bool Ends(const Result& r) {
    return r.error && !IsSignal(r.error, Signal::kContinueIteration);
  }
  // What a for-in loop that a pass ended returns: nothing after a break,
  // the pass's error or signal otherwise.
  static Result Ending(Result&& r) {
    if (IsSignal(r.error, Signal::kEndOfIteration)) return Value();
    return Unwound(std::move(r));
  }

  // The condition loop, in `vs` (its block's scope, or the enclosing scope
  // `outer` for a loop that needs none).
  Result While(parser::Scope& outer, parser::Scope& vs, parser::InstanceState& is) const {
    const parser::ASTNode& guard = *node_->Children[0];
    for (;;) {
      if (InterruptRequested()) return InterruptedError(erp_->Name, node_, *Own(outer, vs));
      if (!TakeStep()) return StepBudgetError(erp_->Name, node_, *Own(outer, vs));
      // The guard's condition tested here, as the guard would test it.
      const int compared =
          comparison_.kind != parser::NodeKind::kOther ? comparison_.Test(vs, is) : -1;
      if (compared >= 0) [[likely]] {
        if (compared == 0) return Value();
      } else if (condition_ != nullptr) {
        Result g = EvalNode(*condition_, vs, is);
        if (g.error) return std::move(g.error);
        if (!Truth(g.value)) return Value();
      } else {
        Result g = EvalNode(guard, vs, is);
        if (g.error) return std::move(g.error);
        if (!(g.value.IsBool() && g.value.AsBool())) return Value();
      }
      Result r = Pass(vs, is);
      if (r.error && !IsSignal(r.error, Signal::kContinueIteration)) return Unwound(std::move(r));
    }
  }

  // The loop's own scope, made now if the loop ran without one: an error
  // that stops the loop keeps it as the error's environment.
  std::shared_ptr<parser::Scope> Own(parser::Scope& outer, parser::Scope& vs) const {
    if (&vs != &outer) return vs.shared_from_this();
    return outer.NewChild(scopeName_);
  }

  // The loop variables of one execution of the loop. A plain name is stored
  // through the scope's SetName on the first pass; when that left it in the
  // loop's own scope, later passes store at its position there, which is
  // what SetName would find first.
  class Binder {
   public:
    Binder(const loopRuntime& loop, parser::Scope& vs)
        : loop_(loop),
          vs_(vs),
          vars_(typeid(vs) == typeid(scope::varsScope) ? static_cast<scope::varsScope*>(&vs)
                                                       : nullptr),
          single_(loop.leftInNames_.size() == 1) {
      slots_.fill(kUnknown);
    }

    // Binds the one loop variable to `v` (taking it) where an earlier pass
    // found the variable; false, leaving `v`, when there are several or the
    // place is not known.
    [[gnu::always_inline]] bool StoreWhole(Value& v) {
      return single_ && slots_[0] >= 0 &&
             vars_->SetAtSlot(slots_[0], *loop_.leftInNames_[0], std::move(v));
    }

    // Stores loop variable `i`.
    Error Set(size_t i, Value&& v) {
      const scope::VarName* name = loop_.leftInNames_[i];
      if (name == nullptr) return vs_.SetValue(loop_.leftInVarName_[i], std::move(v));
      if (vars_ == nullptr || i >= kSlots) return scope::SetName(vs_, *name, std::move(v));
      int32_t& slot = slots_[i];
      if (slot >= 0 && vars_->SetAtSlot(slot, *name, std::move(v))) return nullptr;
      // SetAtSlot moves `v` only when it stores it.
      Error err = vars_->SetName(*name, std::move(v));  // NOLINT(bugprone-use-after-move)
      if (!err && slot == kUnknown) slot = vars_->LocalSlot(*name);
      return err;
    }

   private:
    static constexpr size_t kSlots = 4;
    static constexpr int32_t kUnknown = -2;  // not stored yet; -1: not in this scope

    const loopRuntime& loop_;
    parser::Scope& vs_;
    scope::varsScope* const vars_;
    const bool single_;  // one name: it takes each step's value whole
    std::array<int32_t, kSlots> slots_;
  };

  // The error of a failed binding, as the loop reports it.
  Error BindError(const Error& err) const {
    return NewRuntimeError(util::ErrRuntimeError, err->Text());
  }

  // Binds two loop variables to a map entry's key and value, as Bind binds
  // them to the list [key, value] without making that list.
  Error BindEntry(Binder& binder, Value key, Value val) const {
    Error err = binder.Set(0, std::move(key));
    if (!err) err = binder.Set(1, std::move(val));
    return err ? BindError(err) : nullptr;
  }

  // Binds the loop variables to one step's value.
  [[gnu::always_inline]] Error Bind(Binder& binder, Value&& v) const {
    if (binder.StoreWhole(v)) [[likely]]
      return nullptr;
    return BindAny(binder, std::move(v));
  }

  [[gnu::noinline]] Error BindAny(Binder& binder, Value&& v) const {
    Error err;
    if (leftInVarName_.size() == 1) {
      err = binder.Set(0, std::move(v));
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
          err = binder.Set(i, std::move(items[i]));
        }
      }
    }
    if (!err) return nullptr;
    return BindError(err);
  }

  Result ForIn(parser::Scope& vs, parser::InstanceState& is) const {
    const parser::ASTNode& in = *node_->Children[0];
    if (in.Children.size() < 2) return Value();
    const parser::ASTNode& source = *in.Children[1];

    Result first = EvalNode(source, vs, is);
    if (first.error) {
      if (IsSignal(first.error, Signal::kIsIterator)) return Iterate(vs, is, std::move(first));
      if (IsSignal(first.error, Signal::kEndOfIteration)) return Value();
      return std::move(first.error);
    }
    Binder binder(*this, vs);
    if (first.value.IsList()) return OverList(vs, is, binder, *first.value.AsList());
    if (first.value.IsMap()) return OverMap(vs, is, binder, *first.value.AsMap());
    // Any other value is the one value of the loop; the pass that finds it
    // taken is a pass like those of a list.
    for (bool taken = false;; taken = true) {
      if (InterruptRequested()) return InterruptedError(erp_->Name, node_, vs);
      if (!TakeStep()) return StepBudgetError(erp_->Name, node_, vs);
      if (taken) return Value();
      if (Error err = Bind(binder, std::move(first.value))) return err;
      Result r = Pass(vs, is);
      if (Ends(r)) [[unlikely]]
        return Ending(std::move(r));
    }
  }

  // The elements by index from 0; the count is fixed when the loop starts,
  // each element is read when it is reached.
  Result OverList(parser::Scope& vs, parser::InstanceState& is, Binder& binder,
                  const List& list) const {
    const size_t count = list.Size();
    for (size_t next = 0;; ++next) {
      if (InterruptRequested()) return InterruptedError(erp_->Name, node_, vs);
      if (!TakeStep()) return StepBudgetError(erp_->Name, node_, vs);
      Value v;
      if (next >= count || !list.Get(next, &v)) return Value();
      if (Error err = Bind(binder, std::move(v))) return err;
      Result r = Pass(vs, is);
      if (Ends(r)) [[unlikely]]
        return Ending(std::move(r));
    }
  }

  // The keys present now, in the order of their text forms; each value read
  // when its step is taken (a key removed meanwhile reads null).
  Result OverMap(parser::Scope& vs, parser::InstanceState& is, Binder& binder,
                 const Map& map) const {
    std::vector<Value> keys = map.Keys();
    common::sortutil::InterfaceStrings(keys);
    // `for [k, v] in m` binds each entry's key and value as they are.
    const bool entryPairs = leftInVarName_.size() == 2;
    for (size_t next = 0;; ++next) {
      if (InterruptRequested()) return InterruptedError(erp_->Name, node_, vs);
      if (!TakeStep()) return StepBudgetError(erp_->Name, node_, vs);
      if (next >= keys.size()) return Value();
      Value val;
      map.Get(keys[next], &val);
      Error err = entryPairs ? BindEntry(binder, keys[next], std::move(val))
                             : Bind(binder, Value::NewList({keys[next], std::move(val)}));
      if (err) return err;
      Result r = Pass(vs, is);
      if (Ends(r)) [[unlikely]]
        return Ending(std::move(r));
    }
  }

  // An iterator function in the header: called again for every step, in the
  // loop's scope with the loop's instance state.
  Result Iterate(parser::Scope& vs, parser::InstanceState& is, Result first) const {
    const parser::ASTNode& source = *node_->Children[0]->Children[1];
    Binder binder(*this, vs);
    // A range over pure arguments steps here instead of through a call per
    // step: re-evaluating the arguments could neither fail nor change
    // anything, and range reads them only on its first call. The state the
    // first call stored is taken over, and handed back should a step find
    // `range` bound to another function.
    if (rangeSite_ != nullptr && first.value.IsNumber() && RangeIsInbuiltFunction()) {
      RangeSteps range;
      RangeWatch watch(vs);
      if (watch.Inbuilt(vs) && range.TakeOver(rangeSite_->instanceID(), is)) {
        for (;;) {
          if (InterruptRequested()) return InterruptedError(erp_->Name, node_, vs);
          if (!TakeStep()) return StepBudgetError(erp_->Name, node_, vs);
          if (!watch.Inbuilt(vs)) {
            range.HandBack(is);
            // This pass's interrupt check and step are taken.
            return CallSteps(vs, is, binder, source, /*stepTaken=*/true);
          }
          const double c = range.curr;
          range.curr = c + range.step;
          if (range.Exhausted(c)) return Value();
          if (Error err = Bind(binder, Value::Number(c))) return err;
          Result r = Pass(vs, is);
          if (Ends(r)) [[unlikely]]
            return Ending(std::move(r));
        }
      }
    }
    return CallSteps(vs, is, binder, source, /*stepTaken=*/false);
  }

  // Steps an iterator by evaluating the header again. With `stepTaken`, the
  // first pass's interrupt check and step were taken by the caller.
  Result CallSteps(parser::Scope& vs, parser::InstanceState& is, Binder& binder,
                   const parser::ASTNode& source, bool stepTaken) const {
    for (;;) {
      if (!stepTaken) {
        if (InterruptRequested()) return InterruptedError(erp_->Name, node_, vs);
        if (!TakeStep()) return StepBudgetError(erp_->Name, node_, vs);
      }
      stepTaken = false;
      Result s = EvalNode(source, vs, is);
      Error pending = std::move(s.error);
      if (IsSignal(pending, Signal::kIsIterator)) pending = nullptr;
      if (!pending) {
        pending = Bind(binder, std::move(s.value));
        if (!pending) {
          Result r = Pass(vs, is);
          if (Ends(r)) [[unlikely]]
            return Ending(std::move(r));
        }
      }
      if (pending) {
        if (IsSignal(pending, Signal::kEndOfIteration)) return Value();
        return pending;
      }
    }
  }

  // True when `range` names the inbuilt range iterator wherever no variable
  // shadows it: the standard library has no function of that name.
  static bool RangeIsInbuiltFunction() {
    return stdlib::GetStdlibFunc("range") == nullptr &&
           dynamic_cast<const rangeFunc*>(LookupInbuildFunc("range").get()) != nullptr;
  }

  // Whether a call of `range` in the loop's scope still runs the inbuilt
  // iterator, asked before every step. While no scope has ever stored a
  // variable named `range` (and the chain holds only varsScopes), none can
  // shadow it and the answer is one load; otherwise the name is looked up.
  class RangeWatch {
   public:
    explicit RangeWatch(parser::Scope& vs)
        : vars_(typeid(vs) == typeid(scope::varsScope) ? static_cast<scope::varsScope*>(&vs)
                                                       : nullptr),
          name_(Name()) {}
    bool Inbuilt(parser::Scope& vs) {
      const void* sole;
      if (vars_ != nullptr && name_->HeldBy(&sole) == scope::VarName::Holders::kNone &&
          vars_->OwnChain()) [[likely]]
        return true;
      return LookedUp(vs);
    }

   private:
    [[gnu::noinline]] bool LookedUp(parser::Scope& vs) {
      vars_ = nullptr;  // a name once stored stays stored: look it up from now on
      return RangeIsInbuilt(vs);
    }
    static const scope::VarName* Name() {
      static const scope::VarName* const kRange = scope::Intern("range");
      return kRange;
    }
    scope::varsScope* vars_;
    const scope::VarName* const name_;
  };

  // The position of a range stepped by the loop itself (see Iterate).
  struct RangeSteps {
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
    void HandBack(parser::InstanceState& is) { is.iter[currKey] = Value::Number(curr); }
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
  const parser::ASTNode* bodyStatement_ = nullptr;  // the body's one statement; by Validate
  const parser::ASTNode* condition_ = nullptr;      // the guard's condition; by Validate
  NumberComparison comparison_;                     // what it compares; by Validate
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
