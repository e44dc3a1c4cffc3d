/*
 * Checks a priority queue that hands out the lowest number first, an integer heap, and sort
 * functions that order values by their text form. Some tests look at what comes out, others at the
 * raw heap array, which is not sorted and depends on how entries were sifted. The queue breaks
 * ties by push order, and its MinPriority hook is consulted when entries are read, so held-back
 * entries stay stored and can reappear later.
 */
#include "common/sortutil/sortutil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/sortutil/heap.h"
#include "common/sortutil/priority_queue.h"
#include "value/error.h"

namespace ovra::common::sortutil {
namespace {

// Pops until the queue gives nothing, which leaves it empty unless an admission limit holds
// entries back.
std::vector<std::string> Drain(PriorityQueue<std::string>& q) {
  std::vector<std::string> out;
  while (auto v = q.Pop()) out.push_back(*v);
  return out;
}

TEST(PriorityQueue, EqualPrioritiesComeOutInPushOrder) {
  auto q = NewPriorityQueue<std::string>();
  q.Push("a", 5);
  q.Push("b", 1);
  q.Push("c", 5);
  q.Push("d", 1);
  EXPECT_EQ(q.Size(), 4u);
  // Priority 1 goes before 5, and within each priority the push order decides: b before d, then a
  // before c.
  EXPECT_EQ(Drain(q), (std::vector<std::string>{"b", "d", "a", "c"}));
  EXPECT_EQ(q.Size(), 0u);
  EXPECT_FALSE(q.Pop().has_value());
  EXPECT_EQ(q.Peek(), nullptr);
}

TEST(PriorityQueue, ManyEqualPrioritiesStayFifo) {
  PriorityQueue<int> q;
  for (int i = 0; i < 200; i++) q.Push(i, i % 3);
  // Holds the latest value popped for each of the three priorities. It starts at -1 so that the
  // value 0 passes the strict comparison. Because i is pushed in rising order with priority i % 3,
  // the values must come out as 0, 3, 6 up to 198, then 1, 4, 7 and so on.
  std::vector<int> last(3, -1);
  int prev_priority = 0;
  while (auto v = q.Pop()) {
    int p = *v % 3;
    EXPECT_GE(p, prev_priority);
    EXPECT_GT(*v, last[p]);
    last[p] = *v;
    prev_priority = p;
  }
}

TEST(PriorityQueue, NegativePriorityIsStoredAsZero) {
  PriorityQueue<std::string> q;
  q.Push("x", -3);
  EXPECT_EQ(q.CurrentPriority(), 0);
  EXPECT_EQ(q.String(), "[ x (0) ]");
}

TEST(PriorityQueue, StringShowsHeapArrayOrder) {
  PriorityQueue<Value> q;
  EXPECT_EQ(q.String(), "[ ]");
  q.Push(Value::Text("a"), 3);
  q.Push(Value::Number(2.5), 1);
  q.Push(Value::NewList({Value::Text("x"), Value::Text("y")}), 2);
  // Pushing 1 sifts it to the front; 3 moves to the pushed slot.
  EXPECT_EQ(q.String(), "[ 2.5 (1) a (3) [x y] (2) ]");
}

TEST(PriorityQueue, AdmissionLimitHoldsBackHigherPriorities) {
  PriorityQueue<std::string> q;
  q.MinPriority = [] { return int64_t{2}; };
  q.Push("p3", 3);
  q.Push("p4", 4);
  EXPECT_EQ(q.Size(), 0u);
  EXPECT_EQ(q.SizeCurrentPriority(), 0u);
  EXPECT_FALSE(q.Pop().has_value());
  EXPECT_EQ(q.Peek(), nullptr);
  EXPECT_EQ(q.CurrentPriority(), 3);  // not subject to the limit
  // The limit is tested against the front entry alone. With p3 in front nothing is visible; with
  // p1 in front all three entries count, including those above the limit; once p1 is popped, p3 is
  // in front again and hides the rest.
  q.Push("p1", 1);
  EXPECT_EQ(q.Size(), 3u);
  ASSERT_NE(q.Peek(), nullptr);
  EXPECT_EQ(*q.Peek(), "p1");
  EXPECT_EQ(q.Pop().value_or(""), "p1");
  EXPECT_EQ(q.Size(), 0u);

  // A limit of 0 or less holds nothing back.
  q.MinPriority = [] { return int64_t{0}; };
  EXPECT_EQ(q.Size(), 2u);
}

TEST(PriorityQueue, SizeCurrentPriorityCountsFrontPriority) {
  PriorityQueue<int> q;
  EXPECT_EQ(q.SizeCurrentPriority(), 0u);
  q.Push(1, 2);
  q.Push(2, 1);
  q.Push(3, 1);
  // Counts the two entries that share the front priority 1 and leaves out the one with priority 2.
  EXPECT_EQ(q.SizeCurrentPriority(), 2u);
  EXPECT_EQ(q.CurrentPriority(), 1);
}

TEST(PriorityQueue, ClearRestartsOrder) {
  PriorityQueue<std::string> q;
  q.Push("old1", 1);
  q.Push("old2", 1);
  q.Clear();
  EXPECT_EQ(q.Size(), 0u);
  // An empty queue reports priority 0, the same as a stored entry of priority 0, so this value
  // alone does not show that the queue is empty.
  EXPECT_EQ(q.CurrentPriority(), 0);
  q.Push("n1", 1);
  q.Push("n2", 1);
  EXPECT_EQ(Drain(q), (std::vector<std::string>{"n1", "n2"}));
}

TEST(IntHeap, PeekRemoveFirstRemoveAll) {
  IntHeap h;
  for (int64_t x : {3, 1, 2}) h.Insert(x);
  EXPECT_EQ(h.Peek(), 1);
  h.RemoveFirst(1);
  EXPECT_EQ(h.Peek(), 2);
  EXPECT_EQ(h.Len(), 2u);

  IntHeap g;
  for (int64_t x : {2, 2, 5}) g.Insert(x);
  // Both copies of 2 must go, whereas RemoveFirst takes out a single one.
  g.RemoveAll(2);
  EXPECT_EQ(g.Values(), (std::vector<int64_t>{5}));
}

TEST(IntHeap, RemoveFirstOfAbsentValueChangesNothing) {
  IntHeap h;
  for (int64_t x : {4, 7, 5, 9}) h.Insert(x);
  // The raw array is compared, not the sorted order, so even a harmless reshuffle would fail. The
  // absent 6 lies between stored values, which would expose a removal of the nearest one.
  std::vector<int64_t> before = h.Values();
  h.RemoveFirst(6);
  EXPECT_EQ(h.Values(), before);
}

TEST(IntHeap, RemoveFirstRemovesOneOccurrenceAndKeepsOrder) {
  IntHeap h;
  for (int64_t x : {5, 3, 8, 3, 1, 9, 3, 7}) h.Insert(x);
  // The 3s lie below the root, which holds 1, so this removes from inside the heap. Popping
  // everything afterwards shows that the order was repaired and that two of the three 3s remain.
  h.RemoveFirst(3);
  std::vector<int64_t> out;
  while (!h.Empty()) out.push_back(h.PopMin());
  EXPECT_EQ(out, (std::vector<int64_t>{1, 3, 3, 5, 7, 8, 9}));
}

TEST(IntHeap, EmptyPeekIsAnInternalError) {
  IntHeap h;
  EXPECT_THROW(h.Peek(), InternalError);
  EXPECT_THROW(h.PopMin(), InternalError);
}

TEST(IntHeap, InitOrdersArbitraryArray) {
  IntHeap h;
  for (int64_t x : {9, 4, 7, 1, 8, 2}) h.Push(x);  // plain appends
  // Needed before PopMin, because the appended array is not a heap yet: the smallest value, 1,
  // sits at index 3.
  HeapInit(h);
  std::vector<int64_t> out;
  while (!h.Empty()) out.push_back(h.PopMin());
  EXPECT_EQ(out, (std::vector<int64_t>{1, 2, 4, 7, 8, 9}));
}

TEST(SortOrders, UInt64sAscending) {
  // The largest unsigned value has the bits of -1, so a signed comparison would put it first
  // instead of last.
  UInt64Slice s = {5, 18446744073709551615ull, 0, 3};
  UInt64s(s);
  EXPECT_EQ(s, (UInt64Slice{0, 3, 5, 18446744073709551615ull}));
}

TEST(SortOrders, InterfaceStringsByTextForm) {
  // Numbers compare as text, so "10" comes before "9" because '1' is less than '9'. An empty Value
  // takes part as "<nil>", which falls between the digits and the letters.
  struct Case {
    std::vector<Value> in;
    std::vector<std::string> want;
  } cases[] = {
      {{Value::Number(10), Value::Number(9), Value::Text("a")}, {"10", "9", "a"}},
      {{Value::Text("b"), Value(), Value::Bool(true), Value::Number(1)},
       {"1", "<nil>", "b", "true"}},
      // Byte order: upper case before lower case, multi-byte after ASCII.
      {{Value::Text("\xc3\xa9"), Value::Text("z"), Value::Text("Z")}, {"Z", "z", "\xc3\xa9"}},
      {{}, {}},
  };
  // Taken by non-const reference because the sort works in place on the case's own input.
  for (auto& c : cases) {
    InterfaceStrings(c.in);
    std::vector<std::string> got;
    for (const Value& v : c.in) got.push_back(v.String());
    EXPECT_EQ(got, c.want);
  }
}

TEST(SortOrders, EqualTextsKeepTheirOrder) {
  // The text "1" and the number 1 have the same text form, so only a stable sort keeps the text in
  // front of the number.
  AbstractSlice s = {Value::Text("1"), Value::Number(1), Value::Text("0")};
  InterfaceStrings(s);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_TRUE(s[0].IsText());
  EXPECT_TRUE(s[1].IsText());
  EXPECT_TRUE(s[2].IsNumber());
}

TEST(SortOrders, MapEntriesByKeyText) {
  std::vector<std::pair<Value, Value>> e = {{Value::Number(9), Value::Text("nine")},
                                            {Value::Text("a"), Value::Text("A")},
                                            {Value::Number(10), Value::Text("ten")}};
  // The keys 9, "a" and 10 order as "10", "9", "a", and each value must travel with its key.
  SortEntriesByKeyText(e);
  EXPECT_EQ(e[0].second.AsText(), "ten");
  EXPECT_EQ(e[1].second.AsText(), "nine");
  EXPECT_EQ(e[2].second.AsText(), "A");
}

}  // namespace
}  // namespace ovra::common::sortutil
