#include "parser/node_kind.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "parser/ast.h"
#include "parser/parser.h"
#include "test_provider.h"

namespace ovra::parser {
namespace {

TEST(NodeKind, EveryFixedNameHasItsOwnKind) {
  std::set<std::string_view> names;
  for (size_t i = 0; i < kNodeKindCount; i++) {
    const auto kind = static_cast<NodeKind>(i);
    const std::string_view name = NodeKindName(kind);
    if (kind == NodeKind::kOther || kind == NodeKind::kPunctuation) {
      EXPECT_EQ(name, "") << i;
      continue;
    }
    EXPECT_FALSE(name.empty()) << i;
    EXPECT_TRUE(names.insert(name).second) << "name given twice: " << name;
    EXPECT_EQ(NodeKindOf(name), kind) << name;
  }
  EXPECT_EQ(names.size(), kNodeKindCount - 2);
}

TEST(NodeKind, KindOfAName) {
  struct Case {
    std::string_view name;
    NodeKind kind;
  };
  const Case cases[] = {
      {"", NodeKind::kPunctuation},
      {"plus", NodeKind::kPlus},
      {">=", NodeKind::kGEQ},
      {">", NodeKind::kGT},
      {":=", NodeKind::kAssign},
      {"as", NodeKind::kAs},    // the last kind
      {"EOF", NodeKind::kEOF},  // the first fixed kind
      {"if", NodeKind::kIf},    // also the start of "identifier"
      {"identifier", NodeKind::kIdentifier},
      {"Plus", NodeKind::kOther},   // names are case-sensitive
      {"plu", NodeKind::kOther},    // a prefix of a name
      {"pluss", NodeKind::kOther},  // a name with more after it
      {"nosuchnode", NodeKind::kOther},
      {"a", NodeKind::kOther},  // sorts before every lower-case name
      {"~", NodeKind::kOther},  // sorts after every name
      {std::string_view("in\0", 3), NodeKind::kOther},
  };
  for (const Case& c : cases) EXPECT_EQ(NodeKindOf(c.name), c.kind) << c.name;
}

TEST(NodeKind, NodesGetTheKindOfTheirName) {
  const LexToken tok(TokenNumber, 0, "1", false, false, 1, 1);
  ASTNode byString(std::string("plus"), std::nullopt);
  ASTNode byView(std::string_view("minus"), LexToken(tok));
  ASTNode bare(std::string_view("statements"));
  ASTNode unknown(std::string("nosuchnode"), tok);
  ASTNode byKind(NodeKind::kTimes);
  ASTNode byKindWithToken(NodeKind::kNumber, LexToken(tok));
  ASTNode punctuation(NodeKind::kPunctuation);
  ASTNode empty;
  struct Want {
    const ASTNode* node;
    NodeKind kind;
    std::string_view name;
  };
  const Want wants[] = {
      {&byString, NodeKind::kPlus, "plus"},         {&byView, NodeKind::kMinus, "minus"},
      {&bare, NodeKind::kStatements, "statements"}, {&unknown, NodeKind::kOther, "nosuchnode"},
      {&byKind, NodeKind::kTimes, "times"},         {&byKindWithToken, NodeKind::kNumber, "number"},
      {&punctuation, NodeKind::kPunctuation, ""},   {&empty, NodeKind::kPunctuation, ""},
  };
  for (const Want& w : wants) {
    EXPECT_EQ(w.node->Kind, w.kind) << w.name;
    EXPECT_EQ(w.node->Name, w.name);
  }
  ASSERT_TRUE(byKindWithToken.Token);
  EXPECT_EQ(byKindWithToken.Token->Val, "1");
  EXPECT_EQ(byKindWithToken.String(), "number: 1\n");
}

// Every node of `root`'s tree, its root first.
std::vector<const ASTNode*> AllNodes(const ASTNode& root) {
  std::vector<const ASTNode*> out{&root};
  for (size_t i = 0; i < out.size(); i++) {
    for (const auto& c : out[i]->Children) out.push_back(c.get());
  }
  return out;
}

// A program with a node of every kind a finished tree can hold.
constexpr std::string_view kEveryConstruct = R"(import 'lib' as lib
sink s kindmatch ['a'], scopematch 'x', statematch {'a': 1}, priority 2, suppresses ['b'] { }
func f(a, b = 2) { return a }
x := [1, 'two', true, false, null, {'k': 1}]
y := x[0] + a.b(1).c - 3 * 4 / 5 // 6 % 7
if y >= 1 and y <= 2 or not y != 3 { } elif y == 4 { } else { }
for y > 1 { break }
for i in [1, 2] { continue }
z := -1 < +2
t := 'a' like 'b' and 'a' hasprefix 'b' and 'a' hassuffix 'b' and 1 in [1] and 1 notin [2]
try { } except 'e' as err { } finally { }
try { } except 'e' err { }
)";

TEST(NodeKind, ParserSetsTheKindOfEveryNode) {
  // Once without and once with a provider: the parser reuses dropped
  // punctuation nodes for new ones, and a reused node must take on the new
  // node's kind with its name.
  testing::RecordingProvider provider;
  for (RuntimeProvider* rp :
       {static_cast<RuntimeProvider*>(nullptr), static_cast<RuntimeProvider*>(&provider)}) {
    ParseResult r = ParseWithRuntime("kinds", kEveryConstruct, rp);
    ASSERT_FALSE(r.error) << r.error->Text();
    std::set<NodeKind> seen;
    for (const ASTNode* n : AllNodes(*r.node)) {
      EXPECT_EQ(n->Kind, NodeKindOf(n->Name)) << n->Name;
      seen.insert(n->Kind);
    }
    for (size_t i = 0; i < kNodeKindCount; i++) {
      const auto kind = static_cast<NodeKind>(i);
      const bool inTrees =
          kind != NodeKind::kOther && kind != NodeKind::kPunctuation && kind != NodeKind::kEOF;
      EXPECT_EQ(seen.count(kind), inTrees ? 1u : 0u) << NodeKindName(kind);
    }
  }
}

}  // namespace
}  // namespace ovra::parser
