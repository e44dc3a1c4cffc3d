// The inbuilt functions every program can call by name: range, new, len,
// del, add, concat, dumpenv, doc and raise. Each is stateless; the table in
// func_provider.cc holds one shared instance of each. All may run on several
// threads at once.
#ifndef OVRA_INTERPRETER_FUNC_INBUILT_H_
#define OVRA_INTERPRETER_FUNC_INBUILT_H_

#include <string>
#include <vector>

#include "interpreter/func_base.h"

namespace ovra::interpreter {

// The macro keeps the nine declarations to one line each; every function
// differs only in its name and its two operations.
#define OVRA_INBUILT_FUNC(cls, name)                                                           \
  class cls final : public inbuildBaseFunc {                                                   \
   public:                                                                                     \
    Result DocString() const override;                                                         \
    Result Run(const std::string& instanceID, parser::Scope& scope, parser::InstanceState& is, \
               std::span<const Value> args) const override;                                    \
    std::string Name() const override { return name; }                                         \
  }

// range(end), range(start, end), range(start, end, step): an iterator over
// numbers for for-in loops. Its position lives in the caller's instance
// state under "<instanceID>from", "...to", "...step" and "...currVal".
OVRA_INBUILT_FUNC(rangeFunc, "range");
// new(classMap, args...): an object map made from a class map, its
// constructor "init" run with the remaining arguments (func_new.cc).
OVRA_INBUILT_FUNC(newFunc, "new");
// len(listOrMap): the number of elements, as a number.
OVRA_INBUILT_FUNC(lenFunc, "len");
// del(list, index) / del(map, key): the list without the element, or the
// map without the text key. Both change the given container in place.
OVRA_INBUILT_FUNC(delFunc, "del");
// add(list, item[, index]): the list with the item inserted at the index or
// appended. Changes the given list in place.
OVRA_INBUILT_FUNC(addFunc, "add");
// concat(list, list, ...): a new list of all elements.
OVRA_INBUILT_FUNC(concatFunc, "concat");
// dumpenv(): the dump of the calling scope.
OVRA_INBUILT_FUNC(dumpenvFunc, "dumpenv");
// doc(function) / doc(name): the description of a callable.
OVRA_INBUILT_FUNC(docFunc, "doc");
// raise(type, detail, data): fails with a raised error of the user's own
// kind (func_raise.cc).
OVRA_INBUILT_FUNC(raiseFunc, "raise");

#undef OVRA_INBUILT_FUNC

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_FUNC_INBUILT_H_
