/*
 * Fills small ring buffers past their capacity and checks which entries remain, in order from the
 * oldest. Add, AddWith and Log put entries in, Poll and DropOldest take the oldest out, and Slice,
 * StringSlice and String read without removing. ModCount goes up with each successful change, so
 * the tests use it to tell a real change from a refused one. The lock is a template parameter, and
 * the last test shares one locked buffer between threads.
 */
#include "common/datautil/ring_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "value/value.h"

namespace ovra::common::datautil {
namespace {

std::vector<std::string> Texts(const RingBuffer<Value>& rb) { return rb.StringSlice(); }

TEST(RingBufferTest, OverwritesOldestWhenFull) {
  RingBuffer<Value> rb(3);
  for (double d : {1.0, 2.0, 3.0, 4.0}) rb.Add(Value::Number(d));
  EXPECT_EQ(rb.Size(), 3u);
  EXPECT_EQ(Texts(rb), (std::vector<std::string>{"2", "3", "4"}));
  EXPECT_EQ(rb.Get(0).String(), "2");
  // The add that overwrote "1" counts once, like the others. The poll and the fifth add below
  // bring the count to 6.
  EXPECT_EQ(rb.ModCount(), 4u);

  std::optional<Value> polled = rb.Poll();
  ASSERT_TRUE(polled.has_value());
  EXPECT_EQ(polled->String(), "2");
  EXPECT_EQ(Texts(rb), (std::vector<std::string>{"3", "4"}));
  rb.Add(Value::Number(5));
  EXPECT_EQ(Texts(rb), (std::vector<std::string>{"3", "4", "5"}));
  EXPECT_EQ(rb.ModCount(), 6u);
}

TEST(RingBufferTest, PollOnEmptyChangesNothing) {
  RingBuffer<Value> rb(2);
  EXPECT_FALSE(rb.Poll().has_value());
  EXPECT_TRUE(rb.IsEmpty());
  EXPECT_EQ(rb.ModCount(), 0u);
  rb.Add(Value::Text("a"));
  EXPECT_FALSE(rb.IsEmpty());
  EXPECT_EQ(rb.Poll()->String(), "a");
  EXPECT_FALSE(rb.Poll().has_value());
  // One add and one successful poll; the two polls that found nothing do not count.
  EXPECT_EQ(rb.ModCount(), 2u);
}

TEST(RingBufferTest, LogSplitsAtLineEnds) {
  struct Case {
    std::vector<Value> values;
    std::vector<std::string> entries;
  };
  // A line end closes an entry even if nothing follows, so "c\n" leaves an empty entry at the end.
  // In the last case there is no blank after "a", because it is a text, but there is one between
  // nil and true.
  const Case cases[] = {
      {{Value::Text("a\nb")}, {"a", "b"}},
      {{Value::Text("c\n")}, {"c", ""}},
      // Blanks only between two neighbours that are both not texts.
      {{Value::Number(1), Value::Number(2), Value::Text("x"), Value::Number(3)}, {"1 2x3"}},
      {{Value::Text("a"), Value(), Value::Bool(true)}, {"a<nil> true"}},
  };
  for (const Case& c : cases) {
    RingBuffer<Value> rb(10);
    rb.Log(c.values);
    EXPECT_EQ(Texts(rb), c.entries);
  }
}

TEST(RingBufferTest, LogIntoTextBuffer) {
  // Three lines go into two places, so each line is an entry of its own and "one" is overwritten.
  RingBuffer<std::string> rb(2);
  rb.Log({Value::Text("one\ntwo\nthree")});
  EXPECT_EQ(rb.Slice(), (std::vector<std::string>{"two", "three"}));
}

TEST(RingBufferTest, StringJoinsEntries) {
  RingBuffer<Value> rb(4);
  EXPECT_EQ(rb.String(), "");
  rb.Add(Value::Number(1));
  rb.Add(Value::Text("x"));
  rb.Add(Value());
  // Line ends stand between the entries, with none after the last.
  EXPECT_EQ(rb.String(), "1\nx\n<nil>");
}

TEST(RingBufferTest, ResetKeepsCapacity) {
  RingBuffer<Value> rb(2);
  rb.Add(Value::Number(1));
  rb.Add(Value::Number(2));
  rb.Reset();
  EXPECT_TRUE(rb.IsEmpty());
  // Reset also starts the change count over, although two adds came before it.
  EXPECT_EQ(rb.ModCount(), 0u);
  EXPECT_EQ(rb.Capacity(), 2u);
  for (double d : {7.0, 8.0, 9.0}) rb.Add(Value::Number(d));
  EXPECT_EQ(Texts(rb), (std::vector<std::string>{"8", "9"}));
}

TEST(RingBufferTest, UnlockedVariantBehavesTheSame) {
  RingBuffer<int, NoLock> rb(3);
  for (int i = 1; i <= 5; i++) rb.Add(i);
  EXPECT_EQ(rb.Slice(), (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(*rb.Poll(), 3);
  // Indexes count from the oldest entry left: after the poll 4 is at 0 and 5 is at 1.
  EXPECT_EQ(rb.Get(1), 5);
}

TEST(RingBufferTest, InPlaceAccessOfUnlockedBuffer) {
  RingBuffer<std::string, NoLock> rb(2);
  EXPECT_EQ(rb.Oldest(), nullptr);
  // The callback writes into the slot and then returns false. The write must not show up as an
  // entry.
  EXPECT_FALSE(rb.AddWith([](std::string& slot) {
    slot = "refused";
    return false;
  }));
  EXPECT_TRUE(rb.IsEmpty());
  for (const char* text : {"a", "b", "c"}) {
    EXPECT_TRUE(rb.AddWith([text](std::string& slot) {
      slot = text;
      return true;
    }));
  }
  EXPECT_EQ(rb.Slice(), (std::vector<std::string>{"b", "c"}));  // "a" was overwritten
  std::string* oldest = rb.Oldest();
  ASSERT_NE(oldest, nullptr);
  EXPECT_EQ(*oldest, "b");
  rb.DropOldest();
  EXPECT_EQ(rb.Slice(), (std::vector<std::string>{"c"}));
  EXPECT_EQ(*rb.Oldest(), "c");
  rb.DropOldest();
  EXPECT_EQ(rb.Oldest(), nullptr);
  // Three accepted adds and two drops. The refused add is not counted.
  EXPECT_EQ(rb.ModCount(), 5u);
}

// Writers, pollers and readers at once: the buffer never holds more than its
// capacity, every polled entry was added, and nothing races (run under TSan).
TEST(RingBufferTest, ConcurrentUse) {
  RingBuffer<Value> rb(8);
  constexpr int kPerWriter = 2000;
  std::vector<std::thread> threads;
  std::atomic<int> polled{0};
  for (int w = 0; w < 3; w++) {
    // The writer number is captured by value, because the loop variable changes while the threads
    // run. It gives each writer its own range: writer 2 ends at 2 * 2000 + 1999 = 5999, below the
    // bound the poller checks.
    threads.emplace_back([&rb, w] {
      for (int i = 0; i < kPerWriter; i++) rb.Add(Value::Number(w * kPerWriter + i));
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kPerWriter; i++) {
      if (auto v = rb.Poll()) {
        EXPECT_TRUE(v->IsNumber());
        EXPECT_LT(v->AsNumber(), 3 * kPerWriter);
        polled++;
      }
    }
  });
  threads.emplace_back([&rb] {
    for (int i = 0; i < kPerWriter; i++) {
      // The two sizes are checked separately and not against each other, since other threads can
      // change the buffer between the calls.
      EXPECT_LE(rb.Size(), 8u);
      EXPECT_LE(rb.Slice().size(), 8u);
      (void)rb.String();
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_LE(rb.Size(), 8u);
  // Changes are adds plus successful polls, so taking the polls away must leave the 6000 adds.
  EXPECT_EQ(rb.ModCount() - static_cast<uint64_t>(polled.load()), 3u * kPerWriter);
}

}  // namespace
}  // namespace ovra::common::datautil
