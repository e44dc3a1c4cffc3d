/*
 * Checks which callbacks an event pump runs for a posted event, in what order, and what is left
 * after removal. The tests register observers under a name and a source, where an empty name or an
 * absent source widens the match, then post events and compare a log of calls with the exact list
 * expected. Removal is tried between posts, from inside a running callback and from several
 * threads at once. EntryCount serves as the leak check and has to return to 0 once the last
 * observer is gone.
 */
#include "engine/pubsub/event_pump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "value/error.h"

namespace ovra::engine::pubsub {
namespace {

const char kFinished[] = "MessageRootMonitorFinished";

// Stand-in for an engine object used as a message source.
struct Thing {
  int n = 0;
};

// Records every call as "tag:name".
struct Recorder {
  // Kept in call order and compared as a whole list, so a missing, extra or reordered call fails a
  // test.
  std::vector<std::string> calls;
  // The callback copies the tag but holds a bare pointer to this recorder, so the recorder must
  // not move or be destroyed while events can still reach it. The logged name is the one handed to
  // the callback, which is empty for an observer registered under the empty name.
  EventCallback Cb(std::string tag) {
    return [this, tag](const std::string& name, const EventSource&) {
      calls.push_back(tag + ":" + name);
    };
  }
};

TEST(EventPump, PostRequiresNameAndSource) {
  EventPump pump;
  auto src = std::make_shared<Thing>();
  // Each lambda has its own type, and the braced list needs a single one; the unary plus turns
  // them into plain function pointers of the same type.
  for (auto post :
       {+[](EventPump&p, std::shared_ptr<Thing> s) { return p.PostEvent("", s); },
        +[](EventPump&p, std::shared_ptr<Thing>) { return p.PostEvent("m", EventSource()); },
        +[](EventPump&p, std::shared_ptr<Thing>) {
          // A typed null pointer still converts to an EventSource, and has to be refused just like
          // the absent one.
          return p.PostEvent("m", std::shared_ptr<Thing>());
        }}) {
    Error err = post(pump, src);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Text(), "Posting an event requires the event and its source");
  }
}

TEST(EventPump, DeliversByNameAndSource) {
  EventPump pump;
  Recorder r;
  auto s1 = std::make_shared<Thing>();
  auto s2 = std::make_shared<Thing>();
  pump.AddObserver("m", EventSource(), r.Cb("m-any"));
  pump.AddObserver("", s1, r.Cb("all-s1"));
  pump.AddObserver("m", s2, r.Cb("m-s2"));
  pump.AddObserver("other", s1, r.Cb("other-s1"));

  (void)pump.PostEvent("m", s1);
  // m-s2 is skipped for its source and other-s1 for its name.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"m-any:m", "all-s1:"}));
  r.calls.clear();
  (void)pump.PostEvent("m", s2);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"m-any:m", "m-s2:m"}));
  r.calls.clear();
  (void)pump.PostEvent("x", s1);
  // m-any accepts any source but still needs the name m, so it stays silent here.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"all-s1:"}));
}

TEST(EventPump, CallbackReceivesSource) {
  EventPump pump;
  auto s = std::make_shared<Thing>();
  const void* seen = nullptr;
  pump.AddObserver(kFinished, s,
                   [&](const std::string&, const EventSource& src) { seen = src.Identity(); });
  (void)pump.PostEvent(kFinished, s);
  EXPECT_EQ(seen, s.get());
}

TEST(EventPump, RegistrationOrderAcrossOwnAndAnySource) {
  EventPump pump;
  Recorder r;
  auto s = std::make_shared<Thing>();
  // Observers bound to s alternate with one for any source. Delivering one group after the other
  // would give 1, 3, 2 or 2, 1, 3 instead of the order of registration.
  pump.AddObserver("m", s, r.Cb("1"));
  pump.AddObserver("m", EventSource(), r.Cb("2"));
  pump.AddObserver("m", s, r.Cb("3"));
  auto cb4 = r.Cb("4");
  pump.AddObserver("m", s, cb4);
  pump.AddObserver("m", s, cb4);              // twice: runs twice
  pump.AddObserver("m", s, EventCallback());  // absent callback: ignored
  (void)pump.PostEvent("m", s);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"1:m", "2:m", "3:m", "4:m", "4:m"}));
}

TEST(EventPump, RemovingDuringDeliveryKeepsSnapshot) {
  EventPump pump;
  auto s = std::make_shared<Thing>();
  std::vector<std::string> calls;
  // The callback removes its own registration and then goes on using its captures, so the function
  // object has to stay alive until the call returns, not just while its entry exists.
  pump.AddObserver(kFinished, s, [&](const std::string&, const EventSource& src) {
    calls.push_back("first");
    pump.RemoveObservers(kFinished, src);
    // Registered during delivery: not part of this delivery's snapshot.
    pump.AddObserver(kFinished, src,
                     [&](const std::string&, const EventSource&) { calls.push_back("late"); });
  });
  pump.AddObserver(kFinished, s,
                   [&](const std::string&, const EventSource&) { calls.push_back("second"); });
  (void)pump.PostEvent(kFinished, s);
  // The first callback removed "second" before its turn, yet it still runs, because delivery works
  // from the observers found when the event was posted.
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  calls.clear();
  // "late" is still registered here; this removal is what silences the next post and brings the
  // count to 0.
  pump.RemoveObservers(kFinished, s);
  (void)pump.PostEvent(kFinished, s);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(pump.EntryCount(), 0u);
}

TEST(EventPump, RemoveObserversForms) {
  auto s1 = std::make_shared<Thing>();
  auto s2 = std::make_shared<Thing>();
  // An empty name or absent source is a wildcard for removal too. Name "a" without a source drops
  // a-s1 and a-s2 but keeps the all- observers, which are registered under the empty name and not
  // under "a".
  struct Case {
    std::string name;
    bool with_source;               // s1 when true, absent otherwise
    std::vector<std::string> want;  // calls after posting a and b from s1 and s2
  } cases[] = {
      {"", false, {}},
      {"a", false, {"all-s1:", "all-s2:", "b-s1:b", "all-s1:", "all-s2:"}},
      {"a", true, {"all-s1:", "a-s2:a", "all-s2:", "b-s1:b", "all-s1:", "all-s2:"}},
      {"", true, {"a-s2:a", "all-s2:", "all-s2:"}},
  };
  for (const auto& c : cases) {
    EventPump pump;
    Recorder r;
    pump.AddObserver("a", s1, r.Cb("a-s1"));
    pump.AddObserver("a", s2, r.Cb("a-s2"));
    pump.AddObserver("b", s1, r.Cb("b-s1"));
    pump.AddObserver("", s1, r.Cb("all-s1"));
    pump.AddObserver("", s2, r.Cb("all-s2"));
    pump.RemoveObservers(c.name, c.with_source ? EventSource(s1) : EventSource());
    (void)pump.PostEvent("a", s1);
    (void)pump.PostEvent("a", s2);
    (void)pump.PostEvent("b", s1);
    (void)pump.PostEvent("b", s2);
    EXPECT_EQ(r.calls, c.want) << "remove '" << c.name << "' " << c.with_source;
  }
}

TEST(EventPump, SourcesCompareByIdentityForObjectsAndByValueOtherwise) {
  EventPump pump;
  Recorder r;
  auto a = std::make_shared<Thing>();
  auto twin = std::make_shared<Thing>();  // equal content, other object
  // Two lists with equal content are still different sources: a list is matched by identity, as an
  // object is, while equal texts match by value.
  Value list = Value::NewList({Value::Number(1)});
  Value same_content = Value::NewList({Value::Number(1)});
  pump.AddObserver("m", a, r.Cb("obj"));
  pump.AddObserver("m", EventSource(Value::Text("src")), r.Cb("text"));
  pump.AddObserver("m", EventSource(list), r.Cb("list"));

  (void)pump.PostEvent("m", twin);
  (void)pump.PostEvent("m", EventSource(same_content));
  EXPECT_TRUE(r.calls.empty());
  (void)pump.PostEvent("m", a);
  (void)pump.PostEvent("m", EventSource(Value::Text("src")));
  (void)pump.PostEvent("m", EventSource(list));
  EXPECT_EQ(r.calls, (std::vector<std::string>{"obj:m", "text:m", "list:m"}));
}

TEST(EventPump, ManySourcesLeaveNothingBehind) {
  EventPump pump;
  int calls = 0;
  std::vector<std::shared_ptr<Thing>> sources;
  for (int i = 0; i < 5000; i++) {
    sources.push_back(std::make_shared<Thing>());
    pump.AddObserver(kFinished, sources.back(),
                     [&](const std::string&, const EventSource&) { calls++; });
  }
  // 5000 sources under one name count as 5001, one more than the observers added. The check for 0
  // below therefore also covers that extra entry.
  EXPECT_EQ(pump.EntryCount(), 5001u);
  for (const auto& s : sources) {
    (void)pump.PostEvent(kFinished, s);
    pump.RemoveObservers(kFinished, s);
  }
  EXPECT_EQ(calls, 5000);
  EXPECT_EQ(pump.EntryCount(), 0u);
  // The pump held the sources only while they were registered.
  for (const auto& s : sources) EXPECT_EQ(s.use_count(), 1);
}

TEST(EventPump, ConcurrentRegisterPostRemove) {
  auto pump = NewEventPump();
  std::atomic<int> delivered{0};
  std::atomic<int> global{0};
  pump->AddObserver("", EventSource(), [&](const std::string&, const EventSource&) { global++; });
  constexpr int kThreads = 6;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; i++) {
        auto s = std::make_shared<Thing>();
        // Each round has its own source, so the removal inside the callback cannot touch another
        // thread's observer. The plain pointer p stays valid because the threads are joined before
        // the pump goes away.
        pump->AddObserver(kFinished, s,
                          [&, p = pump.get()](const std::string&, const EventSource& src) {
                            delivered++;
                            p->RemoveObservers(kFinished, src);
                          });
        (void)pump->PostEvent(kFinished, s);
        (void)pump->PostEvent(kFinished, s);  // removed by the first delivery
      }
    });
  }
  for (auto& t : threads) t.join();
  // A round reaches its own observer once and the global one twice: 6 * 2000 = 12000 and 2 * 6 *
  // 2000 = 24000. A lost or repeated delivery changes these totals.
  EXPECT_EQ(delivered.load(), kThreads * kRounds);
  EXPECT_EQ(global.load(), 2 * kThreads * kRounds);
  pump->RemoveObservers("", EventSource());
  EXPECT_EQ(pump->EntryCount(), 0u);
}

}  // namespace
}  // namespace ovra::engine::pubsub
