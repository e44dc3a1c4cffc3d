/*
 * Evaluates short pieces of source text and compares the value or error, mostly as text, with what
 * is expected for literals, string interpolation, operators and conditionals. Most tests keep one
 * interpreter throughout, so a variable set through Run is seen by the calls after it. Tests that
 * need a scope or thread of their own parse the text once, validate the tree and then call
 * EvalNode with a new instance state for each evaluation. RecordingScope takes the place of the
 * interpreter's scope in two of them and shows which children were asked for and where variables
 * ended up.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "interpreter/interpolation.h"
#include "program_fixture.h"

namespace ovra::interpreter::testing {
namespace {

TEST(Values, Literals) {
  Interp in;
  // The printed form is compared, so 1000000 shows as 1e+06 and map keys come out sorted. For a
  // key given twice the later entry wins. Raw strings keep their braces, and an opening "{{"
  // without an end stays plain text.
  const EvalCase cases[] = {
      {"true", "true"},
      {"null", "<nil>"},
      {"1000000", "1e+06"},
      {"0.0001", "0.0001"},
      {"[1, 'a', null]", "[1 a <nil>]"},
      {"{'b': 2, 'a': 1}", "map[a:1 b:2]"},
      {"{1: 'a', 1: 'b'}", "map[1:b]"},
      {"r'{{1+1}}'", "{{1+1}}"},
      {"'{{1+1}}'", "2"},
      {"'{{1+1}} and {{2*3}}'", "2 and 6"},
      {"'{{null}}'", "<nil>"},
      {"'{{1000000}}'", "1e+06"},
      {"'{{[1, 2]}}'", "[1 2]"},
      {"'{{ no end'", "{{ no end"},
      {"'}} then {{1}}'", "}} then 1"},
  };
  RunCases(in, cases);
}

TEST(Values, InterpolationErrorsBecomeText) {
  Interp in;
  // An embedded expression that fails does not fail the literal: its error text, marked with a
  // leading "#", takes the expression's place.
  EXPECT_EQ(in.Text("'{{x + 1}}'"),
            "#OVRA error in OVRA console: Operand is not a number (x=NULL) (Line:1 Pos:1)");
  ASSERT_TRUE(in.Run("x := 2").ok());
  EXPECT_EQ(in.Text("'{{x + 1}}'"), "3");
  // The parse error of the first expression must not stop the second, so the text still ends in
  // the 1 that {{1}} gives.
  std::string t = in.Text("'{{)}} {{1}}'");
  EXPECT_TRUE(t.starts_with("#Parse error in String interpolation: ): ")) << t;
  EXPECT_TRUE(t.ends_with(" 1")) << t;
}

// A replacement is searched again: one that holds a "{" can open (or be) a
// new embedded expression together with the text after it. Each literal is
// evaluated twice, so its second run uses what the first one kept.
TEST(Values, ReplacementsAreSearchedAgain) {
  Interp in;
  // A raw string keeps {{1+1}} unevaluated in whole, so it is only worked out once it has been
  // inserted into another literal.
  ASSERT_TRUE(
      in.Run("whole := r'{{1+1}}'; open := '{'; opens := '{{'; closes := '}}'; none := ''").ok());
  // In '{{open}}{2*3}}' the replacement "{" joins the "{2*3}}" behind it to form {{2*3}}, which
  // gives 6. In the last row the "{" from the list is followed by " 2]", so no new opening forms
  // and the rest stays text.
  const TextCase cases[] = {
      {"'<{{whole}}>'", "<2>"},
      {"'a{{whole}}b{{3}}c'", "a2b3c"},
      {"'{{open}}{2*3}}'", "6"},
      {"'{{open}}x{{1}}'", "{x1"},
      {"'{{opens}}1+1}}'", "2"},
      {"'{{closes}} {{1}}'", "}} 1"},
      {"'{{none}}{{none}}|{{none}}'", "|"},
      {"'{{1}}{{\"{\"}}{{2}}}}'",
       "1#Parse error in String interpolation: {2: Unexpected end (Line:1 Pos:2)}}"},
      {"'{{\"{\"}}{\"{\"}}{1}}}}'", "1}}"},
      {"'{{[open, 2]}}{1}}'", "[{ 2]{1}}"},
  };
  for (int pass = 0; pass < 2; ++pass) RunCases(in, cases);
}

// Only 1000 replacements are made however the literal is written.
TEST(Values, InterpolationStopsAfterLimitInOneLiteral) {
  Interp in;
  std::string literal = "'";
  std::string want;
  // Two expressions more than the limit: the first 1000 become 7, the next becomes the error text
  // and the last stays as {{7}}.
  for (int i = 0; i < kMaxInterpolationSteps + 2; ++i) literal += "{{7}}";
  literal += "'";
  for (int i = 0; i < kMaxInterpolationSteps; ++i) want += "7";
  want +=
      "#OVRA error in OVRA console: Invalid state (String interpolation stopped after 1000 "
      "replacements) (Line:1 Pos:1){{7}}";
  // The second pass must give the same text, so replacements counted in one evaluation may not use
  // up the limit of the next.
  for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(in.Text(literal), want);
}

// Each replacement of {{x}} yields {{x}} again, so the text never runs out of expressions and only
// the limit ends the search. The error then replaces the last one, leaving nothing else.
TEST(Values, SelfReproducingInterpolationStops) {
  Interp in;
  ASSERT_TRUE(in.Run("x := r'{{x}}'").ok());
  EXPECT_EQ(in.Text("'{{x}}'"),
            "#OVRA error in OVRA console: Invalid state (String interpolation stopped after "
            "1000 replacements) (Line:1 Pos:1)");
}

// Assigning to g changes the existing global, while the new name n is created in the scope of the
// literal and is gone afterwards. An assignment itself yields null, hence the two <nil>.
TEST(Values, InterpolationAssignsInChildScope) {
  Interp in;
  ASSERT_TRUE(in.Run("g := 1").ok());
  EXPECT_EQ(in.Text("'{{g := 5}}{{n := 7}}'"), "<nil><nil>");
  EXPECT_EQ(in.Text("g"), "5");
  EXPECT_EQ(in.Text("n"), "<nil>");
}

// One literal evaluated by several threads at once (sinks share trees):
// every thread gets its own replacements.
TEST(Values, InterpolationFromSeveralThreads) {
  Interp in;
  // The tree is parsed and validated once and then shared by all four threads. The ")" is a parse
  // error on purpose, so the error path runs concurrently as well.
  parser::ParseResult p =
      parser::ParseWithRuntime("console input", "'{{a + 1}}-{{a * 2}}-{{)}}'", &in.erp());
  ASSERT_FALSE(p.error);
  ASSERT_FALSE(ValidateNode(*p.node));
  std::vector<std::thread> threads;
  // Sized before the threads start: each thread changes only its own element, so the counters need
  // no lock and the vector never reallocates.
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // A scope per thread gives each its own value of a; for t = 3 the text has to begin with
      // "4-6-#Parse". A replacement leaking in from another thread would change these numbers.
      auto own = scope::NewScopeWithParent("sink: t", in.global().shared_from_this());
      own->SetLocal("a", Value::Number(t));
      const std::string want = std::to_string(t + 1) + "-" + std::to_string(t * 2) + "-#Parse";
      for (int i = 0; i < 200; ++i) {
        parser::InstanceState is;
        Result r = EvalNode(*p.node, *own, is);
        // Only the start is compared, which leaves the wording of the parse error open. The error
        // is tested first, so the value is read only after success.
        if (r.error || !r.value.AsText().starts_with(want)) ++bad[t];
      }
    });
  }
  // All threads must be joined before bad is read, and before the tree and interpreter they refer
  // to go away.
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));
}

// A scope of another kind than the interpreter's own: variables in a map,
// and every child it is asked for recorded.
class RecordingScope final : public parser::Scope {
 public:
  // Looks only in this scope's own map; an unknown name comes back with found left as it was
  // default-made.
  parser::ScopeValue GetValue(std::string_view path) override {
    parser::ScopeValue sv;
    auto it = vars.find(std::string(path));
    if (it != vars.end()) {
      sv.value = it->second;
      sv.found = true;
    }
    return sv;
  }
  // Records each request but hands out the same child every time, so a test can set child
  // beforehand or inspect it later.
  std::shared_ptr<parser::Scope> NewChild(std::string_view name) override {
    asked.emplace_back(name);
    if (!child) child = std::make_shared<RecordingScope>();
    return child;
  }
  // With no parent to climb to, a name missing here cannot be found in the outer scope by way of
  // this one.
  std::shared_ptr<parser::Scope> Parent() override { return nullptr; }
  Error SetValue(std::string_view path, Value value) override {
    vars[std::string(path)] = std::move(value);
    return nullptr;
  }
  std::string String() override { return "RecordingScope"; }

  std::map<std::string, Value> vars;
  std::vector<std::string> asked;
  std::shared_ptr<RecordingScope> child;
};

// Below a scope of another kind, the embedded expressions of one evaluation
// run in the one child that scope hands out for the literal's block name.
TEST(Values, InterpolationBelowAScopeOfAnotherKind) {
  Interp in;
  parser::ParseResult p =
      parser::ParseWithRuntime("console input", "'{{q := 2}}{{q + 1}}'", &in.erp());
  ASSERT_FALSE(p.error);
  ASSERT_FALSE(ValidateNode(*p.node));
  // Declared outside the loop, so the requests add up over both runs while the child and its
  // variables stay.
  RecordingScope outer;
  for (int run = 1; run <= 2; ++run) {
    parser::InstanceState is;
    Result r = EvalNode(*p.node, outer, is);
    ASSERT_FALSE(r.error);
    EXPECT_EQ(r.value.AsText(), "<nil>3");
    // Two embedded expressions add just one request per evaluation: they share a child, which is
    // how the second one can read q.
    EXPECT_EQ(outer.asked.size(), static_cast<size_t>(run));
  }
  EXPECT_EQ(outer.asked.back(), "block: string (Line:1 Pos:1)");
  // The assignment to q must land in the child and leave the outer map untouched.
  EXPECT_TRUE(outer.vars.empty());
  ASSERT_NE(outer.child, nullptr);
  ASSERT_EQ(outer.child->vars.count("q"), 1u);
  EXPECT_EQ(outer.child->vars["q"].AsNumber(), 2);
}

// Below a scope of another kind, a conditional runs its guards and its
// block in the child that scope hands out for the conditional's block name,
// whether the guard is a comparison of numbers, one that falls back to
// texts or another condition, and whether or not a branch is taken.
TEST(Control, ConditionalsBelowAScopeOfAnotherKind) {
  struct Case {
    const char* code;
    Value inChild;  // n in the child scope (the outer scope holds n = 5)
    const char* want;
  };
  // The first row tells the scopes apart: n = 1 in the child takes the first branch, while the
  // outer 5 would give 'outer'. For n = 'c' the first guard fails as text, and the elif compares
  // "c" with "2" as texts and holds. The last row takes no branch and yields null.
  const Case cases[] = {
      {"if n < 2 { 'child' } else { 'outer' }", Value::Number(1), "child"},
      {"if n < 2 { 'child' } else { 'outer' }", Value::Number(3), "outer"},
      {"if n < 'b' { 'below' } elif n > 2 { 'above' }", Value::Text("a"), "below"},
      {"if n < 'b' { 'below' } elif n > 2 { 'above' }", Value::Text("c"), "above"},
      {"if n < 'b' { 'below' } elif n > 2 { 'above' } else { 'none' }", Value::Text("!"), "below"},
      {"if n > 'b' { 'above b' } elif n > 2 { 'above' } else { 'none' }", Value::Number(1), "none"},
      {"if n { 'true' } else { 'false' }", Value::Bool(false), "false"},
      {"1 ; if n > 9 { 'taken' }", Value::Number(1), "<nil>"},
  };
  for (const Case& c : cases) {
    Interp in;
    parser::ParseResult p = parser::ParseWithRuntime("console input", c.code, &in.erp());
    ASSERT_FALSE(p.error) << c.code;
    ASSERT_FALSE(ValidateNode(*p.node)) << c.code;
    RecordingScope outer;
    outer.vars["n"] = Value::Number(5);
    // Setting the child in advance makes NewChild return it, so guards see inChild rather than the
    // outer 5.
    outer.child = std::make_shared<RecordingScope>();
    outer.child->vars["n"] = c.inChild;
    parser::InstanceState is;
    Result r = EvalNode(*p.node, outer, is);
    ASSERT_FALSE(r.error) << c.code;
    EXPECT_EQ(r.value.String(), c.want) << c.code;
    // One request in total, so the guards and the block of a conditional share a single child.
    ASSERT_EQ(outer.asked.size(), 1u) << c.code;
    // The column is left open because the last case has its "if" behind "1 ; ".
    EXPECT_TRUE(outer.asked[0].starts_with("block: if (Line:1 Pos:")) << outer.asked[0];
  }
}

// The first entry that fails decides the error: column 17 is the null in the second entry, and the
// call of the undefined f in the third is not what gets reported.
TEST(Values, MapLiteralErrors) {
  Interp in;
  EXPECT_EQ(in.Text("{1: 'a', 2: 1 + null, 3: f()}"),
            "OVRA error in OVRA console: Operand is not a number (null) (Line:1 Pos:17)");
  EXPECT_EQ(in.Text("{[1]: 2}"),
            "OVRA error in OVRA console: Invalid state (A list or map cannot be a map key (key "
            "is [1])) (Line:1 Pos:2)");
  EXPECT_EQ(in.Text("{1}"),
            "OVRA error in OVRA console: Invalid construct (Map entries must be key-value pairs "
            "(key: value)) (Line:1 Pos:2)");
}

TEST(Operators, Arithmetic) {
  Interp in;
  ASSERT_TRUE(in.Run("t := '5'").ok());
  ASSERT_TRUE(in.Run("s := 'abc'").ok());
  // A text such as '5' is not converted to a number. The // operator rounds down, so -7 // 2 is
  // -4, while % cuts both operands to integers and follows the sign of the left: 7.9 % 2.5 is 7 %
  // 2 = 1. Cut to 0, the operand 0.5 counts as division by zero. The last row needs care because
  // the smallest 64-bit integer % -1 is undefined in C++.
  const EvalCase cases[] = {
      {"1 + 2 * 3", "7"},
      {"-5", "-5"},
      {"+5", "5"},
      {"-t", "OVRA error in OVRA console: Operand is not a number (t=5) (Line:1 Pos:2)"},
      {"1 + s", "OVRA error in OVRA console: Operand is not a number (s=abc) (Line:1 Pos:5)"},
      {"1 + null", "OVRA error in OVRA console: Operand is not a number (null) (Line:1 Pos:5)"},
      {"1 + y", "OVRA error in OVRA console: Operand is not a number (y=NULL) (Line:1 Pos:5)"},
      {"1 + (2 + s)",
       "OVRA error in OVRA console: Operand is not a number (s=abc) (Line:1 Pos:10)"},
      {"1 / 0", "+Inf"},
      {"-1 / 0", "-Inf"},
      {"0 / 0", "NaN"},
      {"7 // 2", "3"},
      {"-7 // 2", "-4"},
      {"1 // 0", "+Inf"},
      {"7 % 3", "1"},
      {"-7 % 3", "-1"},
      {"7 % -3", "1"},
      {"-7 % 2", "-1"},
      {"7.9 % 2.5", "1"},
      {"5 % -1", "0"},
      {"5 % 0",
       "OVRA error in OVRA console: Runtime error (Integer remainder by zero (right operand 0)) "
       "(Line:1 Pos:5)"},
      {"5 % 0.5",
       "OVRA error in OVRA console: Runtime error (Integer remainder by zero (right operand "
       "0.5)) (Line:1 Pos:5)"},
      {"(1 / 0) % 7",
       "OVRA error in OVRA console: Runtime error (Operand of % does not fit a 64-bit integer "
       "(+Inf)) (Line:1 Pos:4)"},
      {"7 % (0 / 0)",
       "OVRA error in OVRA console: Runtime error (Operand of % does not fit a 64-bit integer "
       "(NaN)) (Line:1 Pos:8)"},
      {"-9223372036854775808 % -1", "0"},
  };
  RunCases(in, cases);
}

TEST(Operators, ComparisonAndLogic) {
  Interp in;
  ASSERT_TRUE(in.Run("n := 0").ok());
  // Order is numeric only when both sides are numbers, else by text: 10 < 9 is false but '10' <
  // '9' is true. Equality and "in" keep types apart, so 1 is not '1'. "like" searches for a
  // regular expression anywhere unless anchored, and a pattern that does not compile gives null
  // instead of an error.
  const EvalCase cases[] = {
      {"'abc' < 'abd'", "true"},
      {"10 < 9", "false"},
      {"'10' < '9'", "true"},
      {"1 < '2'", "true"},
      {"0/0 < 1", "false"},
      {"1 == '1'", "false"},
      {"null == null", "true"},
      {"[1, [2]] == [1, [2]]", "true"},
      {"{1: 2} != {1: 3}", "true"},
      {"true and 1", "OVRA error in OVRA console: Operand is not a boolean (1) (Line:1 Pos:10)"},
      {"not 1", "OVRA error in OVRA console: Operand is not a boolean (1) (Line:1 Pos:5)"},
      {"not false or false", "true"},
      {"[1, 2] hasprefix '[1'", "true"},
      {"123 hasprefix 12", "true"},
      {"'abc' hassuffix ''", "true"},
      {"'a.b' like 'a.b'", "true"},
      {"'axb' like 'a.b'", "true"},
      {"'abc' like '^b'", "false"},
      {"'x' like '('", "<nil>"},
      {"u like 'x' + 1", "<nil>"},
      {"2 in [1, 2]", "true"},
      {"'2' in [1, 2]", "false"},
      {"null in [1, null]", "true"},
      {"[1] in [[1]]", "true"},
      {"3 notin [1, 2]", "true"},
      {"1 in 5", "OVRA error in OVRA console: Operand is not a list (5) (Line:1 Pos:6)"},
      {"1 notin {}", "OVRA error in OVRA console: Operand is not a list ({) (Line:1 Pos:9)"},
  };
  RunCases(in, cases);
}

// Both operands of "and" are evaluated even when the left one settles the result, so f still runs
// and its side effect on the global called is visible.
TEST(Operators, NoShortCircuit) {
  Interp in;
  ASSERT_TRUE(in.Run("called := 0").ok());
  ASSERT_TRUE(in.Run("func f() { called := called + 1; return true }").ok());
  EXPECT_EQ(in.Text("false and f()"), "false");
  EXPECT_EQ(in.Text("called"), "1");
}

}  // namespace
}  // namespace ovra::interpreter::testing
