#include <gtest/gtest.h>
#include <pthread.h>

#include "interpreter/step_budget.h"
#include "program_fixture.h"
#include "util/ovra_function.h"

namespace ovra::interpreter::testing {
namespace {

TEST(Identifiers, ReadsAndPaths) {
  Interp in;
  RunCases(in, {
                   {"never", "<nil>"},
                   {"never()",
                    "OVRA error in OVRA console: Unknown construct (Unknown function: "
                    "never) (Line:1 Pos:1)"},
                   {"a := [1, 2, 3]", "<nil>"},
                   {"a[-1]", "3"},
                   {"a[3]", "Out of bounds access to list a with index: 3"},
                   {"a[-4]", "Out of bounds access to list a with index: -1"},
                   {"a.x", "List a needs a number index not: x"},
                   {"a[1000000]", "List a needs a number index not: 1e+06"},
                   {"m := {}", "<nil>"},
                   {"m.x := 1", "<nil>"},
                   {"m.q.y := 1", "Container field m.q does not exist"},
                   {"m.q.y", "Variable m.q is not a container"},
                   {"m['x']", "1"},
                   {"u.x := 1", "Variable u is not a container"},
                   {"n := null", "<nil>"},
                   {"n.x := 1", "<nil>"},
                   {"k := 'x'", "<nil>"},
                   {"m[k]", "1"},
                   {"d := {'x': {'y': 5}}", "<nil>"},
                   {"d['x.y']", "5"},
                   {"d[1 + null]",
                    "OVRA error in OVRA console: Operand is not a number (null) "
                    "(Line:1 Pos:7)"},
               });
}

TEST(Identifiers, LibraryConstants) {
  Interp in;
  RunCases(in, {
                   {"math.Pi", "3.141592653589793"},
                   {"math := {'Pi': 3, 'x': 4}", "<nil>"},
                   {"math.Pi", "3.141592653589793"},
                   {"math.x", "4"},
                   {"math.Pi()",
                    "OVRA error in OVRA console: Invalid construct (Unexpected "
                    "construct) (Line:1 Pos:6)"},
                   {"other.Pi", "<nil>"},
                   {"math.sqrt(4)", "2"},
                   {"math.nosuch(1)",
                    "OVRA error in OVRA console: Unknown construct (Unknown "
                    "function: nosuch) (Line:1 Pos:6)"},
               });
}

TEST(Calls, ResolutionOrderAndChains) {
  Interp in;
  RunCases(in,
           {
               {"func f(x) { return {'x': x, 'g': func(y) { return y * 2 }} }",
                "ovra.function: f (Line 1, Pos 1)"},
               {"f(3).x", "Variable f is not a container"},
               {"obj := {'f': f}", "<nil>"},
               {"obj.f(4).x", "4"},
               {"obj.f(4).g(5)", "10"},
               {"calls := 0", "<nil>"},
               {"func once(a) { calls := calls + 1; a }", "ovra.function: once (Line 1, Pos 1)"},
               {"once(1)(2)", "1"},
               {"calls", "1"},
               {"g := f", "<nil>"},
               {"g(7).x", "Variable g is not a container"},
               {"f() := 1", "<nil>"},
               {"f", "1"},
               {"obj.f(1).x := 2",
                "OVRA error in OVRA console: Invalid construct "
                "(Unexpected construct) (Line:1 Pos:5)"},
           });
}

// A function read through one index and called (super[0](...)): the index
// read as it is for a value, then the call as for any name.
TEST(Calls, ThroughAnIndex) {
  Interp in;
  const std::string unknown = "OVRA error in OVRA console: Unknown construct (Unknown function: ";
  const std::string notNumber = "OVRA error in OVRA console: Operand is not a number (null) ";
  RunCases(in, {
                   {"fs := [func(x) { return x + 1 }, 5]", "<nil>"},
                   {"fs[0](1)", "2"},
                   {"fs['0'](1)", "2"},
                   {"fs[-2](1)", "2"},
                   {"fs[1](1)", unknown + "fs) (Line:1 Pos:1)"},
                   {"fs[2](1)", "Out of bounds access to list fs with index: 2"},
                   {"nosuch[0]()", unknown + "nosuch) (Line:1 Pos:1)"},
                   {"log[0]('x')", unknown + "log) (Line:1 Pos:1)"},
                   {"m := {'a': func() { return 'A' }, 1: func() { return 'one' }, "
                    "'1': func() { return 'text one' }, 'x': {'y': func() { return 'xy' }}}",
                    "<nil>"},
                   {"m['a']()", "A"},
                   // The number key first, as for a read; a dotted text walks on.
                   {"m[1]()", "one"},
                   {"m['1']()", "one"},
                   {"m['x.y']()", "xy"},
                   {"m['b']()", unknown + "m) (Line:1 Pos:1)"},
                   // A failing argument or index stops the call; the index is
                   // evaluated once.
                   {"fs[0](1 + null)", notNumber + "(Line:1 Pos:11)"},
                   {"fs[1 + null](1)", notNumber + "(Line:1 Pos:8)"},
                   {"n := 0", "<nil>"},
                   {"func at() { n := n + 1; return 0 }", "ovra.function: at (Line 1, Pos 1)"},
                   {"fs[at()](1)", "2"},
                   {"n", "1"},
                   // A library package's function by its text.
                   {"math['floor'](1.5)", "1"},
                   // The callee's error is wrapped at the call.
                   {"func bad() { return 1 + null }", "ovra.function: bad (Line 1, Pos 1)"},
                   {"gs := [bad]", "<nil>"},
                   {"gs[0]()", "OVRA error in OVRA console: Runtime error (" + notNumber +
                                   "(Line:1 Pos:25)) (Line:1 Pos:1)"},
                   // Such a call is no place to assign to.
                   {"fs[0](1) := 3",
                    "OVRA error in OVRA console: Invalid construct (Unexpected construct) (Line:1 "
                    "Pos:1)"},
               });
}

TEST(Calls, ArgumentFailureStopsCall) {
  Interp in;
  RunCases(in, {
                   {"hits := 0", "<nil>"},
                   {"func f(a, b) { hits := hits + 1 }", "ovra.function: f (Line 1, Pos 1)"},
                   {"func side() { hits := hits + 10 }", "ovra.function: side (Line 1, Pos 1)"},
                   {"f(1 + null, side())",
                    "OVRA error in OVRA console: Operand is not a number "
                    "(null) (Line:1 Pos:7)"},
                   {"hits", "0"},
               });
}

TEST(Calls, CalleeErrorsAreWrapped) {
  Interp in;
  ASSERT_TRUE(in.Run("func bad() {\n  return 1 + null\n}").ok());
  EXPECT_EQ(in.Text("bad()"),
            "OVRA error in OVRA console: Runtime error (OVRA error in OVRA console: Operand is "
            "not a number (null) (Line:2 Pos:14)) (Line:1 Pos:1)");
  ASSERT_TRUE(in.Run("func brk() { break }").ok());
  EXPECT_EQ(in.Text("brk()"),
            "OVRA error in OVRA console: Runtime error (OVRA error in OVRA console: End of "
            "iteration was reached () (Line:1 Pos:14)) (Line:1 Pos:1)");
}

TEST(Calls, LoggingCalls) {
  Interp in;
  EXPECT_EQ(in.Text("log('x=', 1)"), "<nil>");
  EXPECT_EQ(in.Text("error('bad')"), "<nil>");
  EXPECT_EQ(in.Text("debug('d')"), "<nil>");
  auto lines = in.logger()->StringSlice();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "x=1");
  EXPECT_EQ(lines[1], "error: bad");
  EXPECT_EQ(lines[2], "debug: d");
  EXPECT_EQ(in.Text("log('m', {'a': 1, 'b': [true]}, 2)"), "<nil>");
  lines = in.logger()->StringSlice();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "m{\n  \"a\": 1,\n  \"b\": [\n    true\n  ]\n}2");
  ASSERT_TRUE(in.Run("log := 5").ok());
  EXPECT_EQ(in.Text("log('again')"), "5");
}

TEST(Assignment, ListsOfReceivers) {
  Interp in;
  RunCases(in, {
                   {"[a, b] := [1, 2]", "<nil>"},
                   {"[a, b]", "[1 2]"},
                   {"[a, b] := [1]",
                    "OVRA error in OVRA console: Invalid state (Assigned number "
                    "of variables is different to number of values (2 variables "
                    "vs 1 values)) (Line:1 Pos:8)"},
                   {"[a, b] := 5",
                    "OVRA error in OVRA console: Invalid state (Result is not a "
                    "list (value is 5)) (Line:1 Pos:8)"},
                   {"[a, u.x] := [1, 2]",
                    "OVRA error in OVRA console: Cannot access variable "
                    "(Variable u is not a container) (Line:1 Pos:10)"},
                   {"1 := 2",
                    "OVRA error in OVRA console: Cannot access variable (Must have a "
                    "variable or list of variables on the left side of the assignment) "
                    "(Line:1 Pos:3)"},
                   {"[a, 1] := 2",
                    "OVRA error in OVRA console: Cannot access variable (Must "
                    "have a list of variables on the left side of the "
                    "assignment) (Line:1 Pos:8)"},
               });
}

TEST(Control, IfAndGuards) {
  Interp in;
  RunCases(in, {
                   {"if 0 { 'yes' }", "yes"},
                   {"if '' { 'yes' }", "yes"},
                   {"if null { 'yes' } else { 'no' }", "no"},
                   {"if false { 1 } elif true { 2 } else { 3 }", "2"},
                   {"if false { 1 }", "<nil>"},
                   {"if 1 + null { 1 } elif true { 2 }",
                    "OVRA error in OVRA console: Operand is "
                    "not a number (null) (Line:1 Pos:8)"},
                   {"if true { inner := 1 }", "<nil>"},
                   {"inner", "<nil>"},
                   {"if true { inner }", "1"},
               });
}

TEST(Control, Loops) {
  Interp in;
  RunCases(in, {
                   {"s := 0", "<nil>"},
                   {"for x in [1, 2, 3] { s := s + x }", "<nil>"},
                   {"s", "6"},
                   {"r := []", "<nil>"},
                   {"mm := {'b': 1, 'a': 2, 10: 3}", "<nil>"},
                   {"for e in mm { r := concat(r, [e]) }", "<nil>"},
                   {"r", "[[10 3] [a 2] [b 1]]"},
                   {"em := {}", "<nil>"},
                   {"for x in [] { s := 100 }", "<nil>"},
                   {"for x in em { s := 100 }", "<nil>"},
                   {"s", "6"},
                   {"for x in 5 { s := x }", "<nil>"},
                   {"s", "5"},
                   {"for [a, b] in [[1, 2], [3, 4]] { s := a * b }", "<nil>"},
                   {"s", "12"},
                   {"for [a, b] in [[1, 2, 3]] { }",
                    "OVRA error in OVRA console: Runtime error (Assigned number of variables is "
                    "different to number of values (2 variables vs 3 values)) (Line:1 Pos:1)"},
                   {"for [a, b] in [1] { }",
                    "OVRA error in OVRA console: Runtime error (Result for loop variable is not "
                    "a list (value is 1)) (Line:1 Pos:1)"},
                   {"for [a] in [[1], [2]] { s := a }", "<nil>"},
                   {"s", "[2]"},
                   {"for a.b in [1] { }",
                    "OVRA error in OVRA console: Invalid construct (Must have a simple variable "
                    "on the left side of the In expression) (Line:1 Pos:1)"},
                   {"for [a, b.c] in [1] { }",
                    "OVRA error in OVRA console: Invalid construct (Must have a list of simple "
                    "variables on the left side of the In expression) (Line:1 Pos:1)"},
                   {"i := 0", "<nil>"},
                   {"for i < 5 { i := i + 1 }", "<nil>"},
                   {"i", "5"},
                   {"for true { break }",
                    "OVRA error in OVRA console: End of iteration was "
                    "reached () (Line:1 Pos:12)"},
                   {"s := 'before'", "<nil>"},
                   {"for x in [1, 2] { for true { break } ; s := 'after' }", "<nil>"},
                   {"s", "before"},
                   {"c := 0", "<nil>"},
                   {"for x in [1, 2, 3] { if x == 2 { continue } ; c := c + x }", "<nil>"},
                   {"c", "4"},
                   {"for x in [1, 2, 3] { if x == 2 { break } ; c := x }", "<nil>"},
                   {"c", "1"},
                   {"l := [1, 2]", "<nil>"},
                   {"n := 0", "<nil>"},
                   {"for x in l { l := concat(l, [x]) ; n := n + 1 }", "<nil>"},
                   {"n", "2"},
                   {"continue",
                    "OVRA error in OVRA console: End of iteration step - Continue "
                    "iteration () (Line:1 Pos:1)"},
                   {"for x in [1, 2 + null] { }",
                    "OVRA error in OVRA console: Operand is not a "
                    "number (null) (Line:1 Pos:18)"},
               });
}

// A condition loop compares numbers as numbers and anything else as the
// comparison operators do (texts by their default text forms, a number and
// a text by text, null never equal to a number), whether the operands are
// variables, literals or both.
TEST(Control, ConditionLoopsCompareAsTheOperatorsDo) {
  RunEachCase({
      {"n := 0; for n < 3 { n := n + 1 }; n", "3"},
      {"n := 0; for n <= 3 { n := n + 1 }; n", "4"},
      {"n := 5; for n > 2 { n := n - 1 }; n", "2"},
      {"n := 5; for n >= 2 { n := n - 1 }; n", "1"},
      {"n := 0; for n == 0 { n := 5 }; n", "5"},
      {"n := 0; for n != 4 { n := n + 1 }; n", "4"},
      {"n := 0; for 2 > n { n := n + 1 }; n", "2"},
      {"n := 0; for n < -1 { n := n + 1 }; n", "0"},
      {"lim := 3; n := 0; for n < lim { n := n + 1; lim := 2 }; n", "2"},
      {"t := 'b'; c := 0; for t > 'a' { c := c + 1; t := 'a' }; c", "1"},
      // "10" sorts before "9" as text.
      {"n := 10; c := 0; for n < '9' { c := c + 1; n := '99' }; c", "1"},
      {"c := 0; for nothing < 5 { c := c + 1; nothing := 9 }; c", "0"},
      {"s := 'x'; c := 0; for s == 'x' { c := c + 1; s := 'y' }; c", "1"},
      {"n := 1; c := 0; for n == '1' { c := 1; n := 2 }; c", "0"},
      {"a := [1]; for a.x < 3 { }", "List a needs a number index not: x"},
  });
}

// A for-in loop leaves its variables where the last pass stored them: in
// its block scope with the last pass's value (also when the body changed
// them or made more variables beside them), or in the enclosing scope that
// held them already.
TEST(Control, LoopVariablesKeepTheLastPassesValues) {
  struct Case {
    const char* code;
    const char* dump;  // the global scope afterwards
  };
  const Case cases[] = {
      {"for i in range(1, 3) { }",
       "GlobalScope {\n    block: loop (Line:1 Pos:1) {\n        i (float64) : 3\n    }\n}"},
      {"for i in range(1, 3) { i := i * 10 }",
       "GlobalScope {\n    block: loop (Line:1 Pos:1) {\n        i (float64) : 30\n    }\n}"},
      {"for i in range(1, 6) { a1 := i; a2 := i * 2; a3 := i; a4 := i; a5 := i }",
       "GlobalScope {\n    block: loop (Line:1 Pos:1) {\n        a1 (float64) : 6\n"
       "        a2 (float64) : 12\n        a3 (float64) : 6\n        a4 (float64) : 6\n"
       "        a5 (float64) : 6\n        i (float64) : 6\n    }\n}"},
      {"for x in ['a', 'b'] { }",
       "GlobalScope {\n    block: loop (Line:1 Pos:1) {\n        x (string) : b\n    }\n}"},
      {"for x in 5 { }",
       "GlobalScope {\n    block: loop (Line:1 Pos:1) {\n        x (float64) : 5\n    }\n}"},
      {"i := 0; for i in [1, 2] { }",
       "GlobalScope {\n    i (float64) : 2\n    block: loop (Line:1 Pos:9) {\n    }\n}"},
      {"m := {'a': 1, 'b': 2}; for [k, v] in m { }",
       "GlobalScope {\n    m (map) : {\"a\":1,\"b\":2}\n    block: loop (Line:1 Pos:24) {\n"
       "        k (string) : b\n        v (float64) : 2\n    }\n}"},
      {"for [a, b] in [[1, 2], [3, 4]] { b := b + 1 }",
       "GlobalScope {\n    block: loop (Line:1 Pos:1) {\n        a (float64) : 3\n"
       "        b (float64) : 5\n    }\n}"},
      // The inner loop's block is the same scope on every outer pass, with
      // its variable from the pass before.
      {"for k in [1, 2] { for j in [k * 10, k * 20] { } }",
       "GlobalScope {\n    block: loop (Line:1 Pos:1) {\n        k (float64) : 2\n"
       "        block: loop (Line:1 Pos:19) {\n            j (float64) : 40\n        }\n"
       "    }\n}"},
  };
  for (const Case& c : cases) {
    Interp in;
    ASSERT_FALSE(in.Run(c.code).error) << c.code;
    EXPECT_EQ(in.global().String(), c.dump) << c.code;
  }
}

TEST(Functions, CallsAndScoping) {
  Interp in;
  RunCases(
      in, {
              {"func last() { 1; 2 }", "ovra.function: last (Line 1, Pos 1)"},
              {"last()", "2"},
              {"func empty() { }", "ovra.function: empty (Line 1, Pos 1)"},
              {"empty()", "<nil>"},
              {"func p(a, b) { [a, b] }", "ovra.function: p (Line 1, Pos 1)"},
              {"p(1)", "[1 <nil>]"},
              {"p(1, 2, 3)", "[1 2]"},
              {"base := 10", "<nil>"},
              {"func d(x = base + 1) { x }", "ovra.function: d (Line 1, Pos 1)"},
              {"d()", "11"},
              {"func caller() { base := 20; d() }", "ovra.function: caller (Line 1, Pos 1)"},
              {"caller()", "21"},
              {"base", "20"},
              {"v := 1", "<nil>"},
              {"func shadow(v) { v := 99 }", "ovra.function: shadow (Line 1, Pos 1)"},
              {"shadow(5)", "<nil>"},
              {"v", "1"},
              {"func setv() { v := 42 }", "ovra.function: setv (Line 1, Pos 1)"},
              {"setv()", "<nil>"},
              {"v", "42"},
              {"func reads() { local }", "ovra.function: reads (Line 1, Pos 1)"},
              {"func outer() { local := 'seen'; reads() }", "ovra.function: outer (Line 1, Pos 1)"},
              {"outer()", "seen"},
              {"func first(l) { for x in l { if x > 1 { return x } } ; 'none' }",
               "ovra.function: first (Line 1, Pos 1)"},
              {"first([1, 5, 7])", "5"},
              {"first([0])", "none"},
              {"func bare() {\n return\n}", "ovra.function: bare (Line 1, Pos 1)"},
              {"bare()", "<nil>"},
              {"return 1",
               "OVRA error in OVRA console: *** return *** (Return value: 1) "
               "(Line:1 Pos:1)"},
              {"anon := func(x) { x * 3 }", "<nil>"},
              {"anon(2)", "6"},
              {"anon", "ovra.function:  (Line 1, Pos 9)"},
          });
}

TEST(Scopes, DumpThroughBlocks) {
  Interp in;
  ASSERT_TRUE(in.Run("a := 1").ok());
  ASSERT_TRUE(in.Run("if true {\n  b := {'k': [1, 'x']}\n}").ok());
  EXPECT_EQ(in.global().String(),
            "GlobalScope {\n"
            "    a (float64) : 1\n"
            "    block: if (Line:1 Pos:1) {\n"
            "        b (map) : {\"k\":[1,\"x\"]}\n"
            "    }\n"
            "}");
}

TEST(Functions, DocStrings) {
  Interp in;
  Result r = in.Run("func f() { }");
  ASSERT_FALSE(r.error);
  const auto* fn = r.value.As<util::OVRAFunction>();
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn->DocString().value.String(), "Declared function: f (Line 1, Pos 1)");
  r = in.Run("/* Adds things. */ func g() { }");
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.value.As<util::OVRAFunction>()->DocString().value.String(), "Adds things.");
}

// Returns reuse their carrier: a carrier somebody keeps must not change, and
// a returned value must not stay alive in the carrier after the call. A
// return written as a statement hands its value on beside the result
// instead; one inside an expression (an assignment, a list) takes the
// carrier. Both shapes must keep nothing and change nothing.
TEST(Functions, ReturnCarriersKeepNothingAndChangeNothing) {
  const char* const kShapes[] = {
      "func mk(n) { if n > 0 { return mk(n - 1) } ; return {'n': n} }",
      "func mk(n) { if n > 0 { x := return mk(n - 1) } ; [return {'n': n}] }",
  };
  for (const char* shape : kShapes) {
    SCOPED_TRACE(shape);
    Interp in;
    Result kept = in.Run("return 'first'");
    ASSERT_TRUE(kept.error);
    const std::string keptText = kept.error->Text();
    EXPECT_EQ(keptText,
              "OVRA error in OVRA console: *** return *** (Return value: first) (Line:1 Pos:1)");
    ASSERT_TRUE(in.Run(shape).ok());
    ASSERT_EQ(in.Text("o := mk(3)"), "<nil>");
    EXPECT_EQ(kept.error->Text(), keptText);
    Value o = in.Var("o");
    ASSERT_TRUE(o.IsMap());
    std::weak_ptr<Map> weak = o.AsMap();
    o = Value();
    ASSERT_EQ(in.Text("o := null"), "<nil>");
    EXPECT_TRUE(weak.expired());
    // A return outside a function, reported and dropped, leaves the next
    // returns working.
    EXPECT_EQ(in.Text("return 2"),
              "OVRA error in OVRA console: *** return *** (Return value: 2) (Line:1 Pos:1)");
    EXPECT_EQ(in.Text("r := mk(2)\nr.n"), "0");
  }
}

constexpr const char* kDepthError =
    "OVRA error in OVRA console: Runtime error (Maximum call depth reached (more than 2000 "
    "nested calls, or the thread's stack is used up))";

TEST(Functions, RunawayRecursionEndsInError) {
  Interp in;
  ASSERT_TRUE(in.Run("func down(n) { down(n + 1) }").ok());
  std::string t = in.Text("down(0)");
  // One error, not wrapped again by each of the calls it passes on its way out.
  EXPECT_EQ(t, std::string(kDepthError) + " (Line:1 Pos:16)");
  // A recursion of ordinary depth still works.
  ASSERT_TRUE(in.Run("func sum(n) { if n == 0 { return 0 } ; return n + sum(n - 1) }").ok());
  EXPECT_EQ(in.Text("sum(200)"), "20100");
}

// The text of `code` evaluated by `in` on a new thread with a stack of 512
// KB, as worker threads may have.
std::string TextOnSmallStack(Interp& in, const std::string& code) {
  struct Job {
    Interp* in;
    const std::string* code;
    std::string text;
  } job{&in, &code, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 512 * 1024);
  pthread_t th;
  int started = pthread_create(
      &th, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        j->text = j->in->Text(*j->code);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (started != 0) return "no thread";
  pthread_join(th, nullptr);
  return job.text;
}

// Worker threads have small stacks; runaway recursion there must end in the
// same error, not in a crash.
TEST(Functions, RunawayRecursionOnSmallStackThread) {
  Interp in;
  ASSERT_TRUE(in.Run("func down(n) { if n >= 0 { return down(n + 1) } }").ok());
  EXPECT_EQ(TextOnSmallStack(in, "down(0)"), std::string(kDepthError) + " (Line:1 Pos:35)");
}

// A chain of operators makes a tree as high as the chain is long, and
// validation and evaluation walk it by recursion. A chain of realistic
// length evaluates; one too high for the thread's stack ends in a runtime
// error, on the main thread and on a small worker-sized stack alike.
TEST(Operators, LongChains) {
  auto chain = [](int n) {
    std::string s = "1";
    for (int i = 0; i < n; i++) s += " + 1";
    return s;
  };
  const std::string kTooDeep = "nested too deeply for the thread's stack";
  // The sum of a million-step chain, or the error of a walk that ran out of
  // stack; never a crash.
  auto sumOrTooDeep = [&](const std::string& t) {
    if (t == "1000001") return true;
    return t.rfind("OVRA error in OVRA console: Runtime error (", 0) == 0 &&
           t.find(kTooDeep) != std::string::npos;
  };
  Interp in;
  EXPECT_EQ(in.Text(chain(499)), "500");
  std::string t = in.Text(chain(5000));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Sanitizers make every frame several times larger: here the chain may
  // need more stack than the thread has, and then ends in the error.
  if (t != "5001") {
    EXPECT_NE(t.find(kTooDeep), std::string::npos) << t;
  }
#else
  EXPECT_EQ(t, "5001");
#endif
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer records every call on a shadow stack of 65536
  // frames, fewer than the walks of these trees make before the stack check
  // ends them; the other builds run the rest.
  GTEST_SKIP() << "trees this high overflow the thread sanitizer's shadow call stack";
#endif
  t = in.Text(chain(1000000));
  EXPECT_TRUE(sumOrTooDeep(t)) << t;

  Interp worker;
  t = TextOnSmallStack(worker, chain(1000000));
  EXPECT_TRUE(sumOrTooDeep(t)) << t;
}

// With a step budget set, loop passes and calls stop once it is used up,
// whatever the program; without one they run freely.
TEST(StepBudget, EndsEndlessPrograms) {
  const std::string kUsedUp = "OVRA error in OVRA console: Runtime error (Step budget used up)";
  struct Case {
    const char* setup;
    const char* code;
    const char* want;
  };
  const Case cases[] = {
      {"", "for true { }", " (Line:1 Pos:1)"},
      {"", "for i in range(0, 1000000000000000, 1) { }", " (Line:1 Pos:1)"},
      // Breadth: two calls per level, far too many to finish, too few
      // levels for the call depth limit. The error is not wrapped once per
      // call on its way out.
      {"func f(n) { if n > 0 { f(n - 1); f(n - 1) } }", "f(60)", " (Line:1 Pos:34)"},
  };
  for (const Case& c : cases) {
    Interp in;
    if (*c.setup) {
      ASSERT_FALSE(in.Run(c.setup).error);
    }
    SetStepBudget(1000);
    std::string t = in.Text(c.code);
    ClearStepBudget();
    EXPECT_EQ(t, kUsedUp + c.want) << c.code;
  }
  Interp in;
  SetStepBudget(100);
  EXPECT_EQ(in.Text("n := 0; for n < 50 { n := n + 1 }; n"), "50");  // within the budget
  EXPECT_EQ(in.Text("for n < 500 { n := n + 1 }; n").substr(0, kUsedUp.size()), kUsedUp);
  ClearStepBudget();
  EXPECT_EQ(in.Text("for n < 5000 { n := n + 1 }; n"), "5000");

  // A sink that adds the event it handles: each run takes a step, so the
  // cascade ends with the budget, reported as the failed run.
  Interp events;
  ASSERT_FALSE(events.Run("sink again kindmatch [\"a.b\"] { addEvent(\"e\", \"a.b\", {}) }").error);
  SetStepBudget(200);
  std::string errors = events.Text("addEventAndWait(\"e\", \"a.b\", {})");
  ClearStepBudget();
  EXPECT_NE(errors.find("Step budget used up"), std::string::npos) << errors;
}

// A call meets the depth limit before the step budget: with a budget that
// has steps left a call runs as without one, and which error ends a call
// depends on which limit is reached first.
TEST(StepBudget, CallsWithinTheBudgetAndTheDepthLimit) {
  const std::string kUsedUp = "OVRA error in OVRA console: Runtime error (Step budget used up)";
  struct Case {
    int64_t budget;
    const char* code;
    std::string want;
  };
  const Case cases[] = {
      {1000, "sum(20)", "210"},
      {5, "sum(20)", kUsedUp + " (Line:1 Pos:51)"},
      {1000000, "down(0)", std::string(kDepthError) + " (Line:1 Pos:16)"},
      {1000, "down(0)", kUsedUp + " (Line:1 Pos:16)"},
  };
  for (const Case& c : cases) {
    Interp in;
    ASSERT_TRUE(in.Run("func sum(n) { if n == 0 { return 0 } ; return n + sum(n - 1) }").ok());
    ASSERT_TRUE(in.Run("func down(n) { down(n + 1) }").ok());
    SetStepBudget(c.budget);
    std::string t = in.Text(c.code);
    ClearStepBudget();
    EXPECT_EQ(t, c.want) << c.code << " with a budget of " << c.budget;
  }
}

// Every loop pass takes a step, and so does the pass that finds a for-in
// loop's source used up or a condition false: whichever way the loop steps
// its source, a budget of exactly that many steps lets it finish and one
// step less stops it.
TEST(StepBudget, OneStepPerLoopPass) {
  const std::string kUsedUp = "OVRA error in OVRA console: Runtime error (Step budget used up)";
  struct Case {
    const char* code;
    int64_t steps;
  };
  const Case cases[] = {
      {"for i in range(1, 3) { }", 4},
      {"k := [3]; for i in range(1, k[0]) { }", 4},  // range called on every step
      {"for x in [1, 2] { }", 3},
      {"for x in [] { }", 1},
      {"m := {'a': 1}; for e in m { }", 2},
      {"m := {'a': 1, 'b': 2}; for [k, v] in m { }", 3},
      {"for x in 5 { }", 2},
      {"for i in range(1, 9) { if i == 2 { break } }", 2},
      {"for i in range(1, 3) { continue }", 4},
      {"n := 0; for n < 3 { n := n + 1 }", 4},
      {"n := 5; for 0 < n { n := n - 1 }", 6},
      {"s := 0; for i in range(1, 3) { s := s + i }", 4},
      {"i := 0; s := 0; for i in range(1, 5) { s := s * i }", 6},
  };
  for (const Case& c : cases) {
    {
      Interp in;
      SetStepBudget(c.steps);
      Result r = in.Run(c.code);
      ClearStepBudget();
      EXPECT_FALSE(r.error) << c.code << ": " << r.error->Text();
    }
    Interp in;
    SetStepBudget(c.steps - 1);
    std::string t = in.Text(c.code);
    ClearStepBudget();
    EXPECT_EQ(t.substr(0, kUsedUp.size()), kUsedUp) << c.code;
  }
}

}  // namespace
}  // namespace ovra::interpreter::testing
