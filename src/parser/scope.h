// The variable scope interface.
//
// Runtime components evaluate every variable name through `Scope`; the
// parser package declares it so that `Runtime::Eval` can name it without
// depending on the scope package, which implements it (the dependency runs
// from the scope package up to the parser, never back). Names given to a
// scope are paths: a variable name optionally followed by "."-separated parts
// that walk into the lists and maps the variable holds.
#ifndef OVRA_PARSER_SCOPE_H_
#define OVRA_PARSER_SCOPE_H_

#include <memory>
#include <string>
#include <string_view>

#include "value/error.h"
#include "value/value.h"

namespace ovra::parser {

// Outcome of a scope read: the value, whether it was found, and a plain error
// for a path that cannot be walked (the value is then null and not found).
struct ScopeValue {
  Value value;
  bool found = false;
  Error error;
};

// A scope of variables, linked to its parent. Scopes are shared between
// threads (sink actions read and write the scopes they were declared in);
// implementations guard each operation on such a scope with its own lock.
// Operations are declared in their fixed slot order.
class Scope : public std::enable_shared_from_this<Scope> {
 public:
  virtual ~Scope() = default;

  // Reads the variable path `path`, looking the first part up from this
  // scope outwards.
  virtual ScopeValue GetValue(std::string_view path) = 0;

  // The child scope named `name`, created (and listed in this scope's
  // children) when there is none yet.
  virtual std::shared_ptr<Scope> NewChild(std::string_view name) = 0;

  // The enclosing scope, or null for a root.
  virtual std::shared_ptr<Scope> Parent() = 0;

  // Writes `value` at the variable path `path`; a plain error when the path
  // cannot be walked.
  virtual Error SetValue(std::string_view path, Value value) = 0;

  // The dump of this scope with its ancestors and its subtree.
  virtual std::string String() = 0;
};

}  // namespace ovra::parser

#endif  // OVRA_PARSER_SCOPE_H_
