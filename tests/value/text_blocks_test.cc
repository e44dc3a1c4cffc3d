#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "value/value.h"

namespace ovra {
namespace {

std::string TextFor(int i) { return "text " + std::to_string(i) + std::string(i % 40, 'x'); }

// Texts made on one thread and let go of on another, while both threads keep
// making new ones: every text reads what it was made with, whichever
// thread's released storage it reuses, short texts and long ones alike.
TEST(TextStorage, TextsOutliveAndCrossThreads) {
  constexpr int kRounds = 200;
  constexpr int kPerRound = 100;
  Value shared = Value::NewList();
  bool bad = false;
  std::thread maker([&] {
    for (int r = 0; r < kRounds; ++r) {
      std::vector<Value> made;
      for (int i = 0; i < kPerRound; ++i) made.push_back(Value::Text(TextFor(r * kPerRound + i)));
      shared.AsList()->Replace(std::move(made));
    }
  });
  std::vector<Value> kept;
  for (int r = 0; r < kRounds; ++r) {
    // Takes the maker's texts (the maker lets go of its own references) and
    // drops the ones taken before, on this thread.
    std::vector<Value> taken = shared.AsList()->Snapshot();
    kept.swap(taken);
    taken.clear();
    for (int i = 0; i < kPerRound; ++i) {
      Value own = Value::Text(TextFor(kRounds * kPerRound + i));
      if (own.AsText() != TextFor(kRounds * kPerRound + i)) bad = true;
    }
  }
  maker.join();
  EXPECT_FALSE(bad);
  for (const Value& v : shared.AsList()->Snapshot()) {
    ASSERT_TRUE(v.IsText());
    EXPECT_EQ(v.AsText().rfind("text ", 0), 0u) << v.AsText();
  }
  std::vector<Value> last = shared.AsList()->Snapshot();
  ASSERT_EQ(last.size(), size_t{kPerRound});
  for (int i = 0; i < kPerRound; ++i) {
    EXPECT_EQ(last[i].AsText(), TextFor((kRounds - 1) * kPerRound + i));
  }
  for (const Value& v : kept) {
    ASSERT_TRUE(v.IsText());
    const std::string& t = v.AsText();
    const int n = std::stoi(t.substr(5));
    EXPECT_EQ(t, TextFor(n));
  }
}

}  // namespace
}  // namespace ovra
