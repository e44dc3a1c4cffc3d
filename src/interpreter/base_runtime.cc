#include "interpreter/base_runtime.h"

#include <atomic>

#include "interpreter/components.h"
#include "interpreter/depth_guard.h"
#include "value/format.h"

namespace ovra::interpreter {

namespace {

// Components are also made while code runs (interpolation, imports), on any
// thread, so the counter is atomic. It is never reset: IDs stay unique for
// the life of the process, across providers and parses.
std::atomic<uint64_t> instanceCounter{0};

std::string newInstanceID() {
  return std::to_string(instanceCounter.fetch_add(1, std::memory_order_relaxed) + 1);
}

Error UnknownNodeError(const parser::ASTNode& node) {
  // Without a component there is no provider to name the source.
  return util::NewRuntimeError("", util::ErrInvalidConstruct, Format("Unknown node: %s", node.Name),
                               &node);
}

}  // namespace

baseRuntime::baseRuntime(OVRARuntimeProvider* erp, parser::ASTNode* node)
    : instanceID_(newInstanceID()), erp_(erp), node_(node) {}

Error baseRuntime::Validate() {
  for (const auto& child : node_->Children) {
    OVRA_RETURN_IF_ERROR(ValidateNode(*child));
  }
  return nullptr;
}

Result baseRuntime::Eval(parser::Scope&, parser::InstanceState&) const { return Value(); }

Result EvalNode(const parser::ASTNode& node, parser::Scope& vs, parser::InstanceState& is) {
  if (!node.Runtime) return UnknownNodeError(node);
  if (StackNearlyExhausted()) {
    auto* component = dynamic_cast<const baseRuntime*>(node.Runtime.get());
    return NestingLimitError(component ? component->erp()->Name : std::string(),
                             "Evaluation nested too deeply for the thread's stack", &node, vs);
  }
  return node.Runtime->Eval(vs, is);
}

Error ValidateNode(parser::ASTNode& node) {
  if (!node.Runtime) return UnknownNodeError(node);
  return node.Runtime->Validate();
}

Error invalidRuntime::UnknownNode() const {
  return NewRuntimeError(util::ErrInvalidConstruct, Format("Unknown node: %s", node_->Name));
}

Error invalidRuntime::Validate() {
  OVRA_RETURN_IF_ERROR(baseRuntime::Validate());
  return UnknownNode();
}

Result invalidRuntime::Eval(parser::Scope&, parser::InstanceState&) const {
  return Result(Value(), UnknownNode());
}

uint64_t InstanceCount() { return instanceCounter.load(); }

void RegisterStructureComponents(ProviderMap& map) {
  for (const char* name :
       {"funccall", "compaccess", "params", "kvp", "preset", "as", "except", "finally"}) {
    map[name] = &NewComponent<voidRuntime>;
  }
  map["EOF"] = &NewComponent<invalidRuntime>;
}

}  // namespace ovra::interpreter
