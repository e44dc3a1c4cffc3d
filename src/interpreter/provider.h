// The runtime provider: the interpreter's factory and context object.
//
// The parser asks the provider for the runtime component of every node it
// creates; the provider picks the component's constructor from `providerMap`
// by the node's name. Every component keeps a plain pointer to its provider
// and uses it for the name shown in its errors, the import locator, the
// logger and the event processor.
//
// `providerMap` is assembled once, at first use, from one registration
// function per group of node names (components.h); a group's components live
// in its own rt_*.cc file. Names without a registered constructor get an
// `invalidRuntime`, which fails validation with "Unknown node: <name>".
#ifndef OVRA_INTERPRETER_PROVIDER_H_
#define OVRA_INTERPRETER_PROVIDER_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "parser/ast.h"
#include "parser/runtime.h"
#include "util/import_locator.h"
#include "util/logging/logger.h"
#include "util/runtime_error.h"
#include "value/error.h"

namespace ovra::engine {
class Processor;
}  // namespace ovra::engine

namespace ovra::interpreter {

class OVRARuntimeProvider;

// Constructor of a component: takes the provider and the node.
using ovraRuntimeNew = std::unique_ptr<parser::Runtime> (*)(OVRARuntimeProvider* erp,
                                                            parser::ASTNode* node);

struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
using ProviderMap = std::unordered_map<std::string, ovraRuntimeNew, NameHash, std::equal_to<>>;

// The process-wide table from node name to component constructor. Built on
// first use (thread-safe), read-only afterwards.
const ProviderMap& providerMap();

// The constructor used in providerMap for a component type T whose
// constructor takes (OVRARuntimeProvider*, parser::ASTNode*).
template <typename T>
std::unique_ptr<parser::Runtime> NewComponent(OVRARuntimeProvider* erp, parser::ASTNode* node) {
  return std::make_unique<T>(erp, node);
}

// The provider. Its fields are set at construction and only read afterwards
// (except `Processor` and `ScriptArgs`, see below), so it may be used from
// any thread.
// REQUIRES: the provider outlives every tree parsed with it.
class OVRARuntimeProvider final : public parser::RuntimeProvider {
 public:
  OVRARuntimeProvider(std::string name, std::shared_ptr<util::OVRAImportLocator> importLocator,
                      std::shared_ptr<util::logging::Logger> logger);

  // The component for `node`: providerMap[node name](this, node), or an
  // invalidRuntime when the name is unknown.
  std::unique_ptr<parser::Runtime> Runtime(parser::ASTNode* node) override;

  // A runtime error with this provider's name as source, positioned at the
  // node's token (0 and 0 without node or token).
  Error NewRuntimeError(const ErrorKind& kind, std::string detail,
                        const parser::ASTNode* node) const {
    return util::NewRuntimeError(Name, kind, std::move(detail), node);
  }
  Error NewRuntimeError(Error kind, std::string detail, const parser::ASTNode* node) const {
    return util::NewRuntimeError(Name, std::move(kind), std::move(detail), node);
  }

  // Name of the interpreter instance; the source of every runtime error.
  const std::string Name;
  // Resolves import paths to code.
  const std::shared_ptr<util::OVRAImportLocator> ImportLocator;
  // Receives the language's log, error and debug calls.
  const std::shared_ptr<util::logging::Logger> Logger;
  // The event engine that sinks register with and events are added to; made
  // by NewOVRARuntimeProvider (with "WorkerCount" workers, failing a trigger
  // sequence on its first error) and not started there.
  std::shared_ptr<engine::Processor> Processor;
  // The words after the script file of `run` (empty in the console); the
  // program reads them as os.args. Set before the program runs.
  std::vector<std::string> ScriptArgs;

  // The library constant bound to a dotted name, as this provider's
  // programs see it: os.args from ScriptArgs, every other one from the
  // standard library table.
  bool LibraryConst(std::string_view fullName, Value* out) const;
};

// A new provider. Without a locator it reads imports relative to the
// directory of the running program; without a logger it logs into a memory
// logger of 100 entries.
std::shared_ptr<OVRARuntimeProvider> NewOVRARuntimeProvider(
    std::string name, std::shared_ptr<util::OVRAImportLocator> importLocator,
    std::shared_ptr<util::logging::Logger> logger);

// The provider that made the component which stored `is.erp`, or null.
inline OVRARuntimeProvider* ProviderOf(const parser::InstanceState& is) {
  return static_cast<OVRARuntimeProvider*>(is.erp);
}

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_PROVIDER_H_
