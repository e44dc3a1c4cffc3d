#include "scope/varsscope.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "parser/ast.h"

namespace ovra::scope {
namespace {

Value L(std::vector<Value> items) { return Value::NewList(std::move(items)); }
Value N(double d) { return Value::Number(d); }

// A variable read both ways a scope offers, as its text form ("" when the
// name is not found).
struct VarsScopeRead {
  static std::string ByName(varsScope& s, const VarName& name) {
    parser::ScopeValue sv = s.GetName(name);
    return sv.found ? sv.value.String() : "";
  }
  static std::string ByText(varsScope& s, const VarName& name) {
    parser::ScopeValue sv = s.GetValue(name.text());
    return sv.found ? sv.value.String() : "";
  }
};

TEST(VarsScope, BlockVariableStaysLocalAndSurvivesReentry) {
  auto global = NewScope("GlobalScope");
  auto block = global->NewChild("block: if (Line:1 Pos:1)");
  ASSERT_FALSE(block->SetValue("x", N(1)));
  EXPECT_FALSE(global->GetValue("x").found);
  auto again = global->NewChild("block: if (Line:1 Pos:1)");
  EXPECT_EQ(again.get(), block.get());
  parser::ScopeValue sv = again->GetValue("x");
  EXPECT_TRUE(sv.found);
  EXPECT_EQ(sv.value.String(), "1");
}

TEST(VarsScope, AssignmentInBlockChangesEnclosingVariable) {
  auto global = NewScope("GlobalScope");
  ASSERT_FALSE(global->SetValue("g", N(1)));
  auto block = global->NewChild("b");
  ASSERT_FALSE(block->SetValue("g", N(2)));
  EXPECT_EQ(global->GetValue("g").value.String(), "2");
}

// Lookups skip scopes by a mask of the names they hold; with more names than
// mask bits every name must still be found, and absent ones not.
TEST(VarsScope, ManyNamesAcrossTheChain) {
  auto global = NewScope("GlobalScope");
  auto mid = NewScopeWithParent("func: f", global);
  auto inner = mid->NewChild("block");
  for (int i = 0; i < 300; ++i) {
    ASSERT_FALSE(global->SetValue("g" + std::to_string(i), N(i)));
    mid->SetLocal("m" + std::to_string(i), N(-i));
  }
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(inner->GetValue("g" + std::to_string(i)).value.String(), std::to_string(i));
    EXPECT_EQ(inner->GetValue("m" + std::to_string(i)).value.String(),
              i == 0 ? "0" : "-" + std::to_string(i));
    EXPECT_FALSE(inner->GetValue("x" + std::to_string(i)).found);
  }
  ASSERT_FALSE(inner->SetValue("g7", N(70)));
  EXPECT_EQ(global->GetValue("g7").value.String(), "70");
  EXPECT_EQ(ToObject(*inner).String(), "map[]");
}

TEST(VarsScope, NullVariableIsFoundButNullPathIsNot) {
  auto s = NewScope("s");
  ASSERT_FALSE(s->SetValue("n", Value()));
  EXPECT_TRUE(s->GetValue("n").found);
  ASSERT_FALSE(s->SetValue("m", Value::NewMap()));
  parser::ScopeValue sv = s->GetValue("m.missing");
  EXPECT_FALSE(sv.found);
  EXPECT_FALSE(sv.error);
}

struct PathCase {
  const char* path;
  const char* value;  // expected text, or null when an error is expected
  const char* error;
};

TEST(VarsScope, ReadPaths) {
  auto s = NewScope("s");
  ASSERT_FALSE(s->SetValue("a", L({N(1), N(2), N(3)})));
  Value m = Value::NewMap();
  m.AsMap()->Set(N(1), Value::Text("num"));
  m.AsMap()->Set(Value::Text("1"), Value::Text("text"));
  m.AsMap()->Set(Value::Text("t"), Value::Text("only text"));
  ASSERT_FALSE(s->SetValue("m", m));
  ASSERT_FALSE(s->SetValue("e", Value::NewMap()));
  ASSERT_FALSE(s->SetValue("x", N(5)));
  const PathCase cases[] = {
      {"a.-1", "3", nullptr},
      {"a.0", "1", nullptr},
      {"a.3", nullptr, "Out of bounds access to list a with index: 3"},
      {"a.-4", nullptr, "Out of bounds access to list a with index: -1"},
      {"a.x", nullptr, "List a needs a number index not: x"},
      {"a.1e+06", nullptr, "List a needs a number index not: 1e+06"},
      {"m.1", "num", nullptr},
      {"m.t", "only text", nullptr},
      {"u.x", "<nil>", nullptr},
      {"e.q.y", nullptr, "Variable e.q is not a container"},
      {"a.0.z", nullptr, "Variable a.0 is not a container"},
      {"m.zz", "<nil>", nullptr},
      {"x.y", nullptr, "Variable x is not a container"},
  };
  for (const PathCase& c : cases) {
    // Read from the text, and split once as a path written in a program.
    // The split path is read twice: once learning where its first name
    // is, and once where the learnt hint says; and so into a value of the
    // caller's, which an error leaves null.
    const FixedPath fixed(c.path);
    ReadHint hint;
    ReadHint intoHint;
    auto into = [&] {
      parser::ScopeValue sv;
      sv.error = s->ReadFixedPath(fixed, intoHint, &sv.value);
      sv.found = !sv.value.IsNull();
      return sv;
    };
    for (const parser::ScopeValue& sv :
         {s->GetValue(c.path), s->GetPath(fixed, hint), s->GetPath(fixed, hint), into(), into()}) {
      if (c.error) {
        ASSERT_TRUE(sv.error) << c.path;
        EXPECT_EQ(sv.error->Text(), c.error) << c.path;
        EXPECT_FALSE(sv.found);
      } else {
        ASSERT_FALSE(sv.error) << c.path << ": " << sv.error->Text();
        EXPECT_EQ(sv.value.String(), c.value) << c.path;
        EXPECT_EQ(sv.found, !sv.value.IsNull()) << c.path;
      }
    }
  }
}

TEST(VarsScope, WritePaths) {
  const PathCase cases[] = {
      {"u.x", nullptr, "Variable u is not a container"},
      {"m.q.y", nullptr, "Container field m.q does not exist"},
      {"a.5", nullptr, "Out of bounds access to list a with index: 5"},
      {"a.y", nullptr, "List a needs a number index not: y"},
      {"a.0.z", nullptr, "Variable a.0 is not a container"},
      {"x.y", nullptr, "Variable x is not a container"},
      {"n.x", "", nullptr},
      {"m.x", "", nullptr},
      {"a.-1", "", nullptr},
  };
  // Written through the text, and through the path split once as a path
  // written in a program: the same outcomes and the same values after.
  for (bool splitOnce : {false, true}) {
    auto s = NewScope("s");
    ASSERT_FALSE(s->SetValue("a", L({N(1), N(2), N(3)})));
    ASSERT_FALSE(s->SetValue("m", Value::NewMap()));
    ASSERT_FALSE(s->SetValue("n", Value()));
    ASSERT_FALSE(s->SetValue("x", N(5)));
    for (const PathCase& c : cases) {
      ReadHint hint;
      Error err = splitOnce ? s->SetPath(FixedPath(c.path), hint, N(9)) : s->SetValue(c.path, N(9));
      if (c.error) {
        ASSERT_TRUE(err) << c.path;
        EXPECT_EQ(err->Text(), c.error) << c.path;
      } else {
        EXPECT_FALSE(err) << c.path << ": " << err->Text();
      }
    }
    EXPECT_EQ(s->GetValue("a").value.String(), "[1 2 9]");
    EXPECT_EQ(s->GetValue("m").value.String(), "map[x:9]");
    EXPECT_TRUE(s->GetValue("n").value.IsNull());
    EXPECT_EQ(s->GetValue("x").value.String(), "5");
  }
}

TEST(VarsScope, LongPathsReadWriteAndNameTheirParts) {
  // Nine lists deep: the paths below have more parts than are kept inline.
  Value v = N(7);
  for (int i = 0; i < 9; ++i) v = L({v});
  auto s = NewScope("s");
  ASSERT_FALSE(s->SetValue("d", v));
  const std::string deep = "d.0.0.0.0.0.0.0.0.0";
  EXPECT_EQ(s->GetValue(deep).value.String(), "7");
  parser::ScopeValue bad = s->GetValue("d.0.0.0.0.0.0.0.0.1");
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(bad.error->Text(), "Out of bounds access to list d.0.0.0.0.0.0.0.0 with index: 1");
  ASSERT_FALSE(s->SetValue(deep, N(9)));
  EXPECT_EQ(s->GetValue(deep).value.String(), "9");
  Error err = s->SetValue(deep + ".x", N(1));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "Variable " + deep + " is not a container");
}

TEST(VarsScope, WriteUsesTextKeysReadPrefersNumberKeys) {
  auto s = NewScope("s");
  Value m = Value::NewMap();
  m.AsMap()->Set(N(1), Value::Text("a"));
  ASSERT_FALSE(s->SetValue("m", m));
  ASSERT_FALSE(s->SetValue("m.1", Value::Text("b")));
  EXPECT_EQ(m.AsMap()->Size(), 2u);
  EXPECT_EQ(s->GetValue("m.1").value.String(), "a");
}

TEST(VarsScope, DumpShowsAncestorsAndSubtreeButNotSiblings) {
  auto global = NewScope("GlobalScope");
  ASSERT_FALSE(global->SetValue("a", N(1)));
  auto child = global->NewChild("block: if (Line:2 Pos:1)");
  ASSERT_FALSE(child->SetValue("b", Value::Text("x")));
  auto sibling = global->NewChild("other");
  ASSERT_FALSE(sibling->SetValue("zz", N(3)));
  EXPECT_EQ(child->String(),
            "GlobalScope {\n"
            "    a (float64) : 1\n"
            "    block: if (Line:2 Pos:1) {\n"
            "        b (string) : x\n"
            "    }\n"
            "}");
}

// A block listed by name only is shown as an empty child, in creation order
// among the scopes made by NewChild, and turns into a scope in its place
// when one is asked for under its name.
TEST(VarsScope, NotedBlocksAreListedInPlaceAndBecomeScopesThere) {
  auto global = NewScope("GlobalScope");
  const std::string& first = BlockName("block: if (Line:1 Pos:1)");
  const std::string& third = BlockName("block: loop (Line:3 Pos:1)");
  EXPECT_EQ(&BlockName(std::string("block: if (Line:1 Pos:1)")), &first);

  EXPECT_EQ(global->NoteChild(first), nullptr);
  auto second = global->NewChild("block: if (Line:2 Pos:1)");
  ASSERT_FALSE(second->SetValue("b", N(2)));
  EXPECT_EQ(global->NoteChild(third), nullptr);
  EXPECT_EQ(global->NoteChild(first), nullptr);  // listed once
  EXPECT_EQ(global->NoteChild(BlockName("block: if (Line:2 Pos:1)")), second.get());
  // The dump with `firstVars` as the lines of the first block's variables.
  auto dump = [](const std::string& firstVars, const std::string& thirdVars) {
    return "GlobalScope {\n"
           "    block: if (Line:1 Pos:1) {\n" +
           firstVars +
           "    }\n"
           "    block: if (Line:2 Pos:1) {\n"
           "        b (float64) : 2\n"
           "    }\n"
           "    block: loop (Line:3 Pos:1) {\n" +
           thirdVars +
           "    }\n"
           "}";
  };
  EXPECT_EQ(global->String(), dump("", ""));

  auto made = global->NewChild(first);
  ASSERT_FALSE(made->SetValue("a", N(1)));
  EXPECT_EQ(global->NoteChild(first), made.get());
  EXPECT_EQ(global->NewChild(first).get(), made.get());
  EXPECT_EQ(made->Parent().get(), global.get());
  EXPECT_EQ(&global->BlockChild(first), made.get());
  EXPECT_EQ(global->String(), dump("        a (float64) : 1\n", ""));

  varsScope& loop = global->BlockChild(third);
  ASSERT_FALSE(loop.SetValue("c", N(3)));
  EXPECT_EQ(global->NoteChild(third), &loop);
  EXPECT_EQ(global->NewChild("block: loop (Line:3 Pos:1)").get(), &loop);
  EXPECT_EQ(loop.Parent().get(), global.get());
  EXPECT_EQ(global->String(), dump("        a (float64) : 1\n", "        c (float64) : 3\n"));
}

// A run's scope with noted blocks among its children comes back from the
// pool without them.
TEST(VarsScope, RecycledScopeForgetsNotedBlocks) {
  const std::string& name = BlockName("block: if (Line:1 Pos:9)");
  std::shared_ptr<varsScope> run = AcquireScope("func: f");
  EXPECT_EQ(run->NoteChild(name), nullptr);
  auto kept = run->NewChild("block: loop (Line:2 Pos:1)");
  kept.reset();
  varsScope* raw = run.get();
  RecycleScope(std::move(run));
  std::shared_ptr<varsScope> again = AcquireScope("func: f");
  EXPECT_EQ(again.get(), raw);
  EXPECT_EQ(again->String(), "func: f {\n}");
  RecycleScope(std::move(again));
}

TEST(VarsScope, ReleaseChildrenBreaksCycles) {
  std::weak_ptr<parser::Scope> grandchild;
  {
    auto root = NewScope("func: f");
    auto child = root->NewChild("c");
    grandchild = child->NewChild("g");
    root->ReleaseChildren();
  }
  EXPECT_TRUE(grandchild.expired());
}

// Function runs hand their scope and its blocks back for reuse. A scope
// taken again must start empty (no variables, parent or children, and
// lookups must not find the old names), and a scope something still refers
// to must stay untouched.
TEST(VarsScope, RecycledScopesComeBackEmptyAndKeptOnesStayIntact) {
  auto global = NewScope("GlobalScope");
  ASSERT_FALSE(global->SetValue("g", N(1)));
  std::shared_ptr<parser::Scope> kept;
  const varsScope* recycledFrame = nullptr;
  {
    std::shared_ptr<varsScope> frame = AcquireScope("func: f");
    frame->SetLocal("a", N(2));
    frame->SetParent(global);
    auto block = frame->NewChild("block: if (Line:1 Pos:1)");
    ASSERT_FALSE(block->SetValue("b", N(3)));
    auto other = frame->NewChild("block: loop (Line:2 Pos:1)");
    ASSERT_FALSE(other->SetValue("c", N(4)));
    kept = other;  // as a sink or an error's environment would
    recycledFrame = frame.get();
    block.reset();
    other.reset();
    RecycleScope(std::move(frame));
  }
  // The kept block still works: its variables and its parent chain.
  EXPECT_EQ(kept->GetValue("c").value.String(), "4");
  EXPECT_EQ(kept->GetValue("g").value.String(), "1");

  // Whatever comes out of the pool now is empty and carries its new name.
  std::vector<std::shared_ptr<varsScope>> taken;
  for (int i = 0; i < 4; ++i) {
    taken.push_back(AcquireScope("func: h"));
    varsScope& s = *taken.back();
    EXPECT_EQ(s.Name(), "func: h");
    EXPECT_TRUE(s.Variables().empty());
    EXPECT_EQ(s.Parent(), nullptr);
    for (const char* name : {"a", "b", "c", "g"}) EXPECT_FALSE(s.GetValue(name).found) << name;
    EXPECT_EQ(s.String(), "func: h {\n}");
  }
  // The frame kept by its block child was not reused while the child lives.
  for (const auto& s : taken) EXPECT_NE(s.get(), recycledFrame);
}

// Names made once: one object per text, shared by every caller, so scopes
// can compare them by address.
TEST(VarName, OneObjectPerText) {
  const VarName* a = Intern("alpha");
  EXPECT_EQ(Intern(std::string("alp") + "ha"), a);
  EXPECT_EQ(a->text(), "alpha");
  EXPECT_EQ(a->bit(), NameBit("alpha"));
  EXPECT_NE(Intern("alphA"), a);
  EXPECT_TRUE(IsProgramName("alpha"));
  EXPECT_FALSE(IsProgramName("f>x"));  // the rest of a call chain
}

// A name that only the root of a chain has stored is read there without
// walking the chain; as soon as a scope in between stores it too, the
// nearer one must win again, for reads and writes alike, by name object and
// by text.
TEST(VarsScope, NameHeldOnlyByTheRootAndThenShadowed) {
  const VarName& x = *Intern("onlyRootX");
  auto global = NewScope("GlobalScope");
  global->SetLocal(x, N(1));
  std::shared_ptr<varsScope> frame = AcquireScope("func: f");
  frame->SetParentUnmarked(global);
  auto block = std::static_pointer_cast<varsScope>(frame->NewChild("block"));
  auto other = NewScope("OtherRoot");

  struct Step {
    const char* what;
    std::function<void()> act;
    const char* fromBlock;  // what the block reads for x, "" when not found
    const char* inGlobal;
    const char* fromOther;
  };
  const Step steps[] = {
      {"root only", [] {}, "1", "1", ""},
      {"write through the block", [&] { ASSERT_FALSE(block->SetName(x, N(2))); }, "2", "2", ""},
      {"frame stores it too", [&] { frame->SetLocal(x, N(3)); }, "3", "2", ""},
      {"write through the block again", [&] { ASSERT_FALSE(block->SetName(x, N(4))); }, "4", "2",
       ""},
  };
  for (const Step& step : steps) {
    step.act();
    for (auto* read : {&VarsScopeRead::ByName, &VarsScopeRead::ByText}) {
      EXPECT_EQ(read(*block, x), step.fromBlock) << step.what;
      EXPECT_EQ(read(*global, x), step.inGlobal) << step.what;
      EXPECT_EQ(read(*other, x), step.fromOther) << step.what;
    }
  }
  block.reset();
  RecycleScope(std::move(frame));
  // Whatever the pool hands out next does not find the frame's old variable.
  std::shared_ptr<varsScope> again = AcquireScope("func: g");
  EXPECT_EQ(VarsScopeRead::ByName(*again, x), "");
  again->SetParentUnmarked(global);
  EXPECT_EQ(VarsScopeRead::ByName(*again, x), "2");
}

// One reading place of a program reached from different scope chains, with
// the hint it keeps: after every change to the scopes, reading through the
// kept hint (which a read from another chain may have changed) finds what
// the general lookup finds, and looking in place finds the same or nothing.
TEST(VarsScope, HintedReadsFollowShadowingAndOtherChains) {
  const VarName& x = *Intern("hintedX");
  const VarName& filler = *Intern("hintedFiller");
  auto global = NewScope("GlobalScope");
  std::shared_ptr<varsScope> caller = AcquireScope("func: caller");
  caller->SetParentUnmarked(global);
  std::shared_ptr<varsScope> callee = AcquireScope("func: callee");
  callee->SetParentUnmarked(caller);
  auto block = std::static_pointer_cast<varsScope>(callee->NewChild("block"));
  auto other = NewScope("OtherRoot");
  const std::pair<const char*, varsScope*> readers[] = {{"block", block.get()},
                                                        {"callee", callee.get()},
                                                        {"caller", caller.get()},
                                                        {"global", global.get()},
                                                        {"other", other.get()}};
  struct Step {
    const char* what;
    std::function<void()> act;
  };
  const Step steps[] = {
      {"nowhere", [] {}},
      {"global only", [&] { global->SetLocal(x, N(1)); }},
      {"global changed", [&] { ASSERT_FALSE(block->SetName(x, N(2))); }},
      {"caller shadows", [&] { caller->SetLocal(x, N(3)); }},
      {"other root has it after a filler",
       [&] {
         other->SetLocal(filler, N(0));
         other->SetLocal(x, N(4));
       }},
      {"block shadows after a filler",
       [&] {
         block->SetLocal(filler, N(0));
         block->SetLocal(x, N(5));
       }},
      {"callee shadows between", [&] { callee->SetLocal(x, N(6)); }},
      {"the global scope is shared", [&] { global->MarkShared(); }},
  };
  ReadHint hint;
  for (const Step& step : steps) {
    step.act();
    // Each order of readers leaves the hint of the last one for the next.
    for (int round = 0; round < 2; ++round) {
      for (size_t k = 0; k < std::size(readers); ++k) {
        const auto& [who, s] = readers[round == 0 ? k : std::size(readers) - 1 - k];
        const std::string general = VarsScopeRead::ByName(*s, x);
        Value v = N(-1);
        const bool found = s->ReadHinted(x, hint, &v);
        EXPECT_EQ(found ? v.String() : "", general) << step.what << ", read from " << who;
        EXPECT_EQ(found, !general.empty()) << step.what << ", read from " << who;
        if (const Value* in = s->PeekHinted(x, hint)) {
          EXPECT_EQ(in->String(), general) << step.what << ", looked at from " << who;
        }
      }
    }
  }
  // A scope that is shared is read under its lock, never looked at in place.
  ReadHint atGlobal;
  Value v;
  ASSERT_TRUE(global->ReadHinted(x, atGlobal, &v));
  EXPECT_EQ(v.String(), "2");
  EXPECT_EQ(global->PeekHinted(x, atGlobal), nullptr);
  // A recycled scope, taken again for another run, keeps nothing the hint
  // could still find.
  block.reset();
  RecycleScope(std::move(callee));
  std::shared_ptr<varsScope> again = AcquireScope("func: again");
  ReadHint fresh;
  EXPECT_FALSE(again->ReadHinted(x, fresh, &v));
  EXPECT_FALSE(again->ReadHinted(x, hint, &v));
  EXPECT_EQ(again->PeekHinted(x, hint), nullptr);
  again->SetParentUnmarked(caller);
  ASSERT_TRUE(again->ReadHinted(x, hint, &v));
  EXPECT_EQ(v.String(), "3");
  RecycleScope(std::move(again));
  RecycleScope(std::move(caller));
}

// A member path written at one place of a program and reached from
// different chains, reading and writing its first name through the hint the
// place keeps: after every change to the scopes it reads what the general
// walk of its text reads, and a write lands where the general walk finds it
// (or fails as that does).
TEST(VarsScope, HintedPathsFollowShadowingAndOtherChains) {
  const VarName& x = *Intern("pathedX");
  auto global = NewScope("GlobalScope");
  std::shared_ptr<varsScope> caller = AcquireScope("func: caller");
  caller->SetParentUnmarked(global);
  auto block = std::static_pointer_cast<varsScope>(caller->NewChild("block"));
  auto other = NewScope("OtherRoot");
  const std::pair<const char*, varsScope*> readers[] = {{"block", block.get()},
                                                        {"caller", caller.get()},
                                                        {"global", global.get()},
                                                        {"other", other.get()}};
  // `s` stores a map {k: d} as its own variable.
  auto holdMap = [&](varsScope& s, double d) {
    s.SetLocal(x, Value::NewMap());
    ASSERT_FALSE(s.SetValue("pathedX.k", N(d)));
  };
  struct Step {
    const char* what;
    std::function<void()> act;
  };
  const Step steps[] = {
      {"nowhere", [] {}},
      {"a map in the global scope", [&] { holdMap(*global, 1); }},
      {"the caller shadows it with a map", [&] { holdMap(*caller, 3); }},
      {"the other root has a map", [&] { holdMap(*other, 4); }},
      {"the block shadows it with a number", [&] { block->SetLocal(x, N(5)); }},
      {"the global scope is shared", [&] { global->MarkShared(); }},
  };
  const FixedPath path("pathedX.k");
  auto text = [](const parser::ScopeValue& sv) {
    if (sv.error) return "error: " + sv.error->Text();
    return sv.found ? sv.value.String() : std::string("(not found)");
  };
  ReadHint readHint;
  ReadHint writeHint;
  double written = 100;
  for (const Step& step : steps) {
    step.act();
    for (int round = 0; round < 2; ++round) {
      for (size_t i = 0; i < std::size(readers); ++i) {
        const auto& [who, s] = readers[round == 0 ? i : std::size(readers) - 1 - i];
        EXPECT_EQ(text(s->GetPath(path, readHint)), text(s->GetValue("pathedX.k")))
            << step.what << ", read from " << who;
        written += 1;
        if (Error err = s->SetPath(path, writeHint, N(written))) {
          Error general = s->SetValue("pathedX.k", N(written));
          ASSERT_TRUE(general) << step.what << ", written from " << who;
          EXPECT_EQ(err->Text(), general->Text()) << step.what << ", written from " << who;
        } else {
          EXPECT_EQ(text(s->GetValue("pathedX.k")), N(written).String())
              << step.what << ", written from " << who;
        }
      }
    }
  }
  block.reset();
  RecycleScope(std::move(caller));
}

// A scope of another kind as the parent of a chain: it keeps its names to
// itself, so what the varsScopes know of the names they stored says nothing
// about it, and a name that no varsScope ever stored may still be found (and
// written) there.
class MapScope final : public parser::Scope {
 public:
  parser::ScopeValue GetValue(std::string_view path) override {
    parser::ScopeValue sv;
    auto it = vars.find(std::string(path));
    if (it != vars.end()) {
      sv.value = it->second;
      sv.found = true;
    }
    return sv;
  }
  std::shared_ptr<parser::Scope> NewChild(std::string_view) override { return nullptr; }
  std::shared_ptr<parser::Scope> Parent() override { return nullptr; }
  Error SetValue(std::string_view path, Value value) override {
    vars[std::string(path)] = std::move(value);
    return nullptr;
  }
  std::string String() override { return "MapScope"; }

  std::map<std::string, Value> vars;
};

TEST(VarsScope, ChainEndingInAScopeOfAnotherKind) {
  auto outer = std::make_shared<MapScope>();
  outer->vars["onlyOuterY"] = N(7);
  auto mid = NewScopeWithParent("func: f", outer);
  auto inner = std::static_pointer_cast<varsScope>(mid->NewChild("block"));
  const VarName& y = *Intern("onlyOuterY");  // no varsScope ever stores it
  const VarName& z = *Intern("nowhereZ");    // nor this one, and nor does outer

  struct Case {
    const char* what;
    std::function<void()> act;
    const char* fromInner;  // what inner reads for y, "" when not found
    const char* outerY;     // outer's own y
    bool midHasY;           // whether mid got a variable y of its own
  };
  const Case cases[] = {
      {"read through two scopes", [] {}, "7", "7", false},
      {"written through the chain", [&] { ASSERT_FALSE(inner->SetName(y, N(8))); }, "8", "8",
       false},
      {"a nearer scope stores it", [&] { mid->SetLocal(y, N(9)); }, "9", "8", true},
      {"written again", [&] { ASSERT_FALSE(inner->SetName(y, N(10))); }, "10", "8", true},
  };
  for (const Case& c : cases) {
    c.act();
    for (auto* read : {&VarsScopeRead::ByName, &VarsScopeRead::ByText}) {
      EXPECT_EQ(read(*inner, y), c.fromInner) << c.what;
      EXPECT_EQ(read(*inner, z), "") << c.what;
    }
    EXPECT_EQ(outer->vars["onlyOuterY"].String(), c.outerY) << c.what;
    EXPECT_EQ(mid->Variables().size(), c.midHasY ? 1u : 0u) << c.what;
  }
  // A name that nobody has is made where it is written.
  ASSERT_FALSE(inner->SetName(z, N(1)));
  EXPECT_EQ(VarsScopeRead::ByName(*inner, z), "1");
  EXPECT_EQ(VarsScopeRead::ByName(*mid, z), "");
  EXPECT_EQ(outer->vars.count("nowhereZ"), 0u);
}

// A run's scope that only this thread saw is emptied in place when the run
// ends, whatever kind of scope it hung below: taken again, it holds none of
// its parameters and reaches none of its old caller's variables.
TEST(VarsScope, RecycledRunScopeForgetsParametersAndCaller) {
  auto foreign = std::make_shared<MapScope>();
  foreign->vars["fromCaller"] = N(5);
  auto plain = NewScope("GlobalScope");
  ASSERT_FALSE(plain->SetValue("fromCaller", N(6)));
  const VarName& p = *Intern("param");
  const VarName& q = *Intern("other");
  const std::pair<parser::Scope*, const char*> callers[] = {{foreign.get(), "5"},
                                                            {plain.get(), "6"}};
  for (const auto& [caller, seen] : callers) {
    std::shared_ptr<varsScope> run = AcquireScope("func: g");
    // A repeated parameter name: the later binding wins, one variable stays.
    run->SetLocal(p, N(1));
    run->SetLocal(q, N(2));
    run->SetLocal(p, N(3));
    run->AttachToCaller(*caller);
    EXPECT_EQ(VarsScopeRead::ByName(*run, p), "3") << caller->String();
    EXPECT_EQ(VarsScopeRead::ByName(*run, q), "2") << caller->String();
    EXPECT_EQ(run->Variables().size(), 2u) << caller->String();
    EXPECT_EQ(VarsScopeRead::ByText(*run, *Intern("fromCaller")), seen) << caller->String();
    varsScope* raw = run.get();
    RecycleScope(std::move(run));

    std::shared_ptr<varsScope> again = AcquireScope("func: g");
    EXPECT_EQ(again.get(), raw) << caller->String();
    EXPECT_EQ(again->Parent(), nullptr) << caller->String();
    EXPECT_EQ(again->String(), "func: g {\n}") << caller->String();
    for (const VarName* name : {&p, &q, Intern("fromCaller")}) {
      EXPECT_EQ(VarsScopeRead::ByName(*again, *name), "") << caller->String();
      EXPECT_EQ(VarsScopeRead::ByText(*again, *name), "") << caller->String();
    }
    RecycleScope(std::move(again));
  }
}

// A name only one scope ever stored, read and written from that scope and
// from below it, and then stored by a second scope: the nearest holder wins.
TEST(VarsScope, NameHeldOnlyByTheReadingScope) {
  const VarName& v = *Intern("onlyLoopV");
  auto global = NewScope("GlobalScope");
  auto loop = std::static_pointer_cast<varsScope>(global->NewChild("block: for"));
  auto body = std::static_pointer_cast<varsScope>(loop->NewChild("block: if"));
  ASSERT_FALSE(global->SetValue("other", N(0)));
  ASSERT_FALSE(loop->SetValue("first", N(0)));
  ASSERT_FALSE(loop->SetName(v, N(1)));  // at the second position of loop's variables
  ASSERT_FALSE(body->SetName(v, N(2)));
  ASSERT_FALSE(loop->SetName(v, N(3)));
  EXPECT_EQ(VarsScopeRead::ByName(*loop, v), "3");
  EXPECT_EQ(VarsScopeRead::ByName(*body, v), "3");
  EXPECT_EQ(VarsScopeRead::ByName(*global, v), "");
  EXPECT_EQ(body->Variables().size(), 0u);

  body->SetLocal(v, N(4));
  global->SetLocal(v, N(5));
  ASSERT_FALSE(body->SetName(v, N(6)));
  EXPECT_EQ(VarsScopeRead::ByName(*body, v), "6");
  EXPECT_EQ(VarsScopeRead::ByName(*loop, v), "3");
  EXPECT_EQ(VarsScopeRead::ByName(*global, v), "5");
}

// FindUnshared hands out a variable itself only where that is the variable
// a lookup would find and no other thread can reach it.
TEST(VarsScope, FindUnsharedOnlyWhereTheVariableIsSureAndPrivate) {
  auto global = NewScope("GlobalScope");
  std::shared_ptr<varsScope> frame = AcquireScope("func: f");
  frame->SetParentUnmarked(global);
  auto block = std::static_pointer_cast<varsScope>(frame->NewChild("block"));
  const VarName& g = *Intern("unsharedG");      // only in the global scope
  const VarName& f = *Intern("unsharedF");      // only in the frame
  const VarName& b = *Intern("unsharedB");      // only in the block
  const VarName& two = *Intern("unsharedTwo");  // in the global scope and the frame
  const VarName& none = *Intern("unsharedNone");
  global->SetLocal(g, N(1));
  frame->SetLocal(f, N(2));
  block->SetLocal(b, N(3));
  global->SetLocal(two, N(4));
  frame->SetLocal(two, N(5));

  struct Case {
    const char* what;
    varsScope* from;
    const VarName* name;
    bool sure;  // the holder record names the holder: the variable is handed out
  };
  const Case cases[] = {
      {"the root's, from below", block.get(), &g, true},
      {"the root's, from the root", global.get(), &g, true},
      {"the block's own", block.get(), &b, true},
      {"the frame's, from its block", block.get(), &f, false},
      {"held by two scopes", block.get(), &two, false},
  };
  double next = 100;
  for (const Case& c : cases) {
    Value* v = c.from->FindUnshared(*c.name);
    if (c.sure) {
      EXPECT_NE(v, nullptr) << c.what;
    }
    if (v == nullptr) continue;
    // What is handed out is the variable a lookup finds.
    EXPECT_EQ(v->String(), VarsScopeRead::ByName(*c.from, *c.name)) << c.what;
    *v = N(++next);
    EXPECT_EQ(VarsScopeRead::ByName(*c.from, *c.name), N(next).String()) << c.what;
  }
  EXPECT_EQ(block->FindUnshared(none), nullptr);

  // Once other threads can reach the scopes, nothing is handed out.
  MarkShared(*block);
  for (const Case& c : cases) {
    EXPECT_EQ(c.from->FindUnshared(*c.name), nullptr) << c.what << ", shared";
  }
  block.reset();
  RecycleScope(std::move(frame));
}

// A function run's scope points to its caller without owning it while the
// run lasts, so that finishing the run leaves the caller as it was; a run's
// scope that something keeps beyond the run must keep its caller too.
TEST(VarsScope, RunScopeOwnsItsCallerOnlyWhenKeptBeyondTheRun) {
  for (bool keepBlock : {false, true}) {
    SCOPED_TRACE(keepBlock ? "a block of the run kept" : "nothing kept");
    std::shared_ptr<parser::Scope> kept;
    std::weak_ptr<varsScope> callerLeft;
    {
      std::shared_ptr<varsScope> caller = AcquireScope("func: outer");
      caller->SetLocal("c", N(5));
      std::shared_ptr<varsScope> frame = AcquireScope("func: inner");
      frame->AttachToCaller(*caller);
      EXPECT_EQ(frame->Parent().get(), caller.get());
      EXPECT_EQ(frame->GetValue("c").value.String(), "5");
      std::shared_ptr<parser::Scope> block = frame->NewChild("block: if (Line:1 Pos:1)");
      if (keepBlock) kept = block;
      block.reset();
      RecycleScope(std::move(frame));
      EXPECT_EQ(caller.use_count(), keepBlock ? 2 : 1);
      callerLeft = caller;
    }
    EXPECT_EQ(callerLeft.expired(), !keepBlock);
    if (!keepBlock) continue;
    EXPECT_EQ(kept->GetValue("c").value.String(), "5");
    EXPECT_EQ(kept->String(),
              "func: outer {\n    c (float64) : 5\n    func: inner {\n        block: if (Line:1 "
              "Pos:1) {\n        }\n    }\n}");
  }
}

// Which scopes take their locks: those another thread can reach.
TEST(VarsScope, SharedMarking) {
  auto global = NewScope("GlobalScope");
  auto before = std::static_pointer_cast<varsScope>(global->NewChild("block: before"));
  std::shared_ptr<varsScope> frame = AcquireScope("func: f");
  frame->SetParentUnmarked(before);
  auto inFrame = std::static_pointer_cast<varsScope>(frame->NewChild("block: in frame"));
  auto check = [&](const char* when, std::initializer_list<bool> want) {
    const varsScope* scopes[] = {global.get(), before.get(), frame.get(), inFrame.get()};
    size_t i = 0;
    for (bool w : want) EXPECT_EQ(scopes[i]->IsShared(), w) << when << ", scope " << i++;
  };
  check("a function run below the global scope", {false, false, false, false});

  // A sink declared in the block inside the frame: it and every ancestor.
  MarkShared(*inFrame);
  check("marked from the innermost block", {true, true, true, true});
  auto later = std::static_pointer_cast<varsScope>(global->NewChild("block: later"));
  EXPECT_TRUE(later->IsShared()) << "a child of a shared scope";

  // A sink run hangs below its declaring scope with SetParent, which marks;
  // a function run's scope does not mark its caller.
  auto solo = NewScope("GlobalScope");
  std::shared_ptr<varsScope> call = AcquireScope("func: g");
  call->SetParentUnmarked(solo);
  EXPECT_FALSE(solo->IsShared());
  auto run = NewScopeWithParent("sink: s", solo);
  EXPECT_TRUE(solo->IsShared());
  EXPECT_FALSE(run->IsShared()) << "the run's own scope stays on its thread";
  EXPECT_FALSE(call->IsShared());

  // A scope back from the pool starts unshared.
  inFrame.reset();
  RecycleScope(std::move(frame));
  RecycleScope(std::move(call));
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(AcquireScope("func: h")->IsShared());
}

TEST(VarsScope, NameFromASTNode) {
  parser::ASTNode node("if", parser::LexToken(parser::TokenIf, 0, "if", false, false, 3, 1));
  EXPECT_EQ(NameFromASTNode(node), "block: if (Line:3 Pos:1)");
}

TEST(VarsScope, ToObjectCopiesOwnVariablesOnly) {
  auto global = NewScope("g");
  ASSERT_FALSE(global->SetValue("outer", N(1)));
  auto mod = NewScopeWithParent("m", global);
  mod->SetLocal("inner", N(2));
  EXPECT_EQ(ToObject(*mod).String(), "map[inner:2]");
}

// Sink runs on several threads list blocks in a shared scope, turn some
// into scopes and dump it at the same time: each name is listed once, and
// the ones made into scopes keep their variable.
TEST(VarsScope, ConcurrentNotedBlocksInSharedScope) {
  auto global = NewScope("GlobalScope");
  global->MarkShared();
  constexpr int kThreads = 4;
  constexpr int kNames = 8;
  std::vector<const std::string*> names;
  for (int i = 0; i < kNames; ++i) {
    names.push_back(&BlockName("block: if (Line:" + std::to_string(i + 1) + " Pos:1)"));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 100; ++round) {
        for (int i = 0; i < kNames; ++i) {
          if (i % kThreads == t && round == 50) {
            (void)global->NewChild(*names[i])->SetValue("v", N(i));
          } else {
            (void)global->NoteChild(*names[i]);
          }
        }
        (void)global->String();
      }
    });
  }
  for (auto& th : threads) th.join();
  std::string dump = global->String();
  for (int i = 0; i < kNames; ++i) {
    const std::string& name = *names[i];
    size_t at = dump.find(name + " {\n");
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_EQ(dump.find(name + " {\n", at + 1), std::string::npos) << name;
    EXPECT_EQ(dump.compare(at + name.size() + 3, 23, "        v (float64) : " + std::to_string(i)),
              0)
        << dump;
  }
}

TEST(VarsScope, ConcurrentWritersToSharedScope) {
  auto global = NewScope("GlobalScope");
  ASSERT_FALSE(global->SetValue("shared", N(-1)));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([global, t] {
      auto own = NewScopeWithParent("sink", global);
      for (int i = 0; i < 500; ++i) {
        (void)own->SetValue("shared", N(i));
        (void)own->SetValue("v" + std::to_string(t), N(i));
        (void)own->GetValue("shared");
        (void)global->NewChild("block");
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_NE(global->GetValue("shared").value.String(), "-1");
  EXPECT_FALSE(global->GetValue("v0").found);  // new names stay in the sink scope
}

// Reads and stores by name object on a shared scope from several threads,
// while the global scope keeps gaining names (its variable list grows and
// moves): every read sees a value some thread stored, and names new to a
// thread's own scope stay there.
TEST(VarsScope, ConcurrentNamedReadsAndStoresOnSharedScope) {
  auto global = NewScope("GlobalScope");
  const VarName& counter = *Intern("sharedCounterC");
  ASSERT_FALSE(global->SetName(counter, N(0)));
  constexpr int kThreads = 4;
  constexpr int kRounds = 400;
  std::vector<std::shared_ptr<varsScope>> own;
  for (int t = 0; t < kThreads; ++t) own.push_back(NewScopeWithParent("sink", global));
  ASSERT_TRUE(global->IsShared());
  std::vector<int> badReads(kThreads, 0);
  ReadHint sharedHint;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const VarName& mine = *Intern("threadLocalT" + std::to_string(t));
      for (int i = 1; i <= kRounds; ++i) {
        if (own[t]->SetName(counter, N(t * kRounds + i))) ++badReads[t];
        if (own[t]->SetName(mine, N(i))) ++badReads[t];
        Value v;
        if (!own[t]->Read(counter, &v) || !v.IsNumber() || v.AsNumber() < 0 ||
            v.AsNumber() > kThreads * kRounds) {
          ++badReads[t];
        }
        Value m;
        if (!own[t]->Read(mine, &m) || m.String() != std::to_string(i)) ++badReads[t];
        // One reading place shared by all threads, its hint changed by each.
        Value h;
        if (!own[t]->ReadHinted(counter, sharedHint, &h) || !h.IsNumber() || h.AsNumber() < 0 ||
            h.AsNumber() > kThreads * kRounds) {
          ++badReads[t];
        }
      }
    });
  }
  for (int i = 0; i < 200; ++i) global->SetLocal("grow" + std::to_string(i), N(i));
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(badReads[t], 0) << "thread " << t;
    const VarName& mine = *Intern("threadLocalT" + std::to_string(t));
    EXPECT_EQ(VarsScopeRead::ByName(*own[t], mine), std::to_string(kRounds));
    EXPECT_EQ(VarsScopeRead::ByName(*global, mine), "");
    EXPECT_EQ(own[t]->Variables().size(), 1u) << "the counter stays in the global scope";
  }
  EXPECT_NE(VarsScopeRead::ByName(*global, counter), "0");
  EXPECT_EQ(VarsScopeRead::ByName(*global, *Intern("grow199")), "199");
}

}  // namespace
}  // namespace ovra::scope
