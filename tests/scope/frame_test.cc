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

// Blocks that ran in a run's scope are listed in the order they first ran,
// whether they ran without a scope of their own or with one, and a block
// that first ran without one keeps its place when it needs one later.
TEST(Frame, BlocksKeepTheirOrderInDumps) {
  const std::string& a = BlockName("block: if (Line:1 Pos:1)");
  const std::string& b = BlockName("block: loop (Line:2 Pos:1)");
  const std::string& c = BlockName("block: if (Line:3 Pos:1)");
  auto global = NewScope("GlobalScope");
  Frame frame(BlockName("func: order"), true);
  frame->AttachToCaller(*global);
  // The dump of the run's scope with its children's blocks given line by
  // line, in order.
  auto dump = [](const std::vector<std::string>& lines) {
    std::string inner;
    for (const std::string& l : lines) inner += "        " + l + "\n";
    return "GlobalScope {\n    func: order {\n" + inner + "    }\n}";
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> want;
  };
  std::vector<Step> steps = {
      {"nothing ran", [] {}, {}},
      {"a block without a scope",
       [&] { EXPECT_EQ(frame->NoteChild(a), nullptr); },
       {a + " {", "}"}},
      {"the same block again", [&] { EXPECT_EQ(frame->NoteChild(a), nullptr); }, {a + " {", "}"}},
      {"a block with a scope after it",
       [&] { ASSERT_FALSE(frame->BlockChild(b).SetValue("x", Value::Number(1))); },
       {a + " {", "}", b + " {", "    x (float64) : 1", "}"}},
      {"another block without a scope",
       [&] { EXPECT_EQ(frame->NoteChild(c), nullptr); },
       {a + " {", "}", b + " {", "    x (float64) : 1", "}", c + " {", "}"}},
      {"the first block now with a scope, in its place",
       [&] {
         varsScope& made = frame->BlockChild(a);
         ASSERT_FALSE(made.SetValue("y", Value::Number(2)));
         EXPECT_EQ(frame->NoteChild(a), &made) << "noted again: the scope it has now";
       },
       {a + " {", "    y (float64) : 2", "}", b + " {", "    x (float64) : 1", "}", c + " {", "}"}},
  };
  for (const Step& st : steps) {
    st.act();
    EXPECT_EQ(frame->String(), dump(st.want)) << st.what;
  }
}

// A run shape's parameters stay in the frame between its runs at one depth:
// the next run of the same shape finds them in place and null, a run of any
// other shape (or without one) finds no variables, and nothing else of the
// last run is left.
TEST(Frame, ParametersStayForTheNextRunOfTheirShape) {
  auto global = NewScope("GlobalScope");
  const std::string& name = BlockName("func: kept");
  auto list = std::make_shared<List>(std::vector<Value>{N(1)});
  // One run of shape `id` (0: none) binding p and q, the first time by
  // name, then in place; it also stores a local and lists a block.
  auto run = [&](uint64_t id, const char* when) -> bool {
    Frame frame(name, true, id);
    const bool kept = frame.HasParameters();
    if (kept) {
      // Its variables are the parameters alone, null; its links are set
      // when the run attaches it.
      const auto vars = frame->Variables();
      EXPECT_EQ(vars.size(), 2u) << when;
      if (vars.size() == 2) {
        EXPECT_EQ(vars[0].first, "p") << when;
        EXPECT_EQ(vars[1].first, "q") << when;
        EXPECT_TRUE(vars[0].second.IsNull() && vars[1].second.IsNull()) << when;
      }
      frame.Parameter(0) = N(1);
      frame.Parameter(1) = Value::FromList(list);
    } else {
      ExpectFresh(*frame, name, when);
      frame->AppendLocal(*Intern("p"), N(1));
      frame->AppendLocal(*Intern("q"), Value::FromList(list));
      if (id != 0) frame.KeepParameters(id);
    }
    frame->AttachToCaller(*global);
    EXPECT_EQ(frame->Parent(), global) << when;
    EXPECT_FALSE(frame->SetValue("local", N(2))) << when;
    frame->NoteChild(BlockName("block: if (Line:1 Pos:1)"));
    EXPECT_EQ(frame->GetValue("q").value.String(), "[1]") << when;
    EXPECT_EQ(list.use_count(), 2) << when << ": the parameter holds the list";
    return kept;
  };
  struct Step {
    const char* when;
    uint64_t id;
    bool kept;  // finds the parameters of the last run
  };
  const Step steps[] = {
      {"first run of shape 1", 1, false},
      {"shape 1 again", 1, true},
      {"and again", 1, true},
      {"shape 2 at the same depth", 2, false},
      {"shape 2 again", 2, true},
      {"a run that keeps nothing", 0, false},
      {"shape 2 after it", 2, false},
      {"shape 1 after shape 2", 1, false},
  };
  for (const Step& st : steps) {
    EXPECT_EQ(run(st.id, st.when), st.kept) << st.when;
    EXPECT_EQ(list.use_count(), 1) << st.when << ": released when the run ends";
  }
  // A scope kept beyond its run keeps its variables, and the next run of
  // the shape starts from a fresh scope.
  std::shared_ptr<parser::Scope> keptScope;
  {
    Frame frame(name, true, 1);
    ASSERT_TRUE(frame.HasParameters());
    frame.Parameter(0) = N(5);
    frame->AttachToCaller(*global);
    keptScope = frame->shared_from_this();
  }
  EXPECT_EQ(keptScope->GetValue("p").value.String(), "5");
  EXPECT_FALSE(run(1, "after a kept scope")) << "a fresh scope";
}

// A value of the test's own kind, counting how many are alive.
class Counted final : public Object {
 public:
  explicit Counted(int* alive) : alive_(alive) { ++*alive_; }
  ~Counted() override { --*alive_; }
  std::string String() const override { return "counted"; }

 private:
  int* alive_;
};

// A run below the outermost one holds its function in its place of the
// stack, which lets it go when another function runs there or the
// outermost run ends; the outermost run and runs deeper than the stack
// leave holding to the caller.
TEST(Frame, HeldFunctionsLiveUntilTheOutermostRunEnds) {
  int alive = 0;
  const std::string& name = BlockName("func: held");
  ObjectPtr outer = std::make_shared<Counted>(&alive);
  ObjectPtr f = std::make_shared<Counted>(&alive);
  ObjectPtr g = std::make_shared<Counted>(&alive);
  std::weak_ptr<const Object> fWeak = f;
  std::weak_ptr<const Object> gWeak = g;
  {
    Frame top(name, true);
    EXPECT_FALSE(top.Hold(outer)) << "the outermost run";
    for (int pass = 0; pass < 3; ++pass) {
      Frame inner(name, true);
      ASSERT_TRUE(inner.Hold(f)) << pass;
      EXPECT_EQ(f.use_count(), 2) << pass << ": held once, however often it runs";
    }
    f.reset();  // the variable that held it changes
    EXPECT_FALSE(fWeak.expired()) << "still held where it ran";
    {
      Frame inner(name, true);
      ASSERT_TRUE(inner.Hold(g));
    }
    EXPECT_TRUE(fWeak.expired()) << "let go of when another function ran at its depth";
    // Runs deeper than the stack keeps hold nothing.
    std::function<void(size_t)> nest = [&](size_t level) {
      Frame frame(name, true);
      if (level > Frame::kDepth) {
        EXPECT_FALSE(frame.Hold(g)) << level;
        return;
      }
      nest(level + 1);
    };
    nest(1);
    g.reset();
    EXPECT_FALSE(gWeak.expired()) << "still held where it ran";
    EXPECT_EQ(alive, 2);
  }
  EXPECT_TRUE(gWeak.expired()) << "let go of when the outermost run ended";
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(outer.use_count(), 1) << "never held by the stack";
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
