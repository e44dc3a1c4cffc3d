/*
 * Checks the provider that hands out runtime components for syntax tree nodes: what a new one
 * holds, and which component a node gets. Most nodes here are built by hand and given their
 * component through Runtime(), so a single node can be validated or evaluated without a whole
 * program around it. Evaluation takes the fixture's global scope and a fresh instance state.
 */
#include <gtest/gtest.h>

#include <typeinfo>

#include "engine/processor.h"
#include "program_fixture.h"
#include "util/runtime_error.h"

namespace ovra::interpreter::testing {
namespace {

TEST(Provider, MakesAStoppedProcessorWithTheConfiguredWorkers) {
  // Locator and logger are passed as null, so the last two checks show that the provider fills in
  // its own.
  auto erp = NewOVRARuntimeProvider("p", nullptr, nullptr);
  ASSERT_NE(erp->Processor, nullptr);
  EXPECT_TRUE(erp->Processor->Stopped());
  // The count comes from the configuration, which this test leaves alone; a test that changes it
  // must reset it afterwards.
  EXPECT_EQ(erp->Processor->Workers(), 1);
  ASSERT_NE(erp->Logger, nullptr);
  ASSERT_NE(erp->ImportLocator, nullptr);
}

TEST(Provider, InstanceIDsCountUpAcrossParses) {
  Interp in;
  auto a = parser::ParseWithRuntime("a", "x", &in.erp());
  auto b = parser::ParseWithRuntime("b", "x", &in.erp());
  ASSERT_FALSE(a.error);
  ASSERT_FALSE(b.error);
  // The ids are texts; they are compared as numbers below because "10" sorts before "9" as text.
  auto* ra = dynamic_cast<baseRuntime*>(a.node->Runtime.get());
  auto* rb = dynamic_cast<baseRuntime*>(b.node->Runtime.get());
  ASSERT_NE(ra, nullptr);
  ASSERT_NE(rb, nullptr);
  // Every node of the second parse, its look-ahead end node included, comes later.
  EXPECT_GT(std::stoull(rb->instanceID()), std::stoull(ra->instanceID()));
}

TEST(Provider, UnknownNodesFailValidation) {
  Interp in;
  parser::ASTNode eof("EOF", parser::LexToken(parser::TokenEOF, 0, "", false, false, 2, 4));
  eof.Runtime = in.erp().Runtime(&eof);
  Error err = eof.Runtime->Validate();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(),
            "OVRA error in OVRA console: Invalid construct (Unknown node: EOF) (Line:2 Pos:4)");
  const auto* rt = util::AsRuntimeError(err);
  ASSERT_NE(rt, nullptr);
  EXPECT_TRUE(IsKind(rt->Type(), util::ErrInvalidConstruct));

  // Without a token there is no position, so the expected text lacks the "(Line:2 Pos:4)" ending
  // seen above.
  parser::ASTNode odd("nosuchnode", std::nullopt);
  odd.Runtime = in.erp().Runtime(&odd);
  parser::InstanceState is;
  Result r = odd.Runtime->Eval(in.global(), is);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->Text(),
            "OVRA error in OVRA console: Invalid construct (Unknown node: nosuchnode)");
}

// The component table names every fixed node kind once, and a node gets
// the same component whether it was made by kind (as the parser does) or by
// name.
TEST(Provider, ComponentTableCoversEveryKind) {
  Interp in;
  const ProviderMap& map = providerMap();
  EXPECT_EQ(map.size(), parser::kNodeKindCount - 2);
  for (const auto& [name, make] : map) {
    const parser::NodeKind kind = parser::NodeKindOf(name);
    EXPECT_NE(kind, parser::NodeKind::kOther) << name;
    parser::ASTNode byKind(kind);
    parser::ASTNode byName(name, std::nullopt);
    std::unique_ptr<parser::Runtime> picked = in.erp().Runtime(&byKind);
    std::unique_ptr<parser::Runtime> direct = make(&in.erp(), &byName);
    ASSERT_TRUE(picked && direct) << name;
    // On a reference, typeid gives the type of the object itself, not the declared base type.
    const parser::Runtime& a = *picked;
    const parser::Runtime& b = *direct;
    EXPECT_EQ(typeid(a), typeid(b)) << name;
  }
}

TEST(Provider, StructureNodesAreVoid) {
  Interp in;
  for (const char* name : {"funccall", "compaccess", "params", "kvp", "preset", "as"}) {
    parser::ASTNode n(name, std::nullopt);
    n.Runtime = in.erp().Runtime(&n);
    EXPECT_FALSE(n.Runtime->Validate()) << name;
    parser::InstanceState is;
    Result r = n.Runtime->Eval(in.global(), is);
    EXPECT_FALSE(r.error) << name;
    EXPECT_TRUE(r.value.IsNull()) << name;
  }
}

}  // namespace
}  // namespace ovra::interpreter::testing
