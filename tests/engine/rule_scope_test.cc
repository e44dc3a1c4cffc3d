/*
 * Checks how a scope answers for dotted paths: the flag on the longest matching prefix decides,
 * and a path with no flagged prefix is refused. The table cases each build a fresh scope from a
 * flag map and probe it path by path. The plain tests cover replacing a flag on a live scope and
 * asking about several paths at once.
 */
#include "engine/rule_scope.h"

#include <gtest/gtest.h>

namespace ovra::engine {
namespace {

struct ScopeCase {
  const char* name;
  std::map<std::string, bool> allows;
  std::vector<std::pair<std::string, bool>> expect;
};

class RuleScopeTest : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(RuleScopeTest, IsAllowed) {
  const ScopeCase& c = GetParam();
  auto scope = NewRuleScope(c.allows);
  for (const auto& [path, allowed] : c.expect) {
    EXPECT_EQ(scope->IsAllowed(path), allowed) << "path '" << path << "'";
  }
}

// Prefixes match by whole segments: with only a.b allowed, a.b.c passes but a.bx does not. The
// empty path is the root, whose flag holds wherever no deeper flag overrides it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RuleScopeTest,
    ::testing::Values(
        ScopeCase{"Empty", {}, {{"", false}, {"a", false}, {"a.b", false}}},
        ScopeCase{"AllowAll", {{"", true}}, {{"", true}, {"a", true}, {"x.y.z", true}}},
        ScopeCase{"OnlyAB",
                  {{"a.b", true}},
                  {{"a.b", true}, {"a.b.c", true}, {"a", false}, {"a.bx", false}, {"x", false}}},
        ScopeCase{"AllButAB",
                  {{"", true}, {"a.b", false}},
                  {{"a.b", false}, {"a.b.c", false}, {"a", true}, {"a.c", true}, {"x", true}}},
        ScopeCase{"CaseMatters", {{"db.Write", true}}, {{"db.Write", true}, {"db.write", false}}},
        ScopeCase{"DeeperAllowUnderRefusal",
                  {{"a", false}, {"a.b.c", true}},
                  {{"a", false}, {"a.b", false}, {"a.b.c", true}, {"a.b.c.d", true}}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RuleScope, AddTwiceKeepsTheLastFlag) {
  RuleScope scope;
  scope.Add("a", true);
  scope.Add("a", false);
  EXPECT_FALSE(scope.IsAllowed("a"));
  scope.Add("a", true);
  // a.x has no flag of its own and passes through the one just restored on a.
  EXPECT_TRUE(scope.IsAllowed("a.x"));
}

TEST(RuleScope, IsAllowedAll) {
  RuleScope empty;
  // With no paths there is nothing to refuse, so even a scope without flags answers true.
  EXPECT_TRUE(empty.IsAllowedAll({}));
  EXPECT_FALSE(empty.IsAllowedAll({"a"}));
  auto scope = NewRuleScope({{"db.read", true}});
  EXPECT_TRUE(scope->IsAllowedAll({"db.read", "db.read.x"}));
  EXPECT_FALSE(scope->IsAllowedAll({"db.read", "db.write"}));
  EXPECT_TRUE(AllowAllScope()->IsAllowedAll({"db.write", "anything"}));
}

}  // namespace
}  // namespace ovra::engine
