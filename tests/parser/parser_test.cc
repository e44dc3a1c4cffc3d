/*
 * Feeds source text to the parser and compares the printed tree or the error text, including its
 * line and position, with what is expected. The table cases go through one helper that turns
 * either outcome into a string, while other tests look at error fields, tokens and runtime
 * components directly. The later tests put the parser under load: nesting past the limit, very
 * long operator chains and random token sequences. Those on nesting and chains run on a thread
 * with a small stack, so recursion that grows with the input would overflow it.
 */
#include "parser/parser.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "parser/parse_error.h"
#include "stack_thread.h"
#include "test_provider.h"

namespace ovra::parser {
namespace {

// Puts both outcomes into one string so that a table can compare them directly. The ERROR prefix
// keeps a failure apart from a tree, and the node is read only when there is no error.
std::string Dump(std::string_view input) {
  ParseResult r = Parse("test", input);
  if (r.error) return "ERROR " + r.error->Text();
  return r.node->String();
}

// The expected tree has one node per line, indented two spaces per level, with the token's value
// after the name for nodes such as numbers, strings and identifiers. A comment attached to a node
// follows on the same line after a #.
struct TreeCase {
  const char* input;
  const char* tree;
};

class ParseTreeTest : public ::testing::TestWithParam<TreeCase> {};

TEST_P(ParseTreeTest, Tree) { EXPECT_EQ(Dump(GetParam().input), GetParam().tree); }

// The trees pin down precedence and grouping: in 1 + 2 * 3 the times node is the second child of
// plus, and a - b - c groups from the left, as does a := b := 1. The colon binds tighter than ==,
// so {a: b == c} has == above the kvp. Calls, indexes and member names hang below the identifier
// they follow. An else becomes a guard holding true, so guards and statement blocks stay in pairs.
// A return directly before a line end has no child.
INSTANTIATE_TEST_SUITE_P(
    Parser, ParseTreeTest,
    ::testing::Values(
        TreeCase{"1 + 2 * 3", "plus\n  number: 1\n  times\n    number: 2\n    number: 3\n"},
        TreeCase{"(1 + 2) * 3", "times\n  plus\n    number: 1\n    number: 2\n  number: 3\n"},
        TreeCase{"a - b - c",
                 "minus\n  minus\n    identifier: a\n    identifier: b\n  identifier: c\n"},
        TreeCase{"a := b := 1", ":=\n  :=\n    identifier: a\n    identifier: b\n  number: 1\n"},
        TreeCase{"- 2 * 3", "times\n  minus\n    number: 2\n  number: 3\n"},
        TreeCase{"not a and b", "and\n  not\n    identifier: a\n  identifier: b\n"},
        TreeCase{"not a == b", "not\n  ==\n    identifier: a\n    identifier: b\n"},
        TreeCase{"a or b and c",
                 "or\n  identifier: a\n  and\n    identifier: b\n    identifier: c\n"},
        TreeCase{"x in [1] or y notin z like 'a*'",
                 "or\n  in\n    identifier: x\n    list\n      number: 1\n  like\n    notin\n"
                 "      identifier: y\n      identifier: z\n    string: 'a*'\n"},
        // An operator at the start of the next line continues the expression.
        TreeCase{"a := 1\n- 1", ":=\n  identifier: a\n  minus\n    number: 1\n    number: 1\n"},
        TreeCase{"[1 2 3]", "list\n  number: 1\n  number: 2\n  number: 3\n"},
        TreeCase{"[1, 2, 3,]", "list\n  number: 1\n  number: 2\n  number: 3\n"},
        TreeCase{
            "{a: b == c}",
            "map\n  ==\n    kvp\n      identifier: a\n      identifier: b\n    identifier: c\n"},
        TreeCase{"x := {}", ":=\n  identifier: x\n  map\n"},
        TreeCase{"a.b(1)[2]",
                 "identifier: a\n  identifier: b\n    funccall\n      number: 1\n    compaccess\n"
                 "      number: 2\n"},
        TreeCase{"a.b(1).c",
                 "identifier: a\n  identifier: b\n    funccall\n      number: 1\n"
                 "    identifier: c\n"},
        TreeCase{"f(1)(2) + x[1][y]",
                 "plus\n  identifier: f\n    funccall\n      number: 1\n    funccall\n"
                 "      number: 2\n  identifier: x\n    compaccess\n      number: 1\n"
                 "    compaccess\n      identifier: y\n"},
        // An index on the next line is not part of the chain.
        TreeCase{"a\n[2]", "statements\n  identifier: a\n  list\n    number: 2\n"},
        TreeCase{"a; b;c", "statements\n  identifier: a\n  identifier: b\n  identifier: c\n"},
        TreeCase{"if a { b } elif c { d } else { e }",
                 "if\n  guard\n    identifier: a\n  statements\n    identifier: b\n  guard\n"
                 "    identifier: c\n  statements\n    identifier: d\n  guard\n    true\n"
                 "  statements\n    identifier: e\n"},
        TreeCase{"if a {\n  b\n  c; d\n}",
                 "if\n  guard\n    identifier: a\n  statements\n    identifier: b\n"
                 "    identifier: c\n    identifier: d\n"},
        TreeCase{"for true { break }", "loop\n  guard\n    true\n  statements\n    break\n"},
        TreeCase{"for x in range(3) { continue }",
                 "loop\n  in\n    identifier: x\n    identifier: range\n      funccall\n"
                 "        number: 3\n  statements\n    continue\n"},
        TreeCase{"for i < 3 {}",
                 "loop\n  guard\n    <\n      identifier: i\n      number: 3\n  statements\n"},
        TreeCase{"try { a } except { b }",
                 "try\n  statements\n    identifier: a\n  except\n    statements\n"
                 "      identifier: b\n"},
        TreeCase{"try { a } except 'E', 'F' as e { b } except x { c } finally { d }",
                 "try\n  statements\n    identifier: a\n  except\n    string: 'E'\n"
                 "    string: 'F'\n    as\n      identifier: e\n    statements\n"
                 "      identifier: b\n  except\n    identifier: x\n    statements\n"
                 "      identifier: c\n  finally\n    statements\n      identifier: d\n"},
        TreeCase{"try { a } finally { d }",
                 "try\n  statements\n    identifier: a\n  finally\n    statements\n"
                 "      identifier: d\n"},
        TreeCase{"import 'lib/x' as x", "import\n  string: 'lib/x'\n  identifier: x\n"},
        TreeCase{"func f(a, b=1) {\n  return a\n}",
                 "function\n  identifier: f\n  params\n    identifier: a\n    preset\n"
                 "      identifier: b\n      number: 1\n  statements\n    return\n"
                 "      identifier: a\n"},
        TreeCase{"g := func() {\n  return\n}",
                 ":=\n  identifier: g\n  function\n    params\n    statements\n      return\n"},
        TreeCase{"sink s kindmatch ['a.*'], statematch {'x': 1}, priority 2 { log(event) }",
                 "sink\n  identifier: s\n  kindmatch\n    list\n      string: 'a.*'\n"
                 "  statematch\n    map\n      kvp\n        string: 'x'\n        number: 1\n"
                 "  priority\n    number: 2\n  statements\n    identifier: log\n      funccall\n"
                 "        identifier: event\n"},
        TreeCase{"null != false", "!=\n  null\n  false\n"},
        // Comments: a line comment belongs to the node before it, a block
        // comment to the node after it; one before the first node is dropped.
        TreeCase{"# lead\nx # tail", "identifier: x #  tail\n"},
        TreeCase{"a := /* doc */ 5", ":=\n  identifier: a\n  number: 5 #  doc \n"}));

struct ErrorCase {
  const char* input;
  const char* text;
};

class ParseErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParseErrorTest, Text) { EXPECT_EQ(Dump(GetParam().input), GetParam().text); }

// Running out of input reports the last token read: f(1 ends at position 3, where the 1 stands.
// Empty input and a; give no position. In a condition the brace opens the block, so if a == {} { }
// fails at the closing brace in position 10. A return takes its value from the same line, which is
// why func f() { return } complains about the brace, while the tree table accepts a line end
// there.
INSTANTIATE_TEST_SUITE_P(
    Parser, ParseErrorTest,
    ::testing::Values(
        ErrorCase{"", "ERROR Parse error in test: Unexpected end"},
        ErrorCase{"a;", "ERROR Parse error in test: Unexpected end"},
        ErrorCase{"a b",
                  "ERROR Parse error in test: Unexpected end (extra token id:7 (\"b\")) "
                  "(Line:1 Pos:3)"},
        ErrorCase{"f(1", "ERROR Parse error in test: Unexpected end (Line:1 Pos:3)"},
        ErrorCase{"x := [1, 2", "ERROR Parse error in test: Unexpected end (Line:1 Pos:10)"},
        ErrorCase{"a_b",
                  "ERROR Parse error in test: Lexical error (Cannot parse identifier 'a_b'. "
                  "Identifies may only contain [a-zA-Z] and [a-zA-Z0-9] from the second "
                  "character) (Line:1 Pos:1)"},
        ErrorCase{"x := 'abc",
                  "ERROR Parse error in test: Lexical error (Unexpected end while reading "
                  "string value (unclosed quotes)) (Line:1 Pos:6)"},
        ErrorCase{"x # c\n/* d */ y",
                  "ERROR Parse error in test: Unknown term (id:3 (/*  d  */)) (Line:2 Pos:3)"},
        ErrorCase{")",
                  "ERROR Parse error in test: Term cannot start an expression ()) "
                  "(Line:1 Pos:1)"},
        ErrorCase{"else",
                  "ERROR Parse error in test: Term cannot start an expression (<ELSE>) "
                  "(Line:1 Pos:1)"},
        ErrorCase{"if a { x; }",
                  "ERROR Parse error in test: Term cannot start an expression (}) "
                  "(Line:1 Pos:11)"},
        ErrorCase{"func f() { return }",
                  "ERROR Parse error in test: Term cannot start an expression (}) "
                  "(Line:1 Pos:19)"},
        ErrorCase{"1 (2)",
                  "ERROR Parse error in test: Term can only start an expression (() "
                  "(Line:1 Pos:3)"},
        ErrorCase{"for { break }",
                  "ERROR Parse error in test: Unexpected term (break) (Line:1 Pos:7)"},
        ErrorCase{"if a == {} { }",
                  "ERROR Parse error in test: Unexpected term (}) (Line:1 Pos:10)"},
        ErrorCase{"import 'x' y", "ERROR Parse error in test: Unexpected term (y) (Line:1 Pos:12)"},
        ErrorCase{"import x as y", "ERROR Parse error in test: Unexpected term (x) (Line:1 Pos:8)"},
        ErrorCase{"a.1", "ERROR Parse error in test: Unexpected term (1) (Line:1 Pos:3)"},
        ErrorCase{"try { a } except 1 { }",
                  "ERROR Parse error in test: Unexpected term (1) (Line:1 Pos:18)"},
        ErrorCase{"sink 'x' { }",
                  "ERROR Parse error in test: Unexpected term (x) (Line:1 Pos:6)"}));

// The fields must agree with the text built from them. In x := (1 2) the parser wants a closing
// parenthesis after the 1 and meets the 2 at position 9 instead.
TEST(ParseErrorRecordTest, Fields) {
  ParseResult r = Parse("console input", "x := (1 2)");
  ASSERT_TRUE(r.error);
  const ParseError* pe = AsParseError(r.error);
  ASSERT_NE(pe, nullptr);
  // Error kinds are told apart by the address of their global object, not by comparing texts.
  EXPECT_EQ(&pe->Type(), &ErrUnexpectedToken);
  EXPECT_EQ(pe->Source(), "console input");
  EXPECT_EQ(pe->Detail(), "2");
  EXPECT_EQ(pe->Line(), 1);
  EXPECT_EQ(pe->Pos(), 9);
  EXPECT_EQ(pe->Text(), "Parse error in console input: Unexpected term (2) (Line:1 Pos:9)");
  EXPECT_EQ(ParseError("s", ErrLexicalError, "", 0, 0).Text(), "Parse error in s: Lexical error");
}

TEST(ParserTest, SixErrorKindTexts) {
  EXPECT_STREQ(ErrUnexpectedEnd.text(), "Unexpected end");
  EXPECT_STREQ(ErrLexicalError.text(), "Lexical error");
  EXPECT_STREQ(ErrUnknownToken.text(), "Unknown term");
  EXPECT_STREQ(ErrImpossibleNullDenotation.text(), "Term cannot start an expression");
  EXPECT_STREQ(ErrImpossibleLeftDenotation.text(), "Term can only start an expression");
  EXPECT_STREQ(ErrUnexpectedToken.text(), "Unexpected term");
}

// Returns void because ASSERT_NE can only be used in such a function, so the count goes out
// through the pointer. A failed assertion ends only the current call; the callers carry on with
// the remaining children.
void CheckComponents(const ASTNode& n, int* count) {
  (*count)++;
  const auto* rt = dynamic_cast<const testing::RecordingRuntime*>(n.Runtime.get());
  ASSERT_NE(rt, nullptr) << n.Name;
  // The component must know the very node that owns it. A node copied to another address after its
  // component was made would fail here.
  EXPECT_EQ(rt->node, &n);
  // Components are made before children are attached, so one cannot rely on seeing the children
  // when it is created.
  EXPECT_EQ(rt->children_at_creation, 0u) << n.Name;
  for (const auto& c : n.Children) CheckComponents(*c, count);
}

TEST(ParserTest, EveryNodeGetsItsComponent) {
  testing::RecordingProvider provider;
  ParseResult r = ParseWithRuntime(
      "test", "if a { x := [1, 2] } else { f(b.c) }\ntry { y } except e { z }", &provider);
  ASSERT_FALSE(r.error) << r.error->Text();
  int count = 0;
  CheckComponents(*r.node, &count);
  // Punctuation nodes are made (and discarded) too.
  EXPECT_GT(provider.calls.load(), count);

  // Without a provider the nodes are left with no component at all.
  ParseResult plain = Parse("test", "a + 1");
  ASSERT_FALSE(plain.error);
  EXPECT_EQ(plain.node->Runtime, nullptr);
}

TEST(ParserTest, NodesCarryTheirTokens) {
  ParseResult r = Parse("test", "x := [1]\n  y");
  ASSERT_FALSE(r.error);
  const ASTNode& stmts = *r.node;
  // The statements node at the root groups the two statements and stands for no token of the
  // input, so code reading Token has to check for a value first.
  EXPECT_FALSE(stmts.Token.has_value());
  const ASTNode& assign = *stmts.Children[0];
  ASSERT_TRUE(assign.Token.has_value());
  EXPECT_EQ(assign.Token->ID, TokenAssign);
  const ASTNode& list = *assign.Children[1];
  ASSERT_TRUE(list.Token.has_value());
  EXPECT_EQ(list.Token->ID, TokenLBrack);
  // Positions count from 1: in x := [1] the bracket is the sixth character.
  EXPECT_EQ(list.Token->Lpos, 6);
  const ASTNode& y = *stmts.Children[1];
  // The count starts again on each line, so y after two spaces on the second line is at position
  // 3.
  EXPECT_EQ(y.Token->Lline, 2);
  EXPECT_EQ(y.Token->Lpos, 3);
  EXPECT_TRUE(y.Token->Identifier);
}

// A count of zero gives an empty string. The count must not be negative, since the cast would turn
// it into a huge size for reserve.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// Runs `fn` on a thread with a small stack, as worker threads may have.
void OnSmallStack(const std::function<void()>& fn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr size_t kStack = 8 << 20;  // sanitizers multiply frame sizes
#else
  constexpr size_t kStack = 512 << 10;
#endif
  // Callers capture locals by reference and read the result straight afterwards, so this call has
  // to return only once fn has finished.
  testing::OnStackOf(kStack, fn);
}

// The inputs nest far beyond the limit, so a parser that recursed without counting levels would
// run off the small stack instead of returning an error.
TEST(ParserTest, DeepNestingEndsInAnError) {
  const std::string deep = "Unexpected term (nesting deeper than 500 levels)";
  struct Case {
    std::string input;
    std::string text;
  };
  // The reported position is where level 501 begins. The 501st parenthesis is at 501, and the
  // 501st not, at four characters each, is at 500 * 4 + 1 = 2001. An if with its block takes two
  // levels, so 250 of them fill the limit and the next starts at 250 * 6 + 1 = 1501. Member chains
  // count as nesting too, because each name is a child of the one before: the 500th dot is at
  // position 1000.
  const std::vector<Case> cases = {
      {Repeat("(", 100000), "ERROR Parse error in test: " + deep + " (Line:1 Pos:501)"},
      {Repeat("[", 100000), "ERROR Parse error in test: " + deep + " (Line:1 Pos:501)"},
      {Repeat("not ", 100000), "ERROR Parse error in test: " + deep + " (Line:1 Pos:2001)"},
      {Repeat("if a {", 1000000), "ERROR Parse error in test: " + deep + " (Line:1 Pos:1501)"},
      {"x := " + Repeat("f(func() {", 100000),
       "ERROR Parse error in test: " + deep + " (Line:1 Pos:1668)"},
      {"1" + Repeat(" + (1", 100000), "ERROR Parse error in test: " + deep + " (Line:1 Pos:1251)"},
      {"a" + Repeat(".a", 100000), "ERROR Parse error in test: " + deep + " (Line:1 Pos:1000)"},
  };
  for (const Case& c : cases) {
    std::string got;
    OnSmallStack([&] { got = Dump(c.input); });
    // Only the first 20 characters go into a failure message, as the inputs run to as many as six
    // million.
    EXPECT_EQ(got, c.text) << c.input.substr(0, 20);
  }
}

// Token soup with stray quotes, bad bytes and comments: every parse ends
// with a tree or a parse error, never anything else.
TEST(ParserTest, RandomInputEndsInATreeOrAParseError) {
  const char* pieces[] = {
      "if",      "elif",  "else", "for",       "in",     "func",    "return", "try",   "except",
      "finally", "as",    "sink", "kindmatch", "import", "(",       ")",      "[",     "]",
      "{",       "}",     ",",    ";",         ":",      ":=",      "=",      ".",     "+",
      "-",       "*",     "//",   "==",        "not",    "x",       "f",      "1",     "2.5",
      "'s'",     "\"t\"", "r'u'", "\n",        "# c\n",  "/* d */", "null",   "break", "\"",
      "'",       "\\",    "\xC3", "\xff",      "1.5.2",  "_",       "!"};
  // The fixed seed makes a failing input come up again on the next run. The engine's sequence is
  // set by the standard, and taking remainders instead of using a distribution keeps the inputs
  // the same across library implementations.
  std::mt19937 rng(20261221);
  int trees = 0;
  for (int i = 0; i < 5000; i++) {
    std::string in;
    // Between 0 and 29 pieces; zero gives empty input, which must end in a parse error.
    int n = static_cast<int>(rng() % 30);
    for (int k = 0; k < n; k++) {
      in += pieces[rng() % std::size(pieces)];
      // Without the space neighbouring pieces can merge into other tokens: 1 and 2.5 become 12.5,
      // and a colon before = becomes an assignment.
      if (rng() % 2) in += ' ';
    }
    ParseResult r = Parse("test", in);
    if (r.error) {
      // The conversion gives null for an error of another type, so this is what rejects failures
      // that are not parse errors.
      EXPECT_NE(AsParseError(r.error), nullptr) << in;
    } else {
      ASSERT_NE(r.node, nullptr) << in;
      EXPECT_FALSE(r.node->String().empty());
      trees++;
    }
  }
  // Guards against a run in which every input failed and the checks on trees were never reached.
  EXPECT_GT(trees, 0);
}

// The height of the left spine below `n`: how many times the first child
// can be taken (a walk without recursion, for trees of any height).
int LeftSpine(const ASTNode& n, std::string_view name) {
  int height = 0;
  const ASTNode* at = &n;
  // Stops at the first node with another name, so only the operators are counted: 1 + 1 + 1 passes
  // two plus nodes and ends at the number, giving 2. The check for children protects the access to
  // the first one.
  while (at->Name == name && !at->Children.empty()) {
    at = at->Children[0].get();
    height++;
  }
  return height;
}

// A chain of infix operators is read in a loop: its length is not nesting,
// and parsing it needs no more stack than a single operator.
TEST(ParserTest, OperatorChainsAreNotNesting) {
  struct Case {
    std::string first;
    std::string step;  // repeated `count` times after `first`
    int count;
    std::string_view root;
  };
  // The counts lie on both sides of the nesting limit of 500, up to 200 times as high, so counting
  // operators as levels would fail the longer chains. Several operators are covered because they
  // differ in precedence.
  const std::vector<Case> cases = {
      {"1", " + 1", 499, "plus"},
      {"1", " + 1", 5000, "plus"},
      {"1", " + 1", 100000, "plus"},
      {"x", " * 2", 5000, "times"},
      {"a", " and b", 5000, "and"},
      {"a", " == b", 5000, "=="},
      {"a", " := b", 5000, ":="},
      // Line ends inside a chain: an operator at a line start continues it.
      {"1", "\n- 1", 5000, "minus"},
  };
  for (const Case& c : cases) {
    std::string input = c.first;
    for (int i = 0; i < c.count; i++) input += c.step;
    ParseResult r;
    OnSmallStack([&] { r = Parse("test", input); });
    // The message reads the error only when the assertion fails, that is, when the pointer is not
    // null.
    ASSERT_EQ(r.error, nullptr) << c.step << " x" << c.count << ": " << r.error->Text();
    EXPECT_EQ(r.node->Name, c.root);
    // Each operator puts one more node on top of the tree so far, so the height must equal the
    // number of steps exactly.
    EXPECT_EQ(LeftSpine(*r.node, c.root), c.count) << c.step << " x" << c.count;
    // Assigning an empty result here destroys the tree on the small stack. Left to the end of the
    // loop body, it would be destroyed on the test's own thread, where deep recursion might go
    // unnoticed.
    OnSmallStack([&] { r = ParseResult(); });  // the release must not recurse either
  }
  // Precedence still applies inside a long chain: each step is
  // plus(..., times(2, 3)).
  std::string mixed = "1" + Repeat(" + 2 * 3", 5000);
  ParseResult r;
  OnSmallStack([&] { r = Parse("test", mixed); });
  ASSERT_EQ(r.error, nullptr);
  // The times nodes are right operands, so they add nothing to the left spine, which holds just
  // the 5000 plus nodes.
  EXPECT_EQ(LeftSpine(*r.node, "plus"), 5000);
  EXPECT_EQ(r.node->Children[1]->String(), "times\n  number: 2\n  number: 3\n");
  // The same shape on a small scale, where the whole tree can be compared.
  EXPECT_EQ(Dump("1" + Repeat(" + 1", 2)),
            "plus\n  plus\n    number: 1\n    number: 1\n  number: 1\n");
}

TEST(ParserTest, NestingBelowTheLimitParses) {
  std::string got;
  // Parentheses make no nodes of their own, so 400 levels of them leave just the number.
  OnSmallStack([&] { got = Dump(Repeat("(", 400) + "1" + Repeat(")", 400)); });
  EXPECT_EQ(got, "number: 1\n");
  OnSmallStack([&] { got = Dump("1" + Repeat(" + 1", 300)); });
  // Ten characters reach into the second line, enough to show that the first child is a plus as
  // well. A chain grouped from the right would have a number there.
  EXPECT_EQ(got.substr(0, 10), "plus\n  plu");
}

}  // namespace
}  // namespace ovra::parser
