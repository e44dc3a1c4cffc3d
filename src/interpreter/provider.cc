/*
 * Turns parsed nodes into runtime components and sets up the provider they run under. Registration
 * functions fill a map from node name to constructor, and a second table indexed by node kind is
 * derived from that map. A component request tries the kind table first and searches the map by
 * name only for nodes of kind kOther. Both tables are static and shared by all providers, while
 * the import locator, logger, processor and script arguments belong to one provider.
 */
#include "interpreter/provider.h"

#include <array>
#include <fstream>
#include <iterator>

#include "config/config.h"
#include "engine/processor.h"
#include "interpreter/base_runtime.h"
#include "interpreter/components.h"
#include "stdlib/host.h"
#include "stdlib/stdlib.h"
#include "util/logging/memory_logger.h"

namespace ovra::interpreter {

namespace {

// A group that stores with map[name] = ..., as the control group does, silently replaces an
// earlier entry of the same name.
ProviderMap buildProviderMap() {
  ProviderMap map;
  RegisterStructureComponents(map);
  RegisterValueComponents(map);
  RegisterOperatorComponents(map);
  RegisterIdentifierComponents(map);
  RegisterControlComponents(map);
  RegisterFunctionComponents(map);
  RegisterTryComponents(map);
  RegisterImportComponents(map);
  RegisterSinkComponents(map);
  return map;
}

// The directory part of the path by which the program was started (its first
// command-line argument), "." when it has none.
std::string programDirectory() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string argv0;
  std::getline(in, argv0, '\0');
  // "bin/tool" gives "bin" and a bare "tool" gives ".". If the file cannot be read, argv0 stays
  // empty and the result is also ".".
  size_t slash = argv0.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/tool" the slash is at 0, and substr(0, 0) would return an empty path instead of the
  // root.
  if (slash == 0) return "/";
  return argv0.substr(0, slash);
}

}  // namespace

const ProviderMap& providerMap() {
  static const ProviderMap map = buildProviderMap();
  return map;
}

OVRARuntimeProvider::OVRARuntimeProvider(std::string name,
                                         std::shared_ptr<util::OVRAImportLocator> importLocator,
                                         std::shared_ptr<util::logging::Logger> logger)
    : Name(std::move(name)), ImportLocator(std::move(importLocator)), Logger(std::move(logger)) {}

namespace {

// providerMap by node kind: the parser makes a node for nearly every token,
// and a kind picks its constructor without hashing the name.
using KindTable = std::array<ovraRuntimeNew, parser::kNodeKindCount>;

KindTable buildKindTable() {
  KindTable table{};
  for (const auto& [name, make] : providerMap()) {
    parser::NodeKind kind = parser::NodeKindOf(name);
    // Names of kind kOther share one slot and would overwrite each other, so the slot stays null
    // and Runtime looks them up by name.
    if (kind != parser::NodeKind::kOther) table[static_cast<size_t>(kind)] = make;
  }
  return table;
}

}  // namespace

std::unique_ptr<parser::Runtime> OVRARuntimeProvider::Runtime(parser::ASTNode* node) {
  static const KindTable byKind = buildKindTable();
  ovraRuntimeNew make = byKind[static_cast<size_t>(node->Kind)];
  if (make == nullptr && node->Kind == parser::NodeKind::kOther) {
    const ProviderMap& map = providerMap();
    auto it = map.find(node->Name);
    if (it != map.end()) make = it->second;
  }
  if (make == nullptr) return std::make_unique<invalidRuntime>(this, node);
  return make(this, node);
}

bool OVRARuntimeProvider::LibraryConst(std::string_view fullName, Value* out) const {
  if (fullName == stdlib::kScriptArgsConst) {
    *out = stdlib::ScriptArgsValue(ScriptArgs);
    return true;
  }
  return stdlib::GetStdlibConst(fullName, out);
}

std::shared_ptr<OVRARuntimeProvider> NewOVRARuntimeProvider(
    std::string name, std::shared_ptr<util::OVRAImportLocator> importLocator,
    std::shared_ptr<util::logging::Logger> logger) {
  if (!importLocator) importLocator = std::make_shared<util::FileImportLocator>(programDirectory());
  if (!logger) logger = util::logging::NewMemoryLogger(100);
  auto erp = std::make_shared<OVRARuntimeProvider>(std::move(name), std::move(importLocator),
                                                   std::move(logger));
  // The processor stays stopped until the first event is added.
  erp->Processor = engine::NewProcessor(config::Int(config::kWorkerCount));
  erp->Processor->SetFailOnFirstErrorInTriggerSequence(true);
  return erp;
}

}  // namespace ovra::interpreter
