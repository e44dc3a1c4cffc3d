// The common part of every runtime component, and the two trivial
// components.
//
// A component is created by the parser through the provider, once per node,
// and lives as long as its tree. It is immutable after Validate() and is
// evaluated by several threads at once; per-evaluation state lives in the
// scope and the instance state only.
#ifndef OVRA_INTERPRETER_BASE_RUNTIME_H_
#define OVRA_INTERPRETER_BASE_RUNTIME_H_

#include <string>

#include "interpreter/depth_guard.h"
#include "interpreter/provider.h"
#include "parser/ast.h"
#include "parser/runtime.h"
#include "parser/scope.h"
#include "value/result.h"

// OVRA_FLATTEN marks the evaluation of a component that runs on every call
// of a function (a body's statement list, a sum of calls) to have
// everything it calls inline: its operands' tests, results and signals are
// a few instructions each, and calls of them would cost more than they do.
// OVRA_INLINE_STEP marks the evaluation of a component that such a
// component runs inline (a conditional, a return in a statement list).
// Sanitizer builds keep those calls: their frames are many times larger,
// and one frame holding every inlined step would take the stack that deep
// recursion needs.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OVRA_FLATTEN
#define OVRA_INLINE_STEP [[gnu::noinline]]
#else
#define OVRA_FLATTEN [[gnu::flatten]]
#define OVRA_INLINE_STEP [[gnu::always_inline]]
#endif

namespace ovra::interpreter {

// The common component record: a process-unique instance ID (decimal text
// of a process-wide atomic counter, "1" for the first component ever made),
// the provider and the node. Leaf components derive from it and are final.
class baseRuntime : public parser::Runtime {
 public:
  // REQUIRES: `erp` outlives the component; `node` owns the component.
  baseRuntime(OVRARuntimeProvider* erp, parser::ASTNode* node);

  // Validates the node's children in order; the first error wins.
  Error Validate() override;
  // Null and no error.
  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override;

  const std::string& instanceID() const { return instanceID_; }
  OVRARuntimeProvider* erp() const { return erp_; }
  parser::ASTNode* node() const { return node_; }

 protected:
  // A runtime error of this provider, at `node` (default: this node).
  Error NewRuntimeError(const ErrorKind& kind, std::string detail) const {
    return erp_->NewRuntimeError(kind, std::move(detail), node_);
  }
  Error NewRuntimeError(const ErrorKind& kind, std::string detail,
                        const parser::ASTNode* at) const {
    return erp_->NewRuntimeError(kind, std::move(detail), at);
  }

  const std::string instanceID_;
  OVRARuntimeProvider* const erp_;
  parser::ASTNode* const node_;
};

// EvalNode's cases other than a call of a component: a node without
// component, a literal, a node met with the stack nearly used up or on a
// thread whose stack bounds are still to be read.
[[gnu::noinline]] Result EvalOther(const parser::ASTNode& node, parser::Scope& vs,
                                   parser::InstanceState& is);

// Evaluates `node` through its component. A node without component (a tree
// parsed without provider) evaluates to the "Unknown node" error; a literal
// yields its constant without a call. Inline: it runs once per node, and in
// the common case it is a test of the component, its constant and the stack,
// and the call.
inline Result EvalNode(const parser::ASTNode& node, parser::Scope& vs, parser::InstanceState& is) {
  const parser::Runtime* rt = node.Runtime.get();
  if (rt == nullptr || rt->Constant() != nullptr || StackMayBeExhausted()) [[unlikely]] {
    return EvalOther(node, vs, is);
  }
  return rt->Eval(vs, is);
}
// EvalNode for a node whose component was looked at before: `direct` is
// the node's component when it has one that is no literal (see
// DirectRuntime), null otherwise. Saves EvalNode's tests of the component
// for nodes evaluated again and again; the stack is tested as EvalNode
// tests it.
[[gnu::always_inline]] inline Result EvalDirect(const parser::Runtime* direct,
                                                const parser::ASTNode& node, parser::Scope& vs,
                                                parser::InstanceState& is) {
  if (direct == nullptr || StackMayBeExhausted()) [[unlikely]] {
    return EvalOther(node, vs, is);
  }
  return direct->Eval(vs, is);
}
// The component EvalDirect calls for `node`: its own, unless it has none or
// is a literal.
inline const parser::Runtime* DirectRuntime(const parser::ASTNode& node) {
  const parser::Runtime* rt = node.Runtime.get();
  return rt != nullptr && rt->Constant() == nullptr ? rt : nullptr;
}
// Validates `node` through its component (no component: the "Unknown node"
// error, as for a node the provider does not know).
Error ValidateNode(parser::ASTNode& node);

// Nodes that their parents read directly ("funccall", "params", "kvp", ...).
class voidRuntime final : public baseRuntime {
 public:
  using baseRuntime::baseRuntime;
};

// Nodes with a name the provider does not know, and "EOF": validation fails
// with ErrInvalidConstruct, "Unknown node: <name>"; so does evaluation.
class invalidRuntime final : public baseRuntime {
 public:
  using baseRuntime::baseRuntime;
  Error Validate() override;
  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override;

 private:
  Error UnknownNode() const;
};

// The number of components created so far in this process.
uint64_t InstanceCount();

}  // namespace ovra::interpreter

#endif  // OVRA_INTERPRETER_BASE_RUNTIME_H_
