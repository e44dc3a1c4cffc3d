// A runtime provider for parser tests: every node gets a component that
// evaluates to nothing and remembers its node and how many children the node
// had when the component was made.
#ifndef OVRA_TESTS_PARSER_TEST_PROVIDER_H_
#define OVRA_TESTS_PARSER_TEST_PROVIDER_H_

#include <atomic>
#include <memory>

#include "parser/ast.h"
#include "parser/runtime.h"

namespace ovra::parser::testing {

class RecordingRuntime final : public Runtime {
 public:
  RecordingRuntime(ASTNode* created, size_t children)
      : node(created), children_at_creation(children) {}
  Result Eval(Scope&, InstanceState&) const override { return Result(); }
  Error Validate() override { return nullptr; }

  ASTNode* const node;
  const size_t children_at_creation;
};

class RecordingProvider final : public RuntimeProvider {
 public:
  std::unique_ptr<parser::Runtime> Runtime(ASTNode* node) override {
    calls++;
    return std::make_unique<RecordingRuntime>(node, node->Children.size());
  }
  std::atomic<int> calls{0};
};

}  // namespace ovra::parser::testing

#endif  // OVRA_TESTS_PARSER_TEST_PROVIDER_H_
