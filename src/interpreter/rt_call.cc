// The usual call of a plain name: identifierRuntime::CallDirect, kept in a
// file of its own. It takes the whole run of a user function inline (see
// function_run.h), which is large: beside the rest of the identifier's code
// it would use up what the compiler inlines elsewhere in that file.
#include <typeinfo>

#include "interpreter/call_checks.h"
#include "interpreter/function.h"
#include "interpreter/function_run.h"
#include "interpreter/identifier.h"
#include "scope/varsscope.h"

namespace ovra::interpreter {

Result identifierRuntime::CallDirect(scope::varsScope& vs, parser::InstanceState& is) const {
  // The usual call: of a user function, held by a variable at hand where
  // the last call found it.
  if (!directLogging_) [[likely]] {
    const Value* in = vs.PeekHinted(*name_, hint_);
    if (in != nullptr && in->IsObject()) [[likely]] {
      const ObjectPtr& obj = in->AsObject();
      // The type by its record's address: a copy of the record elsewhere
      // (never within one binary) would only send the call the general
      // way, which compares by name.
      if (&typeid(*obj) == &typeid(function)) [[likely]] {
        is.erp = erp_;
        is.astnode = node_;
        // With an interrupt or a step budget pending the general way makes
        // the checks; it starts from here, not from below the large frame
        // of the run at hand, so that a recursion going that way takes no
        // more stack per call than it needs.
        if (atHand_ && NothingPending()) [[likely]]
          return CallAtHand(obj, vs, is);
        return CallHeld(obj, vs, is);
      }
    }
  }
  return CallDirectRead(vs, is);
}

Result identifierRuntime::CallAtHand(const ObjectPtr& fn, scope::varsScope& vs,
                                     parser::InstanceState& is) const {
  // Arguments at hand go straight into the run's parameters, and the run
  // holds the function.
  return static_cast<const function&>(*fn).RunAtHand(
      fn, vs, is, quick_, quickCount_, [&] { return CallHeld(fn, vs, is); },
      [this](Error&& err) { return WrapCalleeError(err, *node_); });
}

}  // namespace ovra::interpreter
