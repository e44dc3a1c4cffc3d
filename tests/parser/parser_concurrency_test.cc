// Parses on several threads at once: the prototype table is shared, the
// block-brace replacement of conditions is per parse, and each parse's
// components come from a provider shared by all threads. Run under TSan.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "parser/parser.h"
#include "test_provider.h"

namespace ovra::parser {
namespace {

TEST(ParserConcurrencyTest, ParallelParsesSeeOnlyTheirOwnState) {
  // Conditions (where "{" starts the block) and map literals (where "{"
  // starts a map) parsed at the same moment on different threads.
  const std::vector<std::string> inputs = {
      "if a == 1 { x := {'k': 1} } elif b { y } else { z }",
      "m := {'a': {'b': [1, 2]}, 'c': 3}",
      "for i in range(10) { s := s + {'i': i}['i'] }",
      "for n < 3 { n := n + 1 }",
      "try { f({}) } except 'E' as e { log(e) } finally { done := true }",
      "sink s kindmatch ['x.*'], statematch {'a': 1} { addEvent('n', 'x.y', {}) }",
      "if {",
      "x := [1 2",
  };
  std::vector<std::string> expected;
  for (const std::string& in : inputs) {
    ParseResult r = Parse("t", in);
    expected.push_back(r.error ? r.error->Text() : r.node->String());
  }

  testing::RecordingProvider provider;
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  std::vector<int> mismatches(kThreads, 0);
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; round++) {
        size_t i = static_cast<size_t>(t + round) % inputs.size();
        ParseResult r = ParseWithRuntime("t", inputs[i], &provider);
        std::string got = r.error ? r.error->Text() : r.node->String();
        if (got != expected[i]) mismatches[static_cast<size_t>(t)]++;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(mismatches[static_cast<size_t>(t)], 0) << t;
  EXPECT_GT(provider.calls.load(), kThreads * kRounds);
}

// A tree made on one thread is read and released on others.
TEST(ParserConcurrencyTest, TreesAreSharedAcrossThreads) {
  ParseResult r = Parse("t", "func f(a) { return a + [1, 2, {'k': 'v'}] }");
  ASSERT_FALSE(r.error);
  std::shared_ptr<ASTNode> root = std::move(r.node);
  const std::string dump = root->String();
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; t++) {
    std::shared_ptr<ASTNode> mine = root->Children[1];  // the params node
    threads.emplace_back([&ok, t, mine = std::move(mine), root, &dump] {
      for (int i = 0; i < 100; i++) {
        if (root->String() == dump && mine->Name == "params") ok[static_cast<size_t>(t)]++;
      }
    });
  }
  root.reset();
  for (auto& th : threads) th.join();
  for (int v : ok) EXPECT_EQ(v, 100);
}

}  // namespace
}  // namespace ovra::parser
