// Identifiers: reading names and paths, resolving calls, and writing through
// names (assignment, loop variables).
#ifndef OVRA_INTERPRETER_IDENTIFIER_H_
#define OVRA_INTERPRETER_IDENTIFIER_H_

#include <memory>
#include <string>
#include <typeinfo>

#include "interpreter/base_runtime.h"
#include "interpreter/operand.h"
#include "scope/name.h"
#include "scope/path.h"
#include "scope/varsscope.h"
#include "util/ovra_function.h"

namespace ovra::scope {
class varsScope;
}  // namespace ovra::scope

namespace ovra::interpreter {

class function;

// The outcome of building an access path: the last node visited, the path
// and an error. `callSignal` marks a call inside the path; `last` is then the
// node holding the call. Most method calls meet that case and never show its
// "Unexpected construct" error, so the error is made only on request.
struct AccessPath {
  const parser::ASTNode* last = nullptr;
  std::string path;
  Error error;  // an index expression's error; null when `callSignal`
  bool callSignal = false;

  // `error`, or for a call inside the path the "Unexpected construct" error
  // at `last`.
  Error Failure(const OVRARuntimeProvider& erp) const;
};

// Turns a name with its brackets and dots into a scope path ("a.b.1"),
// evaluating index expressions in `vs` with `is`.
AccessPath buildAccessString(const OVRARuntimeProvider& erp, parser::Scope& vs,
                             parser::InstanceState& is, const parser::ASTNode& node,
                             std::string prefix);

// The component of "identifier" nodes.
class identifierRuntime final : public baseRuntime {
 public:
  using baseRuntime::baseRuntime;

  // The variable's value, a library constant, or the result of the calls
  // written after the name.
  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override;

  // Writes `value` through the name (path). Calls directly on the top name
  // are ignored; a call further down the path is "Unexpected construct".
  // Inline for a plain name in a varsScope, the assignment everyone writes,
  // and for a member of a map at hand.
  [[gnu::always_inline]] Error Set(parser::Scope& vs, parser::InstanceState& is,
                                   Value value) const {
    if (plain_ && typeid(vs) == typeid(scope::varsScope)) {
      return static_cast<scope::varsScope&>(vs).SetName(*name_, std::move(value));
    }
    // A member write (this.x := v) of a map at hand, as SetOther would
    // store it.
    if (memberWrite_ && typeid(vs) == typeid(scope::varsScope) &&
        static_cast<scope::varsScope&>(vs).WriteMemberAtHand(*fixed_, hint_, value)) [[likely]] {
      return nullptr;
    }
    return SetOther(vs, is, std::move(value));
  }

  // Validates the children and, for a call site, prepares the wrapped
  // iterator signals (a loop over an iterator call meets one per step).
  Error Validate() override;

  // The plain variable name (no "."), made once by Validate; null for other
  // names and before validation.
  const scope::VarName* name() const { return name_; }
  // True for a plain variable read (a plain name without children).
  bool plain() const { return plain_; }

 private:
  // Reads a plain read's variable where its component's reads found it.
  friend class QuickOperand;

  // Eval and Set of everything but a plain name read or written in a
  // varsScope, out of line so that those two stay small.
  Result EvalOther(parser::Scope& vs, parser::InstanceState& is) const;
  // Eval of a plain read in `vs`.
  Result ReadPlain(scope::varsScope& vs) const;
  Error SetOther(parser::Scope& vs, parser::InstanceState& is, Value value) const;
  Result Resolve(const parser::ASTNode& n, parser::Scope& vs, parser::InstanceState& is) const;
  // Eval of a fixed path (fixed_ set) in `vs`: the member read (this.x),
  // or the method called (o.m(...)), as Resolve would do it.
  Result EvalFixed(scope::varsScope& vs, parser::InstanceState& is) const;
  // What a call site calls: `fn` null for a logging call; `user` set when
  // it is a user function (which then takes the arguments over).
  struct Callee {
    const util::OVRAFunction* fn = nullptr;
    const function* user = nullptr;
  };
  static Callee CalleeOf(const Value& value);
  // Calls the function written after `n` (its first argument list), with
  // `value` as read under `path`; `value` itself without argument list.
  Result ResolveCall(const parser::ASTNode& n, const std::string& path, Value&& value,
                     parser::Scope& vs, parser::InstanceState& is) const;
  // ResolveCall for a direct call (directCall_) in `vs`, the function read
  // under the name: argument list and logging known from validation.
  Result CallDirect(scope::varsScope& vs, parser::InstanceState& is) const;
  // CallDirect's way for the user function `fn` read in `vs` when its
  // arguments are at hand (see function::RunAtHand). Out of line, so that
  // CallDirect itself stays small.
  [[gnu::noinline]] Result CallAtHand(const ObjectPtr& fn, scope::varsScope& vs,
                                      parser::InstanceState& is) const;
  // CallDirect's general way for the user function `fn` read in `vs`
  // (valid until an argument is evaluated): holds it and calls it.
  [[gnu::noinline]] Result CallHeld(const ObjectPtr& fn, scope::varsScope& vs,
                                    parser::InstanceState& is) const;
  // CallDirect for any value read (under its scope's lock when shared) and
  // for logging calls.
  [[gnu::noinline]] Result CallDirectRead(scope::varsScope& vs, parser::InstanceState& is) const;
  // Evaluates the arguments of `call` in `vs` (in the caller's state when
  // `stateless`, else each in a clean one) and calls `callee`, or logs them
  // for a logging call named `path`.
  // `quick`, when given, holds one entry per argument: those at hand are
  // taken in place.
  Result Invoke(const parser::ASTNode& n, const parser::ASTNode& call, Callee callee,
                std::string_view path, bool stateless, const QuickArgument* quick, Value&& value,
                parser::Scope& vs, parser::InstanceState& is) const;
  // The "Unknown function: <name>" error of a call at `n`.
  [[gnu::cold]] Error UnknownFunction(const parser::ASTNode& n) const;
  // Hands the arguments of a logging call named `path` to the logger.
  [[gnu::cold]] void Log(std::string_view path, std::span<Value> args) const;
  // Reads and writes `name[index]` (index_ set): the index is evaluated once
  // and its text form is the path part, without a path text to split again.
  Result ReadIndexed(parser::Scope& vs, parser::InstanceState& is) const;
  Error WriteIndexed(parser::Scope& vs, parser::InstanceState& is, Value value) const;
  // Calls `name[index](...)` (callIndex_ set), the function read as ReadIndexed
  // reads it.
  Result CallIndexed(parser::Scope& vs, parser::InstanceState& is) const;
  // The runtime error standing for a callee's bare signal or failure `err`
  // at node `n`.
  Error WrapCalleeError(const Error& err, const parser::ASTNode& n) const;

  // Wrapped ErrIsIterator, ErrEndOfIteration, ErrContinueIteration at this
  // node; made by Validate for identifiers with an argument list.
  Error signals_[3];
  // For a name followed by field names only (this.count, a.b.c), perhaps
  // called once at the end (o.m(...)), that is no library constant: the
  // path, split once by Validate, and the node holding the call (null
  // without call). Null otherwise.
  std::unique_ptr<scope::FixedPath> fixed_;
  const parser::ASTNode* fixedHolder_ = nullptr;
  // For a plain name with one index and nothing after it (l[i], m[k]) that
  // names no library package (so no library constant starts with it): the
  // index expression. Null otherwise.
  const parser::ASTNode* index_ = nullptr;
  // The same for a plain name with one index and then one argument list
  // (super[0](...)): the index expression. Null otherwise.
  const parser::ASTNode* callIndex_ = nullptr;
  // The name made once, when it holds no "." and is read and written as one
  // variable name; null otherwise.
  const scope::VarName* name_ = nullptr;
  // name_ is set and the node has no children: a plain variable.
  bool plain_ = false;
  // Where the variable read under name_ (a plain read's, a direct call's
  // function, a fixed path's first name, an indexed read's, write's or
  // call's list or map) was found last; a guess checked on every read.
  mutable scope::ReadHint hint_;
  // A plain name whose children are argument lists only (f(...), f(...)(...)):
  // the function is read under the name itself, with no path to build.
  bool directCall_ = false;
  // For a direct call: its first argument list, the one called with.
  const parser::ASTNode* directArgs_ = nullptr;
  // For a direct call: whether each argument of its first argument list
  // leaves the instance state alone (so needs no clean one).
  bool directArgsStateless_ = false;
  // For a direct call, or a method call at the end of a fixed path, whose
  // arguments are all stateless: how each may be taken in place (see
  // operand.h); empty otherwise.
  std::vector<QuickArgument> quickArgs_;
  const QuickArgument* quick_ = nullptr;  // quickArgs_.data(), null when empty
  // For a direct call that is no logging call: every argument can be read
  // in place (so a user function may take them straight into its run).
  bool atHand_ = false;
  size_t quickCount_ = 0;  // quickArgs_.size()
  // For a direct call: whether the name is one of the logging calls.
  bool directLogging_ = false;
  // For a method call at the end of a fixed path (o.m(...)) or an indexed
  // call (super[0](...)): that argument list when each of its arguments
  // leaves the instance state alone; null otherwise.
  const parser::ASTNode* memberArgsStateless_ = nullptr;
  // For a direct call, or a call at the end of a fixed path (math.abs(...)):
  // the library or inbuilt function under that name or path (null when there
  // is none), called when no variable holds a function there.
  std::shared_ptr<const util::OVRAFunction> library_;
  // For an indexed call (callIndex_ set) whose index is a constant plain
  // list position (0, 1, ...): that position; kNoPosition otherwise.
  static constexpr size_t kNoPosition = static_cast<size_t>(-1);
  size_t callIndexAt_ = kNoPosition;
  // A fixed path of a name and one member, without call (this.x): written
  // by Set straight into the map at hand.
  bool memberWrite_ = false;
};

// Registers ":=" (rt_assign.cc); called by RegisterIdentifierComponents.
void RegisterAssignComponents(ProviderMap& map);

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_IDENTIFIER_H_
