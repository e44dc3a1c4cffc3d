// The stack of function-run scopes: what a run sees when it takes a frame,
// and what is left of a scope somebody kept beyond its run.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scope/varsscope.h"

namespace ovra::scope {
namespace {

Value N(double d) { return Value::Number(d); }

// What a run must find in a frame it has just taken: an empty scope under
// the name it asked for, with no parent and no trace of earlier runs.
void ExpectFresh(varsScope& s, const std::string& name, const char* when) {
  EXPECT_EQ(s.Name(), name) << when;
  EXPECT_TRUE(s.Variables().empty()) << when;
  EXPECT_EQ(s.Parent(), nullptr) << when;
  EXPECT_FALSE(s.IsShared()) << when;
  EXPECT_EQ(s.String(), name + " {\n}") << when;
  for (const char* v : {"p", "q", "b", "g"}) {
    EXPECT_FALSE(s.GetValue(v).found) << when << ": " << v;
  }
}

// A run in the usual way: parameters, a caller, a block without a scope of
// its own and, with `blockScope`, one with a scope (which refers to the
// run's scope, so that the run's scope leaves the stack when it ends).
void UseLikeARun(varsScope& s, varsScope& caller, bool blockScope) {
  s.AppendLocal(*Intern("p"), N(1));
  s.AppendLocal(*Intern("q"), N(2));
  s.AttachToCaller(caller);
  s.NoteChild(BlockName("block: if (Line:1 Pos:1)"));
  if (!blockScope) return;
  ASSERT_FALSE(s.BlockChild(BlockName("block: loop (Line:2 Pos:1)")).SetValue("b", N(3)));
}

TEST(Frame, EachRunStartsFreshAndNamedAsAsked) {
  auto global = NewScope("GlobalScope");
  ASSERT_FALSE(global->SetValue("g", N(0)));
  const std::string& f = BlockName("func: f");
  const std::string& g = BlockName("func: g");
  // A text that is not kept for the life of the process: the same object
  // with another text on the next run (as a thread's scratch name).
  std::string scratch = "newfunc: 1";
  struct Case {
    const char* when;
    const std::string* name;
    bool lasting;
    std::string want;
    std::function<void()> between;
  };
  std::vector<Case> cases = {
      {"first run of f", &f, true, "func: f", [] {}},
      {"f again", &f, true, "func: f", [] {}},
      {"another function at the same depth", &g, true, "func: g", [] {}},
      {"a scratch name", &scratch, false, "newfunc: 1", [&] { scratch = "newfunc: 2"; }},
      {"the scratch name changed in place", &scratch, false, "newfunc: 2", [] {}},
      {"back to a lasting name", &f, true, "func: f", [] {}},
  };
  for (bool blockScope : {false, true}) {
    const varsScope* previous = nullptr;
    for (const Case& c : cases) {
      {
        Frame frame(*c.name, c.lasting);
        ExpectFresh(*frame, c.want, c.when);
        // Nothing kept the last run's scope: the same one comes back.
        if (previous != nullptr && !blockScope) {
          EXPECT_EQ(&*frame, previous) << c.when;
        }
        previous = &*frame;
        UseLikeARun(*frame, *global, blockScope);
        EXPECT_EQ(frame->GetValue("g").value.String(), "0") << c.when << ": reads its caller";
        EXPECT_EQ(frame->GetValue("q").value.String(), "2") << c.when;
      }
      c.between();
    }
    scratch = "newfunc: 1";
  }
}

TEST(Frame, NestedRunsGetTheirOwnScopesBackInOrder) {
  auto global = NewScope("GlobalScope");
  const std::string& name = BlockName("func: nest");
  // Deeper than the stack keeps, so that the deepest runs take pooled
  // scopes: every depth still has a scope of its own below its caller's.
  const size_t depth = Frame::kDepth + 8;
  std::vector<varsScope*> first;
  std::vector<varsScope*> second;
  std::function<void(varsScope&, size_t, std::vector<varsScope*>&)> run =
      [&](varsScope& caller, size_t level, std::vector<varsScope*>& seen) {
        if (level == depth) return;
        Frame frame(name, true);
        ExpectFresh(*frame, name, "nested");
        seen.push_back(&*frame);
        frame->AppendLocal(*Intern("p"), N(static_cast<double>(level)));
        frame->AttachToCaller(caller);
        run(*frame, level + 1, seen);
        // The inner runs are over: this run's variable is its own, and the
        // caller's is one level up.
        EXPECT_EQ(frame->GetValue("p").value.String(), std::to_string(level));
        if (level > 0) {
          EXPECT_EQ(frame->Parent()->GetValue("p").value.String(), std::to_string(level - 1));
        }
      };
  run(*global, 0, first);
  run(*global, 0, second);
  ASSERT_EQ(first.size(), depth);
  ASSERT_EQ(second.size(), depth);
  for (size_t i = 0; i < depth; ++i) {
    for (size_t j = 0; j < i; ++j) ASSERT_NE(first[i], first[j]) << i << " " << j;
  }
  // The depths the stack keeps hand the same scopes out again.
  for (size_t i = 0; i < Frame::kDepth; ++i) EXPECT_EQ(first[i], second[i]) << i;
}

// A scope somebody keeps (a sink declared in the body, an error's
// environment, a block scope held elsewhere) stays as the run left it and
// keeps its caller; the next run at that depth gets another scope.
TEST(Frame, KeptScopeLeavesTheStackWithItsCaller) {
  const std::string& name = BlockName("func: keep");
  struct Case {
    const char* what;
    std::function<std::shared_ptr<parser::Scope>(varsScope&)> keep;
    std::string read;  // a variable read through what was kept
    std::string want;
  };
  std::vector<Case> cases = {
      {"the run's scope", [](varsScope& s) { return s.shared_from_this(); }, "p", "1"},
      {"the run's scope, shared with another thread",
       [](varsScope& s) {
         s.MarkShared();
         return s.shared_from_this();
       },
       "p", "1"},
      {"a block scope below it",
       [](varsScope& s) {
         return s.BlockChild(BlockName("block: loop (Line:2 Pos:1)")).shared_from_this();
       },
       "b", "3"},
  };
  for (const Case& c : cases) {
    std::shared_ptr<parser::Scope> kept;
    varsScope* keptRun = nullptr;
    {
      auto caller = NewScope("GlobalScope");
      ASSERT_FALSE(caller->SetValue("g", N(7)));
      Frame frame(name, true);
      UseLikeARun(*frame, *caller, true);
      keptRun = &*frame;
      kept = c.keep(*frame);
    }  // the caller's last outside owner is gone too
    EXPECT_EQ(kept->GetValue(c.read).value.String(), c.want) << c.what;
    EXPECT_EQ(kept->GetValue("g").value.String(), "7") << c.what << ": the caller is kept";
    {
      Frame next(name, true);
      EXPECT_NE(&*next, keptRun) << c.what;
      ExpectFresh(*next, name, c.what);
    }
    EXPECT_EQ(kept->GetValue(c.read).value.String(), c.want) << c.what << ", after the next run";
  }
}

// Every thread has its own stack; threads that end take theirs with them.
TEST(Frame, ThreadsHaveTheirOwnFrames) {
  auto global = NewScope("GlobalScope");
  global->MarkShared();
  const std::string& name = BlockName("func: worker");
  std::vector<std::thread> workers;
  std::vector<int> sums(4, 0);
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        Frame frame(name, true);
        frame->AppendLocal(*Intern("p"), N(t));
        frame->AttachToCaller(*global);
        sums[t] += static_cast<int>(frame->GetValue("p").value.AsNumber());
      }
    });
  }
  for (auto& w : workers) w.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(sums[t], 200 * t) << t;
}

}  // namespace
}  // namespace ovra::scope
