// Statement lists, conditionals, guards, loops, break and continue.
//
// Non-local exits travel as error values: break is a runtime error of kind
// ErrEndOfIteration, continue one of ErrContinueIteration, each made once per
// statement, when it is validated. Loops absorb the signals that belong to
// them (told by the record's Signal) and pass everything else on.
#include <algorithm>
#include <array>
#include <new>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "common/sortutil/sortutil.h"
#include "interpreter/call_checks.h"
#include "interpreter/components.h"
#include "interpreter/func_inbuilt.h"
#include "interpreter/func_provider.h"
#include "interpreter/identifier.h"
#include "interpreter/interrupt.h"
#include "interpreter/number_update.h"
#include "interpreter/operand.h"
#include "interpreter/out_of_memory.h"
#include "interpreter/rt_return.h"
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
  // The right operand is a number constant (i < 10), rightValue.
  bool rightNumber = false;
  double rightValue = 0;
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
    if (c.rightConst != nullptr && c.rightConst->IsNumber()) {
      c.rightNumber = true;
      c.rightValue = c.rightConst->AsNumber();
    }
    c.quickLeft = QuickOperand::Of(*c.left);
    c.quickRight = QuickOperand::Of(*c.right);
    return c;
  }

  // The truth of the condition when both operands are numbers; -1 when
  // they are not (or one fails), for the caller to evaluate the condition.
  template <class S>
  [[gnu::always_inline]] int Test(S& vs, parser::InstanceState& is) const {
    double a, b;
    if (rightNumber) [[likely]] {
      b = rightValue;
      if (!quickLeft.Number(vs, &a)) [[unlikely]] {
        if (!Evaluated(vs, is, &a, &b)) return -1;
      }
    } else if (!quickLeft.Number(vs, &a) || !quickRight.Number(vs, &b)) [[unlikely]] {
      if (!Evaluated(vs, is, &a, &b)) return -1;
    }
    return Compare(a, b);
  }

  // The condition's truth for the numbers `a` and `b`.
  bool Compare(double a, double b) const {
    // The most common one first, without the switch's jump.
    if (kind == parser::NodeKind::kLT) [[likely]]
      return a < b;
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

[[gnu::noinline]] void DropValue(Result& r) { r.value = Value(); }

// What a statement hands on in `r` when it did not end normally: the error
// or signal alone, or with a return whose value travels beside, the whole
// result (see Unwound). In place: the result stays where it was made.
[[gnu::always_inline]] inline void UnwindInPlace(Result& r) {
  if (r.error->signal() != Signal::kReturnBeside) [[unlikely]]
    DropValue(r);
}

class ifRuntime;

// A statement as the components that run statements (statement lists,
// conditionals) run it, decided when they are validated: through its
// component, or, for the components that run on every function call, with
// that component's evaluation inline.
struct Statement {
  enum Kind : uint8_t {
    kAny,        // through EvalNode's other way (see EvalOther)
    kComponent,  // through its component's Eval
    kReturn,     // returnRuntime::Run
    kIf,         // ifRuntime::Run, where the runner inlines it; else as kComponent
  };
  const parser::ASTNode* node = nullptr;
  const parser::Runtime* rt = nullptr;  // the node's component, except for kAny
  Kind kind = kAny;

  // REQUIRES: `n` validated.
  static Statement Of(const parser::ASTNode& n);
};

// Evaluates the statement `s` once the stack is found to have room: a
// return inline, a conditional inline when `If` is its component's class
// (void: through its Eval). A statement that runs out of memory fails like
// any other, so an enclosing `try` can handle it.
template <class If>
[[gnu::always_inline]] inline Result RunStatement(const std::string& source, const Statement& s,
                                                  parser::Scope& vs, parser::InstanceState& is) {
  // As CatchOutOfMemory, written out so that it stays inline.
  try {
    if (s.kind != Statement::kAny && !StackMayBeExhausted()) [[likely]] {
      if (s.kind == Statement::kReturn) return static_cast<const returnRuntime*>(s.rt)->Run(vs, is);
      if constexpr (!std::is_void_v<If>) {
        if (s.kind == Statement::kIf) return static_cast<const If*>(s.rt)->Run(vs, is);
      }
      return s.rt->Eval(vs, is);
    }
    return EvalOther(*s.node, vs, is);
  } catch (const std::bad_alloc&) {
    return OutOfMemoryError(source, s.node, MemoryFailure::kAllocation);
  } catch (const std::length_error&) {
    return OutOfMemoryError(source, s.node, MemoryFailure::kLength);
  }
}

// Evaluates the statement `s` straight into the caller's result (see
// RunStatement); one that does not end normally hands on its error or
// signal (see UnwindInPlace).
template <class If = void>
[[gnu::always_inline]] inline Result EvalStatement(const std::string& source, const Statement& s,
                                                   parser::Scope& vs, parser::InstanceState& is) {
  Result r = RunStatement<If>(source, s, vs, is);
  if (r.error) [[unlikely]]
    UnwindInPlace(r);
  return r;
}

// The same for any node, through EvalNode.
[[gnu::always_inline]] inline Result EvalStatement(const std::string& source,
                                                   const parser::ASTNode& stmt, parser::Scope& vs,
                                                   parser::InstanceState& is) {
  Result r = [&]() -> Result {
    // As CatchOutOfMemory, written out so that it stays inline.
    try {
      return EvalNode(stmt, vs, is);
    } catch (const std::bad_alloc&) {
      return OutOfMemoryError(source, &stmt, MemoryFailure::kAllocation);
    } catch (const std::length_error&) {
      return OutOfMemoryError(source, &stmt, MemoryFailure::kLength);
    }
  }();
  if (r.error) [[unlikely]]
    UnwindInPlace(r);
  return r;
}

// The statements are run from a flat list made by Validate (see Statement),
// conditionals and returns inline.
class statementsRuntime final : public baseRuntime {
 public:
  using baseRuntime::baseRuntime;
  Error Validate() override {
    OVRA_RETURN_IF_ERROR(baseRuntime::Validate());
    steps_.clear();
    for (const auto& c : node_->Children) steps_.push_back(Statement::Of(*c));
    // An empty list is left to Unprepared, which returns null for it.
    validated_ = steps_.empty() ? static_cast<size_t>(-1) : steps_.size();
    return nullptr;
  }
  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override;

 private:
  // The statements of a validated list.
  [[gnu::always_inline]] Result Run(parser::Scope& vs, parser::InstanceState& is) const;
  // One statement of the list.
  [[gnu::always_inline]] Result Step(const Statement& s, parser::Scope& vs,
                                     parser::InstanceState& is) const;

  [[gnu::noinline]] Result Unprepared(parser::Scope& vs, parser::InstanceState& is) const {
    Result r;
    for (const auto& c : node_->Children) {
      r = EvalStatement(erp_->Name, *c, vs, is);
      if (r.error) break;
    }
    return r;
  }

  // Written by Validate only: the statements, and how many there are (the
  // number of the node's children they were made for).
  std::vector<Statement> steps_;
  size_t validated_ = static_cast<size_t>(-1);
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

  // The same for a block that stores no plain names (see DecideScope) below
  // a varsScope.
  [[gnu::always_inline]] scope::varsScope& EnterScopeWithoutStores(scope::varsScope& vs) const {
    return scope::EnterBlock(vs, scopeName_, scopeless_);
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
        b.only = Statement::Of(*block.Children[0]);
      }
      branches_.push_back(b);
    }
    validatedKids_ = kids.size();
    return nullptr;
  }
  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override { return Run(vs, is); }

  // Eval, inline: the statement lists of function bodies run their
  // conditionals this way.
  OVRA_INLINE_STEP Result Run(parser::Scope& vs, parser::InstanceState& is) const {
    // varsScope is final: the exact type test is the whole test.
    if (typeid(vs) != typeid(scope::varsScope)) [[unlikely]]
      return RunBelowOther(vs, is);
    return RunIn(EnterScopeWithoutStores(static_cast<scope::varsScope&>(vs)), is);
  }

 private:
  // Run below a scope of another kind, whose block child `keep` holds.
  [[gnu::noinline]] Result RunBelowOther(parser::Scope& vs, parser::InstanceState& is) const {
    std::shared_ptr<parser::Scope> keep;
    return RunIn(EnterScope(vs, keep), is);
  }

  // The guards and the block taken, in the block's scope `child` (of any
  // kind, or a varsScope: its variables are then read without type tests).
  template <class S>
  [[gnu::always_inline]] Result RunIn(S& child, parser::InstanceState& is) const {
    // Without validation (or for a tree changed since), every guard and
    // block runs through its component.
    if (node_->Children.size() != validatedKids_) [[unlikely]]
      return Unprepared(child, is);
    for (const Branch& b : branches_) {
      if (b.comparison.kind != parser::NodeKind::kOther) {
        const int compared = b.comparison.Test(child, is);
        if (compared == 0) continue;
        if (compared < 0) [[unlikely]]
          return FromGuard(b, child, is);
      } else if (b.condition != nullptr) [[likely]] {
        Result g = EvalNode(*b.condition, child, is);
        if (g.error) return std::move(g.error);
        if (!Truth(g.value)) continue;
      } else {
        return FromGuard(b, child, is);
      }
      return Block(b, child, is);
    }
    return Value();
  }

  // The parts of one guard and block pair, as far as Validate found them.
  struct Branch {
    // The comparison the guard's condition is (kind kOther: none).
    NumberComparison comparison;
    // The guard's condition, when the guard is a guardRuntime; null
    // otherwise.
    const parser::ASTNode* condition = nullptr;
    // The block's one statement, when the block is a statement list of
    // one; node null otherwise.
    Statement only;
  };

  // The block of the branch `b`, which is taken.
  [[gnu::always_inline]] Result Block(const Branch& b, parser::Scope& child,
                                      parser::InstanceState& is) const {
    if (b.only.node != nullptr) [[likely]]
      return EvalStatement(erp_->Name, b.only, child, is);
    return EvalNode(*node_->Children[2 * static_cast<size_t>(&b - branches_.data()) + 1], child,
                    is);
  }

  // The branches from `from` on, whose guard was not decided by its
  // comparison: its condition is evaluated as usual (see Truth), as is the
  // guard of another component.
  [[gnu::noinline]] Result FromGuard(const Branch& from, parser::Scope& child,
                                     parser::InstanceState& is) const {
    const auto& kids = node_->Children;
    const Branch* const end = branches_.data() + branches_.size();
    for (const Branch* b = &from; b != end; ++b) {
      if (b != &from) {
        const int compared =
            b->comparison.kind != parser::NodeKind::kOther ? b->comparison.Test(child, is) : -1;
        if (compared == 0) continue;
        if (compared > 0) return Block(*b, child, is);
      }
      if (b->condition == nullptr) [[unlikely]] {
        const parser::ASTNode& guard = *kids[2 * static_cast<size_t>(b - branches_.data())];
        Result g = EvalNode(guard, child, is);
        if (g.error) return std::move(g.error);
        if (!g.value.IsBool() || !g.value.AsBool()) continue;
      } else {
        Result g = EvalNode(*b->condition, child, is);
        if (g.error) return std::move(g.error);
        if (!Truth(g.value)) continue;
      }
      return Block(*b, child, is);
    }
    return Value();
  }

  [[gnu::noinline]] Result Unprepared(parser::Scope& child, parser::InstanceState& is) const {
    const auto& kids = node_->Children;
    for (size_t i = 0; i + 1 < kids.size(); i += 2) {
      Result g = EvalNode(*kids[i], child, is);
      if (g.error) return std::move(g.error);
      if (g.value.IsBool() && g.value.AsBool()) return EvalNode(*kids[i + 1], child, is);
    }
    return Value();
  }

  // One per guard and block pair, and the number of the node's children
  // they were made for; written by Validate only.
  std::vector<Branch> branches_;
  size_t validatedKids_ = static_cast<size_t>(-1);
};

Statement Statement::Of(const parser::ASTNode& n) {
  Statement s;
  s.node = &n;
  s.rt = DirectRuntime(n);
  if (s.rt == nullptr) return s;
  const std::type_info& type = typeid(*s.rt);
  s.kind = type == typeid(returnRuntime) ? kReturn : type == typeid(ifRuntime) ? kIf : kComponent;
  return s;
}

inline Result statementsRuntime::Step(const Statement& s, parser::Scope& vs,
                                      parser::InstanceState& is) const {
  return EvalStatement<ifRuntime>(erp_->Name, s, vs, is);
}

OVRA_FLATTEN Result statementsRuntime::Eval(parser::Scope& vs, parser::InstanceState& is) const {
  // Without validation (or for a tree changed since), every statement runs
  // through EvalNode.
  if (node_->Children.size() != validated_) [[unlikely]]
    return Unprepared(vs, is);
  return Run(vs, is);
}

inline Result statementsRuntime::Run(parser::Scope& vs, parser::InstanceState& is) const {
  // Every statement is evaluated into the one result that the list returns,
  // each replacing the one before: a statement that ends the list early (a
  // conditional's return) leaves its result where the caller finds it.
  const Statement* step = steps_.data();
  const Statement* const last = step + validated_ - 1;
  Result r = Step(*step, vs, is);
  while (step != last && !r.error) {
    ++step;
    r.~Result();
    try {
      ::new (&r) Result(Step(*step, vs, is));
    } catch (...) {
      // What unwinding destroys: the statement made no result.
      ::new (&r) Result();
      throw;
    }
  }
  return r;
}

// The variable plain name `name` stands for in `vs`, when it and `vs` are
// where no other thread reaches them: the scope's own variable, or the one
// that a lookup finds at a known place (see varsScope::FindUnshared). Null
// otherwise.
Value* FixedPlace(scope::varsScope& vs, const scope::VarName& name) {
  if (Value* v = vs.OwnUnshared(name)) return v;
  return vs.FindUnshared(name);
}

// An operand that a loop can read at a fixed place: a constant, or a plain
// variable name (see FixedPlace); neither for anything else.
struct FixedOperand {
  const Value* constant = nullptr;
  const scope::VarName* name = nullptr;

  static FixedOperand Of(const parser::ASTNode& n) {
    FixedOperand o;
    if (n.Runtime == nullptr) return o;
    o.constant = n.Runtime->Constant();
    if (o.constant == nullptr && n.Kind == parser::NodeKind::kIdentifier && n.Children.empty()) {
      const auto* id = dynamic_cast<const identifierRuntime*>(n.Runtime.get());
      if (id != nullptr) o.name = id->name();
    }
    return o;
  }
  bool Known() const { return constant != nullptr || name != nullptr; }
  // Where the operand is read in `vs`; null when it is not at a fixed place.
  const Value* Place(scope::varsScope& vs) const {
    if (constant != nullptr) return constant;
    return name != nullptr ? FixedPlace(vs, *name) : nullptr;
  }
};

// The passes of a loop whose body is one in-place number update
// (`x := x + e`, see number_update.h) and whose condition, if it has one,
// compares two operands read at fixed places (`i < n`). Once a pass the
// general way has stored what it stores, the variables involved are found
// (Find); when all of them sit where no other thread reaches them, the next
// passes read and write them there directly. Nothing such a pass does adds
// a variable, stores a name anywhere else or lets another thread in, so the
// places stay the ones a lookup would find. A pass the direct way cannot do
// (a variable that holds no number now) runs the general way, after which
// the caller forgets the places and finds them again.
class NumberPass {
 public:
  // Finds the places of `update` and, unless null, of the compared
  // operands in `vs`; Ready() tells whether all are fixed.
  void Find(parser::Scope& vs, const NumberUpdate& update, const NumberComparison* condition,
            const FixedOperand* operands) {
    x_ = nullptr;
    if (typeid(vs) != typeid(scope::varsScope)) return;
    auto& vars = static_cast<scope::varsScope&>(vs);
    condition_ = condition;
    if (condition != nullptr) {
      left_ = operands[0].Place(vars);
      right_ = operands[1].Place(vars);
      if (left_ == nullptr || right_ == nullptr) return;
    }
    op_ = update.op;
    e_ = update.constant != nullptr ? update.constant : FixedPlace(vars, *update.name);
    if (e_ == nullptr) return;
    x_ = FixedPlace(vars, *update.target);
  }
  bool Ready() const { return x_ != nullptr; }
  void Forget() { x_ = nullptr; }

  // The condition's truth: 1 or 0, or -1 when an operand is no number now
  // (the general way then decides). REQUIRES: Ready(), with a condition.
  [[gnu::always_inline]] int Condition() const {
    if (!left_->IsNumber() || !right_->IsNumber()) [[unlikely]]
      return -1;
    return condition_->Compare(left_->AsNumber(), right_->AsNumber());
  }
  // Performs the update; false, changing nothing, when x or e holds no
  // number now. REQUIRES: Ready().
  [[gnu::always_inline]] bool Update() const {
    if (!x_->IsNumber() || !e_->IsNumber()) [[unlikely]]
      return false;
    *x_ = Value::Number(NumberUpdate::Apply(op_, x_->AsNumber(), e_->AsNumber()));
    return true;
  }

 private:
  Value* x_ = nullptr;
  const Value* e_ = nullptr;
  NumberUpdate::Op op_ = NumberUpdate::kNone;
  const NumberComparison* condition_ = nullptr;
  const Value* left_ = nullptr;
  const Value* right_ = nullptr;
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
      update_ = bodyStatement_ != nullptr ? NumberUpdateOf(*bodyStatement_) : nullptr;
      operands_ = {};
      if (comparison_.kind != parser::NodeKind::kOther) {
        operands_ = {FixedOperand::Of(*comparison_.left), FixedOperand::Of(*comparison_.right)};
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
  // True when `range` names the inbuilt range iterator wherever no variable
  // shadows it: the standard library has no function of that name.
  // Both tables are built once and never change.
  static bool RangeIsInbuiltFunction() {
    static const bool inbuilt =
        stdlib::GetStdlibFunc("range") == nullptr &&
        dynamic_cast<const rangeFunc*>(LookupInbuildFunc("range").get()) != nullptr;
    return inbuilt;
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

  // The position of a range stepped by the loop itself (see ForIn).
  struct RangeSteps {
    double from = 0, to = 0, step = 1, curr = 0;

    // Reads the bounds from the arguments of the call at `site`, as range's
    // first call reads them, and records the call in `is` as the call
    // would. False, with nothing recorded, when that call would fail (no
    // argument, or one that is no number): the call is then made and
    // reports.
    bool Start(const identifierRuntime& site, parser::Scope& vs, parser::InstanceState& is) {
      const auto& args = site.node()->Children[0]->Children;
      if (args.empty()) return false;
      double v[3];
      const size_t n = std::min<size_t>(args.size(), 3);
      parser::InstanceState clean = is.Fresh();
      for (size_t i = 0; i < n; ++i) {
        Result r = EvalNode(*args[i], vs, clean);
        if (r.error || !r.value.IsNumber()) return false;
        v[i] = r.value.AsNumber();
      }
      if (n == 1) {
        to = v[0];
      } else {
        from = v[0];
        to = v[1];
        if (n == 3) step = v[2];
      }
      curr = from;
      is.erp = site.erp();
      is.astnode = site.node();
      return true;
    }
    // Leaves the position to range's calls from the call site with
    // instance ID `id` from here on: the state its first call would have
    // stored, at the current position.
    void HandBack(const std::string& id, parser::InstanceState& is) const {
      is.iter[id + "from"] = Value::Number(from);
      is.iter[id + "to"] = Value::Number(to);
      is.iter[id + "step"] = Value::Number(step);
      is.iter[id + "currVal"] = Value::Number(curr);
    }
    // The test range applies to the value `c` it is about to return.
    bool Exhausted(double c) const {
      if (to > from) return c > to;
      if (from > to) return c < to;
      return true;
    }
  };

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
    // Passes of a number update under a comparison of fixed operands, once
    // the places are known (see NumberPass).
    const bool direct = update_ != nullptr && operands_[0].Known() && operands_[1].Known();
    NumberPass number;
    for (;;) {
      if (!NothingPending()) [[unlikely]] {
        if (InterruptRequested()) return InterruptedError(erp_->Name, node_, *Own(outer, vs));
        if (!TakeStep()) return StepBudgetError(erp_->Name, node_, *Own(outer, vs));
      }
      int compared = -1;
      if (number.Ready()) [[likely]] {
        compared = number.Condition();
        if (compared == 0) return Value();
        if (compared > 0 && number.Update()) [[likely]]
          continue;
        // Decided the general way: the pass may store anywhere.
        number.Forget();
      }
      // The guard's condition tested here, as the guard would test it.
      if (compared < 0 && comparison_.kind != parser::NodeKind::kOther) {
        compared = comparison_.Test(vs, is);
      }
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
      if (direct) number.Find(vs, *update_, &comparison_, operands_.data());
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
      // The items taken at once, into a buffer that every pass of every
      // loop of this thread reuses (nothing evaluated below needs it).
      thread_local std::vector<Value> items;
      items.clear();
      v.AsList()->AppendSnapshotTo(&items);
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
      items.clear();
    }
    if (!err) return nullptr;
    return BindError(err);
  }

  // Kept out of Eval: inlined there, every pass paid for Eval's registers.
  [[gnu::noinline]] Result ForIn(parser::Scope& vs, parser::InstanceState& is) const {
    const parser::ASTNode& in = *node_->Children[0];
    if (in.Children.size() < 2) return Value();
    const parser::ASTNode& source = *in.Children[1];

    // A range over pure arguments is started and stepped here instead of
    // through a call per step: evaluating the arguments can neither fail
    // nor change anything, and range reads them only on its first call.
    if (rangeSite_ != nullptr && RangeIsInbuiltFunction()) {
      RangeWatch watch(vs);
      RangeSteps range;
      if (watch.Inbuilt(vs) && range.Start(*rangeSite_, vs, is)) {
        return SteppedRange(vs, is, watch, range);
      }
    }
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
    Passes passes(*this, vs, is, binder);
    Result end;  // what the loop returns when a pass ends it
    for (size_t next = 0;; ++next) {
      if (!NothingPending()) [[unlikely]] {
        if (InterruptRequested()) return InterruptedError(erp_->Name, node_, vs);
        if (!TakeStep()) return StepBudgetError(erp_->Name, node_, vs);
      }
      Value v;
      if (next >= count || !list.Get(next, &v)) return Value();
      if (!passes.Run(std::move(v), &end)) [[unlikely]]
        return end;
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
  Result Iterate(parser::Scope& vs, parser::InstanceState& is, Result) const {
    Binder binder(*this, vs);
    return CallSteps(vs, is, binder, *node_->Children[0]->Children[1], /*stepTaken=*/false);
  }

  // The steps of a range started by the loop (see ForIn), for as long as
  // `range` names the inbuilt iterator; should a step find it bound to
  // another function, the position is handed to the instance state, where
  // range's calls keep it, and the header is called from then on.
  Result SteppedRange(parser::Scope& vs, parser::InstanceState& is, RangeWatch& watch,
                      RangeSteps& range) const {
    Binder binder(*this, vs);
    Passes passes(*this, vs, is, binder);
    Result end;  // what the loop returns when a pass ends it
    for (;;) {
      if (!NothingPending()) [[unlikely]] {
        if (InterruptRequested()) return InterruptedError(erp_->Name, node_, vs);
        if (!TakeStep()) return StepBudgetError(erp_->Name, node_, vs);
      }
      if (!watch.Inbuilt(vs)) [[unlikely]] {
        range.HandBack(rangeSite_->instanceID(), is);
        // This pass's interrupt check and step are taken.
        return CallSteps(vs, is, binder, *node_->Children[0]->Children[1], /*stepTaken=*/true);
      }
      const double c = range.curr;
      range.curr = c + range.step;
      if (range.Exhausted(c)) return Value();
      if (!passes.Run(Value::Number(c), &end)) [[unlikely]]
        return end;
    }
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

  // The passes of a for-in loop that binds each step's value whole. A body
  // that is one number update binds the loop variable and updates at fixed
  // places once they are known (see NumberPass); other bodies run the
  // general way.
  class Passes {
   public:
    Passes(const loopRuntime& loop, parser::Scope& vs, parser::InstanceState& is, Binder& binder)
        : loop_(loop), vs_(vs), is_(is), binder_(binder) {}

    // Binds `v` and runs the body; false, with what the loop returns in
    // `*end`, when the pass ends the loop.
    [[gnu::always_inline]] bool Run(Value&& v, Result* end) {
      if (number_.Ready()) [[likely]] {
        *var_ = std::move(v);
        if (number_.Update()) [[likely]]
          return true;
        // The pass the general way, the variable bound.
        number_.Forget();
        return General(end);
      }
      return BindAndRun(std::move(v), end);
    }

   private:
    [[gnu::always_inline]] bool BindAndRun(Value&& v, Result* end) {
      if (Error err = loop_.Bind(binder_, std::move(v))) {
        *end = std::move(err);
        return false;
      }
      return General(end);
    }
    // Runs the body the general way, then finds the places for the next
    // passes.
    [[gnu::always_inline]] bool General(Result* end) {
      Result r = loop_.Pass(vs_, is_);
      if (Ends(r)) [[unlikely]] {
        *end = Ending(std::move(r));
        return false;
      }
      var_ = loop_.FindNumberPass(vs_, number_);
      return true;
    }

    const loopRuntime& loop_;
    parser::Scope& vs_;
    parser::InstanceState& is_;
    Binder& binder_;
    NumberPass number_;
    Value* var_ = nullptr;  // the loop variable, while number_ is ready
  };

  // Finds the places of a body that is one number update, and returns the
  // place of the one loop variable (see NumberPass); leaves `number` not
  // ready when one of them is not at a fixed place.
  Value* FindNumberPass(parser::Scope& vs, NumberPass& number) const {
    if (update_ == nullptr || leftInNames_.size() != 1 || leftInNames_[0] == nullptr ||
        typeid(vs) != typeid(scope::varsScope)) {
      return nullptr;
    }
    Value* var = FixedPlace(static_cast<scope::varsScope&>(vs), *leftInNames_[0]);
    if (var != nullptr) number.Find(vs, *update_, nullptr, nullptr);
    return var;
  }

  std::vector<std::string> leftInVarName_;          // written by Validate only
  std::vector<const scope::VarName*> leftInNames_;  // PlainName of each; by Validate only
  const identifierRuntime* rangeSite_ = nullptr;    // written by Validate only
  const parser::ASTNode* bodyStatement_ = nullptr;  // the body's one statement; by Validate
  const parser::ASTNode* condition_ = nullptr;      // the guard's condition; by Validate
  NumberComparison comparison_;                     // what it compares; by Validate
  std::array<FixedOperand, 2> operands_;            // comparison_'s operands; by Validate
  const NumberUpdate* update_ = nullptr;            // the body's number update; by Validate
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
