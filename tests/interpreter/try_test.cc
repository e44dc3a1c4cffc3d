// try / except / finally and raise.
#include <gtest/gtest.h>

#include "interpreter/base_runtime.h"
#include "parser/ast.h"
#include "program_fixture.h"

namespace ovra::interpreter {
namespace {

using testing::Program;
using testing::RunCases;
using testing::RunEachCase;
using testing::TextCase;

Value Entry(const Value& map, const char* key) {
  Value v;
  if (map.IsMap()) map.AsMap()->Get(Value::Text(key), &v);
  return v;
}

TEST(TryTest, RaisedErrorObjectHasEveryEntry) {
  Program p;
  ASSERT_EQ(p.Text("e := null"), "<nil>");
  ASSERT_EQ(
      p.Text("try { raise('MyError', 'bad input', [1, 2]) } except 'MyError' as e { x := 1 }"),
      "<nil>");
  Value e = p.Var("e");
  ASSERT_TRUE(e.IsMap()) << e.String();
  EXPECT_EQ(Entry(e, "type").String(), "MyError");
  EXPECT_EQ(Entry(e, "detail").String(), "bad input");
  EXPECT_EQ(Entry(e, "data").String(), "[1 2]");
  EXPECT_EQ(Entry(e, "source").String(), "OVRA console");
  EXPECT_EQ(Entry(e, "error").String(),
            "OVRA error in OVRA console: MyError (bad input) (Line:1 Pos:7)");
  // Line and position are machine integers, not numbers of the language.
  ASSERT_TRUE(Entry(e, "line").IsInteger());
  ASSERT_TRUE(Entry(e, "pos").IsInteger());
  EXPECT_EQ(Entry(e, "line").AsInteger(), 1);
  EXPECT_EQ(Entry(e, "pos").AsInteger(), 7);
  EXPECT_NE(p.Text("e.line + 1").find("Operand is not a number"), std::string::npos)
      << p.Text("e.line + 1");
}

TEST(TryTest, NonRuntimeErrorsAreUnexpectedErrors) {
  Program p;
  ASSERT_EQ(p.Text("e := null"), "<nil>");
  // A variable path failure is a plain error, not a runtime error.
  ASSERT_EQ(p.Text("try { u.x := 1 } except e { }"), "<nil>");
  Value e = p.Var("e");
  EXPECT_EQ(Entry(e, "type").String(), "UnexpectedError");
  EXPECT_EQ(Entry(e, "error").String(), "Variable u is not a container");
  EXPECT_EQ(e.AsMap()->Size(), 2u) << e.String();
}

TEST(TryTest, ClausesAndResults) {
  const TextCase cases[] = {
      // The first clause that accepts handles the error; others are skipped.
      {"r := 0\ntry { raise('MyError') } except 'Other' { r := 1 } except 'A', 'MyError' { r := 2 "
       "} "
       "except { r := 3 }\nr",
       "2"},
      // A block-only clause and a variable clause accept everything.
      {"r := 0\ntry { raise('X') } except { r := 1 }\nr", "1"},
      {"r := 0\ntry { raise('X') } except err { r := err.type }\nr", "X"},
      // Type texts with a plain variable name after them.
      {"r := 0\ntry { raise('X', 'd') } except 'X' err { r := err.detail }\nr", "d"},
      // Errors of inbuilt functions are runtime errors of kind "Runtime error".
      {"r := 0\ntry { len(1) } except 'Runtime error' as e { r := e.detail }\nr",
       "Need a list or a map as first parameter"},
      // Values: the protected block's value, or null after a handled error.
      {"try { 5 }", "5"},
      {"try { raise('X') } except { 7 }", "<nil>"},
      {"try { 6 } finally { 8 }", "6"},
      // No clause matches: the error leaves the statement.
      {"try { raise('X', 'why') } except 'Y' { }",
       "OVRA error in OVRA console: X (why) (Line:1 Pos:7)"},
      // Errors inside handlers and finally blocks are dropped.
      {"try { raise('A') } except { raise('B') }", "<nil>"},
      {"try { 1 } finally { raise('C') }", "1"},
      // raise without arguments still has a readable type.
      {"r := 0\ntry { raise() } except e { r := e.type }\nr", "Error"},
      {"raise()", "OVRA error in OVRA console: Error () (Line:1 Pos:1)"},
      // A null detail is empty; the data defaults to null.
      {"r := 0\ntry { raise(1, null) } except '1' as e { r := [e.detail, e.data] }\nr", "[ <nil>]"},
      // Loop signals are runtime errors that catch-all clauses swallow.
      {"n := 0\nfor i in [1, 2, 3] { try { break } except { }\n n := n + 1 }\nn", "3"},
      {"r := 0\ntry { break } except e { r := e.type }\nr", "End of iteration was reached"},
  };
  RunEachCase(cases);
}

TEST(TryTest, FinallyRunsLastAndAlways) {
  // Each case: the try statement's value, then what it left in o.
  const struct {
    const char* code;
    const char* value;
    const char* left;
  } cases[] = {
      // The value is the list add returned, which finally then extended.
      {"try { add(o, 't') } except { add(o, 'h') } finally { add(o, 'f') }", "[t f]", "[t f]"},
      {"try { raise('X') } except { add(o, 'h') } finally { add(o, 'f') }", "<nil>", "[h f]"},
      // Without a matching clause the finally block runs and the error stays.
      {"try { raise('X') } finally { add(o, 'f') }",
       "OVRA error in OVRA console: X () (Line:1 Pos:7)", "[f]"},
  };
  for (const auto& c : cases) {
    Program p;
    RunCases(p, {{"o := []", "<nil>"}, {c.code, c.value}, {"o", c.left}});
  }
}

TEST(TryTest, ReturnInsideProtectedBlock) {
  // Each case: a function whose protected block returns 1 and which returns
  // 2 after the try statement, and the value of its call.
  const TextCase cases[] = {
      // A catch-all clause swallows the return carrier: the function goes on.
      {"func f() { try { return 1 } except { }\n return 2 }", "2"},
      // A clause with an ordinary type text does not match it.
      {"func f() { try { return 1 } except 'Runtime error' { }\n return 2 }", "1"},
  };
  for (const TextCase& c : cases) {
    Program p;
    RunCases(p, {{c.code, "ovra.function: f (Line 1, Pos 1)"}, {"f()", c.want}});
  }
}

TEST(TryTest, RaisedErrorKeepsItsKindThroughCalls) {
  Program p;
  ASSERT_EQ(p.Text("func f() { raise('Deep', 'inner') }"), "ovra.function: f (Line 1, Pos 1)");
  EXPECT_EQ(p.Text("f()"), "OVRA error in OVRA console: Deep (inner) (Line:1 Pos:12)");
  EXPECT_EQ(p.Text("r := 0\n"), "<nil>");
  EXPECT_EQ(p.Text("try { f() } except 'Deep' as e { r := e.line }"), "<nil>");
}

TEST(TryTest, ScopesOfTheBlocks) {
  Program p;
  ASSERT_EQ(p.Text("try { a := 1 } finally { b := 2 }"), "<nil>");
  // The finally scope is made first; variables of the blocks stay in them.
  EXPECT_EQ(p.Text("dumpenv()"),
            "GlobalScope {\n"
            "    block: finally (Line:1 Pos:16) {\n"
            "        b (float64) : 2\n"
            "    }\n"
            "    block: try (Line:1 Pos:1) {\n"
            "        a (float64) : 1\n"
            "    }\n"
            "}");
  Program q;
  ASSERT_EQ(q.Text("try { raise('X') } except { c := 3 }"), "<nil>");
  EXPECT_EQ(q.Text("dumpenv()"),
            "GlobalScope {\n"
            "    block: try (Line:1 Pos:1) {\n"
            "    }\n"
            "    block: except (Line:1 Pos:20) {\n"
            "        c (float64) : 3\n"
            "    }\n"
            "}");
}

// A type text whose evaluation fails counts as no match; the clause's other
// texts are still tried.
TEST(TryTest, FailingTypeTextDoesNotMatch) {
  for (bool withGoodText : {false, true}) {
    Program p;
    ASSERT_EQ(p.Text("r := 0"), "<nil>");
    std::string code = withGoodText ? "try { raise('X') } except 'X' { r := 1 }"
                                    : "try { raise('X') } except 'Z' { r := 1 }";
    parser::ParseResult parsed = parser::ParseWithRuntime("console input", code, &p.erp());
    ASSERT_FALSE(parsed.error) << parsed.error->Text();
    ASSERT_FALSE(ValidateNode(*parsed.node));
    parser::ASTNode& clause = *parsed.node->Children[1];
    ASSERT_EQ(clause.Name, "except");
    // Put a node that fails to evaluate in front of the clause's type text.
    auto bad = std::make_shared<parser::ASTNode>("nosuchnode", clause.Children[0]->Token);
    bad->Runtime = p.erp().Runtime(bad.get());
    clause.Children.insert(clause.Children.begin(), bad);
    parser::InstanceState is;
    Result r = EvalNode(*parsed.node, p.global(), is);
    if (withGoodText) {
      EXPECT_FALSE(r.error) << r.error->Text();
      EXPECT_EQ(p.Text("r"), "1");
    } else {
      ASSERT_TRUE(r.error);
      EXPECT_EQ(r.error->Text(), "OVRA error in OVRA console: X () (Line:1 Pos:7)");
      EXPECT_EQ(p.Text("r"), "0");
    }
  }
}

}  // namespace
}  // namespace ovra::interpreter
