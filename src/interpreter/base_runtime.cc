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

[[gnu::noinline]] Error UnknownNodeError(const parser::ASTNode& node) {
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

namespace {

std::string SourceOf(const parser::ASTNode& node) {
  auto* component = dynamic_cast<const baseRuntime*>(node.Runtime.get());
  return component ? component->erp()->Name : std::string();
}

// The failures of EvalNode and ValidateNode stay out of line: both recurse
// once per tree level, and what is inlined into them is paid for in stack
// at every level, also when it never runs.
[[gnu::noinline]] Error EvalTooDeep(const parser::ASTNode& node, parser::Scope& vs) {
  return NestingLimitError(SourceOf(node), "Evaluation nested too deeply for the thread's stack",
                           &node, vs);
}

[[gnu::noinline]] Error ValidateTooDeep(const parser::ASTNode& node) {
  return util::NewRuntimeError(SourceOf(node), util::ErrRuntimeError,
                               "Syntax tree nested too deeply for the thread's stack", &node);
}

}  // namespace

Result EvalOther(const parser::ASTNode& node, parser::Scope& vs, parser::InstanceState& is) {
  const parser::Runtime* rt = node.Runtime.get();
  if (rt == nullptr) return UnknownNodeError(node);
  if (const Value* c = rt->Constant()) return *c;
  if (StackNearlyExhausted()) return EvalTooDeep(node, vs);
  return rt->Eval(vs, is);
}

Error ValidateNode(parser::ASTNode& node) {
  if (!node.Runtime) return UnknownNodeError(node);
  // Validation walks the tree by recursion, as evaluation does: a tree too
  // high for this thread's stack (a very long operator chain) fails here.
  if (StackNearlyExhausted()) return ValidateTooDeep(node);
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
