// User-defined functions and the return carrier.
//
// A `function` value is made by every evaluation of a function declaration.
// It shares the declaration node (several values may share one: `new` copies
// methods with a different `this`) and keeps it alive. Calls are dynamically
// scoped: the function's scope hangs below the caller's scope, so names the
// body does not define are read from the call site's scope chain.
//
// Objects made by `new` refer to themselves through their methods' `this`.
// A method holds its object map weakly: an object and its methods would
// otherwise keep each other alive forever. The object lives as long as a
// program refers to the map; a method value taken out of an object that is
// gone sees `this` as null.
#ifndef OVRA_INTERPRETER_FUNCTION_H_
#define OVRA_INTERPRETER_FUNCTION_H_

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "parser/ast.h"
#include "util/ovra_function.h"
#include "util/runtime_error.h"
#include "value/result.h"

namespace ovra::scope {
class varsScope;
}  // namespace ovra::scope

namespace ovra::interpreter {

class OVRARuntimeProvider;
struct CallShape;
struct QuickArgument;
class MethodGroup;

class function final : public util::OVRAFunction {
 public:
  // REQUIRES: `declaration` is a "function" node: [identifier?, params,
  // statements].
  function(std::string name, std::shared_ptr<const parser::ASTNode> declaration);
  // Not copied: a function refers to itself for its names (see names_).
  function(const function&) = delete;
  function& operator=(const function&) = delete;

  // Tag of the constructors below.
  struct SharedDeclaration {};
  // A function with the name, scope name and declaration of `from`, nothing
  // bound; the start of WithThis (public only for make_shared). It refers
  // to the unbound function it copies for its names instead of copying them.
  // REQUIRES: `from` holds a function.
  function(SharedDeclaration, const ObjectPtr& from);

  // A copy of the function `from` holds, sharing name and declaration, with
  // `thisValue` as "this" and, when given, `super` (a list of super-class
  // constructors) as "super". REQUIRES: `from` holds a function.
  static std::shared_ptr<function> WithThis(const ObjectPtr& from, const Value& thisValue,
                                            std::optional<Value> super = std::nullopt);
  // The same copy, made in place where `new` places the functions it binds
  // (a MethodGroup, or a block of its own). Public only for those.
  function(SharedDeclaration, const ObjectPtr& from, const Value& thisValue,
           std::optional<Value> super);

  // The first comment on the declaration, trimmed, or "Declared function:
  // <name> (Line <l>, Pos <p>)".
  Result DocString() const override;
  // Binds the parameters in a fresh scope "func: <name>" (this and super
  // first), hangs it below `scope`, runs the body with a fresh instance state
  // and returns the returned value or the value of the last statement.
  // Default expressions of missing arguments are evaluated in the caller's
  // scope with the caller's instance state. Fails with a runtime error when
  // the thread's call depth limit is reached.
  Result Run(const std::string& instanceID, parser::Scope& scope, parser::InstanceState& is,
             std::span<const Value> args) const override;
  // Run for a caller that gives up its arguments: they are moved into the
  // parameters instead of copied. Not virtual, for call sites that found a
  // user function.
  Result Call(parser::Scope& scope, parser::InstanceState& is, std::span<Value> args) const;
  // The usual call of a call site that found this function in a variable
  // and whose arguments can all be read in place (see QuickArgument): the
  // `count` arguments `args` are read in `caller` straight into the
  // parameters of the run's scope, and the run holds the function as long
  // as it needs it. `self` is the value holding this function, valid until
  // the body runs. A failure of the body is handed to `wrap` (taking and
  // returning an Error) for the call site's error. When the call cannot go
  // this way (an argument not at hand, a parameter list or binding that
  // needs more, an interrupt, a step budget, the call depth), the result is
  // that of `general()`, called once nothing of this attempt is left: the
  // general way makes the checks and reports in their order. Defined in
  // function_run.h.
  template <class General, class Wrap>
  Result RunAtHand(const ObjectPtr& self, scope::varsScope& caller, parser::InstanceState& is,
                   const QuickArgument* args, size_t count, General&& general, Wrap&& wrap) const;
  // "ovra.function: <name> (Line <l>, Pos <p>)".
  std::string String() const override;
  // The String() text as a JSON string.
  bool JSON(std::string* out) const override;

  const std::string& name() const { return names_->name_; }
  // The unbound function this copy was made from; null in one.
  const ObjectPtr& origin() const { return origin_; }
  const std::shared_ptr<const parser::ASTNode>& declaration() const { return names_->declaration_; }
  // The bound object (null when none or when the object is gone) and whether
  // one was bound at all.
  Value thisValue() const;
  bool hasThis() const { return hasThis_; }
  // The super-class constructors bound as "super" (null when none), and
  // whether there are any.
  Value superValue() const;
  bool hasSuper() const { return hasSuper_; }

 private:
  // True when a run with `count` arguments stores them in place (see
  // CallShape::inPlace): the parameters are plain and distinct, each has an
  // argument, and no "this" or "super" is bound before them.
  bool InPlace(size_t count) const;
  std::string positionText() const;
  void BindThis(const Value& thisValue);
  // Sets "this" and "super" in a run's scope `fs`, where bound.
  void BindThisAndSuper(scope::varsScope& fs) const;
  // The run behind Run (Arg is const Value) and Call (Arg is Value).
  template <class Arg>
  Result Enter(parser::Scope& scope, parser::InstanceState& is, std::span<Arg> args) const;
  // Empty in a copy, which reads it from the function it was copied from.
  std::string name_;
  ObjectPtr origin_;  // the unbound function a copy was made from; null in one
  // The function holding the names and the declaration: this one, or the
  // one origin_ holds.
  const function* names_ = this;
  // Null in a copy, which reads it through names_ (see declaration()).
  std::shared_ptr<const parser::ASTNode> declaration_;
  // The parameters and body of the declaration, worked out once when it was
  // validated and owned by its component; `ownShape_` holds one made for a
  // declaration that was not validated (and is null otherwise).
  const CallShape* shape_ = nullptr;
  std::shared_ptr<const CallShape> ownShape_;
  bool hasThis_ = false;
  bool hasSuper_ = false;
  std::weak_ptr<Map> thisMap_;  // when `this` is a map (the usual case)
  Value thisOther_;             // any other `this`
  std::optional<Value> super_;
};

// The methods that `new` binds to one object, made in one allocation
// instead of one each. A group lives as long as any of its functions is
// referred to (a value of one of them holds the whole group), so an object
// that goes takes its methods with it.
//
// A group never refers to itself: its functions hold their object map
// weakly, as every bound method does, and no super list. Constructors are
// made one by one, each with its super list, because a program may change
// a super list (a constructor may add one of the object's methods to it):
// a group holding its own functions through one would never go.
class MethodGroup {
 public:
  // The most functions one group holds; more methods are bound one by one.
  static constexpr size_t kMaxFunctions = 32;

  // An empty group with room for `n` functions.
  // REQUIRES: 1 <= n <= kMaxFunctions.
  static std::shared_ptr<MethodGroup> New(size_t n);
  virtual ~MethodGroup() = default;
  MethodGroup(const MethodGroup&) = delete;
  MethodGroup& operator=(const MethodGroup&) = delete;

  // Makes the next function of `group`: `from` bound to `thisValue`. The
  // value takes over the reference `group` gives. REQUIRES: room for one
  // more; `from` holds a function.
  static Value Bind(std::shared_ptr<MethodGroup>&& group, const ObjectPtr& from,
                    const Value& thisValue);

 protected:
  MethodGroup(std::optional<function>* slots, size_t capacity)
      : slots_(slots), capacity_(capacity) {}

 private:
  std::optional<function>* slots_;  // in the derived class
  size_t capacity_;
  size_t used_ = 0;
};

// The carrier of a return value, the one record of Signal::kReturn. It
// travels as an error through statement lists, conditionals, loops, try
// blocks and every expression until the function run takes it apart. It is
// not itself a RuntimeError (so loops pass it on untouched and a try's error
// object calls it an unexpected error); its text is that of the runtime
// error of kind ErrReturn with the detail "Return value: <value>", built
// only when somebody asks for it.
//
// Each thread keeps one spare carrier and fills it again for the next return
// once nobody else holds it, so a return allocates nothing in the common
// case. A carrier that somebody keeps (a reported error, a stored one) is
// never changed again: the next return then takes a new one.
class returnValue final : public ErrorBase {
 public:
  // Where a return statement stands, made once when its component is
  // validated: what the error text needs besides the value. It does not
  // hold the node (the node owns the component that owns the site).
  //
  // A return whose value travels beside (Signal::kReturnBeside) hands on
  // the site itself as its error record, without owning it: such a result
  // never leaves the run of the function whose tree holds the site.
  class Site final : public ErrorBase, public std::enable_shared_from_this<Site> {
   public:
    Site(std::string source, int line, int pos, parser::SourceTextPtr origin)
        : ErrorBase(Signal::kReturnBeside),
          source_(std::move(source)),
          line_(line),
          pos_(pos),
          origin_(std::move(origin)) {}
    // The runtime error a return of `value` from here stands for.
    Error RuntimeError(const Value& value) const;
    // Not read while the value travels beside: the components it passes
    // make a carrier first. The text of a return of null.
    std::string Text() const override;

   private:
    std::string source_;  // the runtime's name
    int line_;
    int pos_;
    parser::SourceTextPtr origin_;  // null when the code was not read from a file
  };
  // The site of a return written at `node`, in code of the runtime named
  // `source`.
  static std::shared_ptr<const Site> MakeSite(const std::string& source,
                                              const parser::ASTNode& node);

  returnValue(std::shared_ptr<const Site> site, Value value)
      : ErrorBase(Signal::kReturn), site_(std::move(site)), value_(std::move(value)) {}

  // A carrier for a return of `value` from `site`.
  static Error Make(const std::shared_ptr<const Site>& site, Value value);
  // The result of a return of `value` from `site` whose value travels
  // beside. REQUIRES: the result reaches only statement lists, conditional
  // blocks, loop bodies, try blocks and the run of the function holding
  // the site.
  static Result Beside(const Site& site, Value value);
  // The signal of such a result alone, for a value already in place.
  static Error BesideSignal(const Site& site) {
    // Not owned: the site lives as long as the tree of the running function.
    return Error(std::shared_ptr<const ErrorBase>(), &site);
  }
  // `r` with a return whose value travels beside turned into a carrier, for
  // those that read the return as an error; `r` unchanged otherwise.
  static Result AsCarrier(Result&& r);
  // The value that `err` (a carrier) returns. When the only other holder is
  // the thread's spare, the value is moved out and the carrier emptied, so
  // it keeps nothing alive while it waits for the next return.
  static Value Take(Error&& err, const returnValue& ret);

  std::string Text() const override;
  // The runtime error this carrier stands for.
  Error RuntimeError() const { return site_->RuntimeError(value_); }
  const Value& ReturnedValue() const { return value_; }

 private:
  std::shared_ptr<const Site> site_;
  Value value_;
};

// The carrier behind `err`, or null. Checked after every function body: the
// record's signal tells, without a look at its type.
inline const returnValue* AsReturnValue(const Error& err) {
  if (SignalOf(err) != Signal::kReturn) return nullptr;
  return static_cast<const returnValue*>(err.get());
}

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_FUNCTION_H_
