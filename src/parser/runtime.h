// Runtime components and their provider.
//
// The parser asks a `RuntimeProvider` for the component of every node it
// creates, at the moment it creates it, so a finished tree is ready to
// validate and evaluate. The node owns its component; the component keeps a
// plain pointer back to its node (the node outlives it by construction).
// Because the provider is called before the node has children, components
// look at their children in `Validate` or `Eval`, never when they are made.
#ifndef OVRA_PARSER_RUNTIME_H_
#define OVRA_PARSER_RUNTIME_H_

#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "parser/scope.h"
#include "value/error.h"
#include "value/result.h"
#include "value/value.h"

namespace ovra::engine {
class Monitor;
}  // namespace ovra::engine

namespace ovra::parser {

class ASTNode;
class RuntimeProvider;

// The iterator state of an instance state: a map from text to value made
// only when something is first stored. Most states (every function body
// run, most loops) never store any, and an empty hash map still costs its
// making and clearing. The map is made in place, in room left unwritten
// until then, so that a state that never stores costs a flag.
class IterState {
 public:
  using Map = std::unordered_map<std::string, Value>;
  using iterator = Map::iterator;

  IterState() noexcept {}
  IterState(const IterState& other) {
    if (other.made_) Make(other.map());
  }
  IterState(IterState&& other) noexcept {
    if (other.made_) Make(std::move(other.map()));
  }
  IterState& operator=(IterState other) noexcept {
    Reset();
    if (other.made_) Make(std::move(other.map()));
    return *this;
  }
  ~IterState() { Reset(); }

  // The entry of `key`, or end().
  iterator find(const std::string& key) { return made_ ? map().find(key) : iterator(); }
  // Past the last entry; a value-made iterator while nothing is stored
  // (such iterators compare equal to each other).
  iterator end() { return made_ ? map().end() : iterator(); }
  // The value under `key`, made null when missing.
  Value& operator[](const std::string& key) {
    if (!made_) Make(Map());
    return map()[key];
  }
  bool empty() const { return !made_ || map().empty(); }
  size_t size() const { return made_ ? map().size() : 0; }

 private:
  Map& map() { return *std::launder(reinterpret_cast<Map*>(room_)); }
  const Map& map() const { return *std::launder(reinterpret_cast<const Map*>(room_)); }
  template <class M>
  void Make(M&& from) {
    new (room_) Map(std::forward<M>(from));
    made_ = true;
  }
  void Reset() noexcept {
    if (!made_) return;
    map().~Map();
    made_ = false;
  }

  alignas(Map) unsigned char room_[sizeof(Map)];
  bool made_ = false;
};

// Per-evaluation scratch state handed to every `Eval`. Exactly one thread
// uses a given instance state; it is never locked. A fresh one is made at the
// fixed points where evaluation starts from a clean state (each console
// input, each function body run, each loop, each sink event, ...).
struct InstanceState {
  // The provider of the calling component ("erp"), set before each call.
  RuntimeProvider* erp = nullptr;
  // The syntax node of the calling identifier ("astnode"), set before each
  // call.
  const ASTNode* astnode = nullptr;
  // The engine monitor of the event a sink is handling ("monitor"); null
  // outside sinks. Not owned: the sink run that sets it holds the monitor
  // for its whole length, and every state made below it lives within that
  // run, so handing it on to a fresh state takes no reference count.
  ovra::engine::Monitor* monitor = nullptr;
  // Iterator state keyed by the calling component's instance id and a word,
  // for example "17from".
  IterState iter;

  // The state for a nested evaluation that starts clean (a loop, a function
  // body, an argument expression, an embedded expression, a module, a
  // constructor): no iterator state, no call context. It keeps the monitor,
  // so that an event added anywhere inside a sink's run - also inside a loop
  // or a function it calls - joins that run's cascade instead of starting a
  // cascade nobody waits for or reads the errors of.
  InstanceState Fresh() const {
    InstanceState s;
    s.monitor = monitor;
    return s;
  }
};

// The component that validates and evaluates one syntax node. Components are
// immutable after `Validate` and are evaluated by several threads at once;
// per-evaluation state lives in the scope and the instance state only.
class Runtime {
 public:
  virtual ~Runtime() = default;

  // Evaluates the node in scope `vs`.
  // REQUIRES: Validate() was called on the tree's root and succeeded.
  virtual Result Eval(Scope& vs, InstanceState& is) const = 0;

  // Checks the node and its children and stores what evaluation relies on.
  // Called once, on the root, after parsing and before the first Eval; not
  // thread-safe.
  virtual Error Validate() = 0;

  // For a component whose evaluation always yields the same value without
  // error and without looking at its scope or state (a literal), that value;
  // null for every other component. Evaluation may read it instead of
  // calling Eval. It stays valid, and unchanged after Validate, for as long
  // as the component lives.
  const Value* Constant() const { return constant_; }

 protected:
  const Value* constant_ = nullptr;
};

// Makes the runtime components of new nodes. Parses may run on several
// threads at once, so implementations must allow concurrent calls.
class RuntimeProvider {
 public:
  virtual ~RuntimeProvider() = default;

  // The component for `node`, picked by the node's name. The node has its
  // name and token but no children yet; the component may keep `node`.
  virtual std::unique_ptr<parser::Runtime> Runtime(ASTNode* node) = 0;
};

}  // namespace ovra::parser

#endif  // OVRA_PARSER_RUNTIME_H_
