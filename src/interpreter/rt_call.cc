// The usual call of a plain name: identifierRuntime::CallDirect, kept in a
// file of its own. It takes the whole run of a user function inline (see
// function_run.h), which is large: beside the rest of the identifier's code
// it would use up what the compiler inlines elsewhere in that file.
#include <typeinfo>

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
        if (!atHand_) return CallHeld(obj, vs, is);
        // Arguments at hand go straight into the run's parameters, and the
        // run holds the function.
        return static_cast<const function&>(*obj).RunAtHand(
            obj, vs, is, quick_, quickCount_, [&] { return CallHeld(obj, vs, is); },
            [this](Error&& err) { return WrapCalleeError(err, *node_); });
      }
    }
  }
  return CallDirectRead(vs, is);
}

}  // namespace ovra::interpreter
