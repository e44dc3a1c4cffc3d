// Operators and literals below the console: operand kinds and error
// positions, operands of trees evaluated without validation or of a wrong
// count, and operands evaluated twice by the ordering fallback.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "program_fixture.h"

namespace ovra::interpreter::testing {
namespace {

// Each operand kind on either side of each operator that requires a kind:
// the result, or the error of the first operand (left before right) that
// is not of the kind.
TEST(Operands, KindsOnEitherSide) {
  Interp in;
  ASSERT_TRUE(in.Run("n := 4").ok());
  ASSERT_TRUE(in.Run("s := 'abc'").ok());
  const EvalCase cases[] = {
      {"n - 1", "3"},
      {"n * n", "16"},
      {"n / 8", "0.5"},
      {"n // 3", "1"},
      {"n % 3", "1"},
      {"s - 1", "OVRA error in OVRA console: Operand is not a number (s=abc) (Line:1 Pos:1)"},
      {"1 - s", "OVRA error in OVRA console: Operand is not a number (s=abc) (Line:1 Pos:5)"},
      {"s * true", "OVRA error in OVRA console: Operand is not a number (s=abc) (Line:1 Pos:1)"},
      {"true * s", "OVRA error in OVRA console: Operand is not a number (true) (Line:1 Pos:1)"},
      {"n / null", "OVRA error in OVRA console: Operand is not a number (null) (Line:1 Pos:5)"},
      {"[1] // n", "OVRA error in OVRA console: Operand is not a number ([) (Line:1 Pos:1)"},
      {"n // {}", "OVRA error in OVRA console: Operand is not a number ({) (Line:1 Pos:6)"},
      {"'7' % n", "OVRA error in OVRA console: Operand is not a number (7) (Line:1 Pos:1)"},
      {"n % '7'", "OVRA error in OVRA console: Operand is not a number (7) (Line:1 Pos:5)"},
      {"n + (n < 5)", "OVRA error in OVRA console: Operand is not a number (<) (Line:1 Pos:8)"},
      {"-(n < 5)", "OVRA error in OVRA console: Operand is not a number (<) (Line:1 Pos:5)"},
      {"+s", "OVRA error in OVRA console: Operand is not a number (s=abc) (Line:1 Pos:2)"},
      {"true or false", "true"},
      {"true and false", "false"},
      {"n and s", "OVRA error in OVRA console: Operand is not a boolean (n=4) (Line:1 Pos:1)"},
      {"true or s", "OVRA error in OVRA console: Operand is not a boolean (s=abc) (Line:1 Pos:9)"},
      {"null or true",
       "OVRA error in OVRA console: Operand is not a boolean (null) (Line:1 Pos:1)"},
      {"not null", "OVRA error in OVRA console: Operand is not a boolean (null) (Line:1 Pos:5)"},
      {"not (n > 1)", "false"},
  };
  RunCases(in, cases);
}

// Equality of two numbers is that of binary64; of other kinds the
// language's equality, in which kinds never mix.
TEST(Operands, Equality) {
  Interp in;
  ASSERT_TRUE(in.Run("nan := 0 / 0").ok());
  const EvalCase cases[] = {
      {"nan == nan", "false"},    {"nan != nan", "true"},        {"0 == -0", "true"},
      {"1 / 0 == 2 / 0", "true"}, {"0.1 + 0.2 == 0.3", "false"}, {"1 == true", "false"},
      {"1 != '1'", "true"},       {"'a' == 'a'", "true"},        {"true != true", "false"},
      {"null == false", "false"}, {"[nan] == [nan]", "false"},
  };
  RunCases(in, cases);
}

// The text fallback of an ordering evaluates both operands again; an
// operand that fails the first time is evaluated again too.
TEST(Operands, OrderingFallbackEvaluatesAgain) {
  Interp in;
  ASSERT_TRUE(in.Run("c := 0").ok());
  ASSERT_TRUE(in.Run("func f() { c := c + 1; return 4 }").ok());
  ASSERT_TRUE(in.Run("func g() { c := c + 1; raise('boom', 'bad') }").ok());
  struct Case {
    const char* code;
    const char* want;
    const char* calls;
  };
  const Case cases[] = {
      {"f() < 5", "true", "1"},
      {"f() < '5'", "true", "2"},
      {"'10' > f()", "false", "2"},
      {"f() < g()", "OVRA error in OVRA console: boom (bad) (Line:1 Pos:24)", "4"},
      {"g() >= f()", "OVRA error in OVRA console: boom (bad) (Line:1 Pos:24)", "2"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(in.Run("c := 0").ok());
    EXPECT_EQ(in.Text(c.code), c.want) << c.code;
    EXPECT_EQ(in.Text("c"), c.calls) << c.code;
  }
}

// A tree parsed with the interpreter's provider, validated or not.
struct Tree {
  std::shared_ptr<parser::ASTNode> root;

  Tree(Program& p, const std::string& code, bool validate) {
    parser::ParseResult r = parser::ParseWithRuntime("test", code, &p.erp());
    EXPECT_FALSE(r.error) << code;
    root = std::move(r.node);
    if (root && validate) {
      EXPECT_FALSE(ValidateNode(*root)) << code;
    }
  }
  std::string Text(Program& p) const {
    parser::InstanceState is;
    Result r = EvalNode(*root, p.global(), is);
    return r.error ? r.error->Text() : r.value.String();
  }
};

// Operators evaluate the same whether or not their tree was validated
// (validation only keeps the operands at hand). The operands are variables
// and texts: an unvalidated number literal is 0.
TEST(Operands, SameWithoutValidation) {
  Interp in;
  ASSERT_TRUE(in.Run("a := 7").ok());
  ASSERT_TRUE(in.Run("b := 2").ok());
  ASSERT_TRUE(in.Run("t := true").ok());
  ASSERT_TRUE(in.Run("s := 'x'").ok());
  const EvalCase cases[] = {
      {"a + b", "9"},
      {"a - b", "5"},
      {"-a", "-7"},
      {"+b", "2"},
      {"a * b", "14"},
      {"a / b", "3.5"},
      {"a // b", "3"},
      {"a % b", "1"},
      {"a < b", "false"},
      {"s >= 'w'", "true"},
      {"a == b", "false"},
      {"a != b", "true"},
      {"t and t", "true"},
      {"t or s", "OVRA error in OVRA console: Operand is not a boolean (s=x) (Line:1 Pos:6)"},
      {"not t", "false"},
      {"a - s", "OVRA error in OVRA console: Operand is not a number (s=x) (Line:1 Pos:5)"},
  };
  for (const EvalCase& c : cases) {
    Tree validated(in, c.code, true);
    Tree unvalidated(in, c.code, false);
    EXPECT_EQ(validated.Text(in), c.want) << c.code;
    EXPECT_EQ(unvalidated.Text(in), c.want) << c.code;
  }
}

// A node of `name` with `count` children "true", made by hand as a tree the
// parser never makes. It has no token, so an operand error has no detail
// and no position.
std::shared_ptr<parser::ASTNode> Node(Program& p, const std::string& name, size_t count) {
  auto n = std::make_shared<parser::ASTNode>(name, std::nullopt);
  for (size_t i = 0; i < count; i++) {
    auto c = std::make_shared<parser::ASTNode>(std::string("true"), std::nullopt);
    c->Runtime = p.erp().Runtime(c.get());
    n->Children.push_back(std::move(c));
  }
  n->Runtime = p.erp().Runtime(n.get());
  return n;
}

// A wrong operand count fails every evaluation, validated or not, with the
// printed node; one- and two-operand forms of "plus" and "minus" are both
// counted right.
TEST(Operands, WrongCount) {
  Interp in;
  struct Case {
    const char* name;
    size_t count;
    const char* want;
  };
  const std::string two =
      "OVRA error in OVRA console: Invalid construct (Operation requires 2 operands\n";
  const std::string one =
      "OVRA error in OVRA console: Invalid construct (Operation requires 1 operand\n";
  const Case cases[] = {
      {"plus", 3, "plus\n  true\n  true\n  true\n)"},
      {"minus", 0, "minus\n)"},
      {"times", 1, "times\n  true\n)"},
      {"modint", 3, "modint\n  true\n  true\n  true\n)"},
      {"and", 1, "and\n  true\n)"},
      {"==", 3, "==\n  true\n  true\n  true\n)"},
      {"<", 1, "<\n  true\n)"},
      {"not", 2, "not\n  true\n  true\n)"},
      {"not", 0, "not\n)"},
  };
  for (const Case& c : cases) {
    const bool unary = std::string(c.name) == "not";
    const std::string want = (unary ? one : two) + c.want;
    for (bool validate : {false, true}) {
      auto n = Node(in, c.name, c.count);
      if (validate) {
        EXPECT_FALSE(ValidateNode(*n)) << c.name;
      }
      parser::InstanceState is;
      Result r = EvalNode(*n, in.global(), is);
      ASSERT_TRUE(r.error) << c.name << " " << c.count;
      EXPECT_EQ(r.error->Text(), want) << c.name << " " << c.count;
    }
  }
  for (const char* name : {"plus", "minus"}) {
    for (size_t count : {1u, 2u}) {
      auto n = Node(in, name, count);
      EXPECT_FALSE(ValidateNode(*n)) << name;
      parser::InstanceState is;
      Result r = EvalNode(*n, in.global(), is);
      ASSERT_TRUE(r.error) << name << " " << count;
      EXPECT_EQ(r.error->Text(), "OVRA error in OVRA console: Operand is not a number ()")
          << name << " " << count;
    }
  }
}

// Literals without code hand out their value as their component's constant,
// which evaluation reads instead of calling the component; the constant, the
// component's own Eval and EvalNode agree. Everything else has no constant.
TEST(Literals, Constants) {
  Interp in;
  ASSERT_TRUE(in.Run("x := 3").ok());
  struct Case {
    const char* code;
    bool constant;
    const char* want;
  };
  const Case cases[] = {
      {"1.5", true, "1.5"},
      {"1000000", true, "1e+06"},
      {"true", true, "true"},
      {"false", true, "false"},
      {"null", true, "<nil>"},
      {"'abc'", true, "abc"},
      {"\"a'b\"", true, "a'b"},
      {"r'{{x}}'", true, "{{x}}"},
      {"'{{x}}'", false, "3"},
      {"'{{ no end'", false, "{{ no end"},
      {"-1", true, "-1"},
      {"+2", true, "2"},
      {"- -1", true, "1"},
      {"-(+0)", true, "-0"},
      {"-x", false, "-3"},
      {"-'{{x}}'", false,
       "OVRA error in OVRA console: Operand is not a number ({{x}}) (Line:1 Pos:2)"},
      {"[1]", false, "[1]"},
      {"{}", false, "map[]"},
      {"x", false, "3"},
      {"x := 4", false, "<nil>"},
  };
  for (const Case& c : cases) {
    Tree t(in, c.code, true);
    ASSERT_TRUE(t.root && t.root->Runtime) << c.code;
    const Value* constant = t.root->Runtime->Constant();
    EXPECT_EQ(constant != nullptr, c.constant) << c.code;
    if (constant != nullptr) {
      EXPECT_EQ(constant->String(), c.want) << c.code;
    }
    parser::InstanceState is;
    Result own = t.root->Runtime->Eval(in.global(), is);
    EXPECT_EQ(own.error ? own.error->Text() : own.value.String(), c.want) << c.code;
    EXPECT_EQ(t.Text(in), c.want) << c.code;
  }
  // A number is read by validation; before it, its constant is 0.
  Tree unvalidated(in, "12", false);
  EXPECT_EQ(unvalidated.Text(in), "0");
  Tree validated(in, "12", true);
  EXPECT_EQ(validated.Text(in), "12");
}

}  // namespace
}  // namespace ovra::interpreter::testing
