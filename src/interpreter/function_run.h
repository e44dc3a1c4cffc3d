// The run of a user function: what a run needs of its declaration, and the
// steps from a call site to the body that are shared by the call sites
// (rt_identifier.cc) and the function (rt_function.cc).
//
// The usual call of a recursive or often called function goes the whole
// way here inline: the callee read where the call site found it last, the
// arguments read straight into the parameters its last run at the same
// depth left in place, the depth and the pending checks, the body. Anything
// else takes function::Call and the general binding in rt_function.cc.
#ifndef OVRA_INTERPRETER_FUNCTION_RUN_H_
#define OVRA_INTERPRETER_FUNCTION_RUN_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "interpreter/base_runtime.h"
#include "interpreter/call_checks.h"
#include "interpreter/depth_guard.h"
#include "interpreter/function.h"
#include "interpreter/operand.h"
#include "parser/ast.h"
#include "scope/name.h"
#include "scope/varsscope.h"

namespace ovra::interpreter {

// What a run of a function needs of its declaration, in the form it uses
// it: the parameters (their names made once, their defaults) and the body.
struct CallShape {
  struct Param {
    size_t index;                   // position in the parameter list
    const scope::VarName* name;     // the name made once, or null
    std::string text;               // the name otherwise; empty binds nothing
    const parser::ASTNode* preset;  // the default expression, or null
  };
  std::vector<Param> params;
  size_t paramCount = 0;  // params.size()
  // Every parameter has a name made once, no two the same and none "this"
  // or "super": each is appended to a run's fresh scope at its place,
  // without a search for an earlier binding of the name.
  bool distinct = false;
  // Distinct, with a body, and parameter i is the i-th node of the list: a
  // run binds argument i to parameter i in the scope's storage in place
  // (see scope::Frame::KeepParameters) when every parameter has one.
  bool inPlace = false;
  // Tells this shape's parameters kept in a frame from those of any other
  // shape, also of one made later at the same address: never 0, never
  // used twice in the process.
  uint64_t id = 0;
  // "func: <name>", the name of a run's scope, kept for the life of the
  // process (so that a pooled scope that had it is known by its address).
  const std::string* scopeName = nullptr;
  const parser::ASTNode* body = nullptr;  // null for an incomplete declaration
  // The body's component when it is a statement list, run without the
  // checks EvalNode makes: the depth guard of the call has just found more
  // stack left than evaluation needs. Null otherwise.
  const parser::Runtime* bodyRuntime = nullptr;

  // The shape of `declaration`, a "function" node: [identifier?, params,
  // statements]. Parameter nodes other than identifiers and presets bind
  // nothing and have no entry.
  static std::unique_ptr<CallShape> Of(const parser::ASTNode& declaration);
};

inline bool function::InPlace(size_t count) const {
  return !(hasThis_ | hasSuper_) && shape_->inPlace && count >= shape_->paramCount;
}

// The `wrap` of RunBody that hands a failure on as it is.
struct KeepError {};

// Runs the body of `shape` in the run's scope `fs` with a fresh instance
// state and hands on its result, a return taken apart and a failure given
// to `wrap` (an Error taken and returned, or KeepError). The result is made
// in the caller's place: the returned value is never copied.
template <class Wrap>
[[gnu::always_inline]] inline Result RunBody(const CallShape& shape, scope::varsScope& fs,
                                             parser::InstanceState& is, Wrap&& wrap) {
  parser::InstanceState fresh = is.Fresh();
  Result r = shape.bodyRuntime != nullptr ? shape.bodyRuntime->Eval(fs, fresh)
                                          : EvalNode(*shape.body, fs, fresh);
  if (r.signal() == Signal::kReturnBeside) [[likely]] {
    r.error.reset();
  } else if (const returnValue* ret = AsReturnValue(r.error)) {
    r.value = returnValue::Take(std::move(r.error), *ret);
    r.error.reset();
  } else if constexpr (!std::is_same_v<std::decay_t<Wrap>, KeepError>) {
    if (r.error) r.error = wrap(std::move(r.error));
  }
  return r;
}

// Stores the parameter names of `shape` in the fresh scope of `fs`, holding
// null, and keeps them there for the next runs. Out of line: a function's
// first run at a depth needs it.
[[gnu::noinline]] void BindParameterNames(const CallShape& shape, scope::Frame& fs);

template <class General, class Wrap>
[[gnu::always_inline]] inline Result function::RunAtHand(const ObjectPtr& self,
                                                         scope::varsScope& caller,
                                                         parser::InstanceState& is,
                                                         const QuickArgument* args, size_t count,
                                                         General&& general, Wrap&& wrap) const {
  // Nothing of this attempt is seen until the body runs: reading the
  // arguments has no effect, and the frame and the depth go back as they
  // were when one is not at hand.
  if (InPlace(count)) [[likely]] {
    DepthGuard guard;
    if (guard.ok() && NothingPending()) [[likely]] {
      const CallShape& shape = *shape_;
      ObjectPtr keep;  // holds the function when the frame cannot
      scope::Frame fs(*shape.scopeName, true, shape.id);
      if (!fs.HasParameters()) [[unlikely]]
        BindParameterNames(shape, fs);
      const size_t n = shape.paramCount;
      bool atHand = true;
      // The parameters hold null (see Frame): each is made in place.
      for (size_t i = 0; i < n && atHand; ++i) atHand = args[i].Into(caller, &fs.Parameter(i));
      // Arguments beyond the parameters are evaluated and dropped.
      for (size_t i = n; i < count && atHand; ++i) atHand = args[i].AtHand(caller);
      if (atHand) [[likely]] {
        if (!fs.Hold(self)) [[unlikely]]
          keep = self;
        fs->AttachToCaller(caller);
        return RunBody(shape, *fs, is, wrap);
      }
    }
  }
  return general();
}

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_FUNCTION_RUN_H_
