/*
 * Builds runtime errors from a source name, a kind, a detail and a syntax tree node, and checks
 * the text, position, signal and ownership that result. An error made at a node keeps that node
 * alive, while a detached one takes what it needs and lets the tree go. Further tests copy errors
 * with extra data or add call sites and places, which leaves the text as it was. Nodes are made
 * with or without a token, and without one the text has no position.
 */
#include "util/runtime_error.h"

#include <gtest/gtest.h>

#include "parser/ast.h"

namespace ovra::util {
namespace {

TEST(RuntimeError, TextWithAndWithoutPosition) {
  // The last two token arguments are the line and the position, which come back as "(Line:1
  // Pos:6)" in the text.
  auto node = std::make_shared<parser::ASTNode>(
      "identifier", parser::LexToken(parser::TokenIdentifier, 5, "x", true, false, 1, 6));
  Error err = NewRuntimeError("OVRA console", ErrNotANumber, "x=abc", node.get());
  EXPECT_EQ(err->Text(),
            "OVRA error in OVRA console: Operand is not a number (x=abc) (Line:1 Pos:6)");
  const RuntimeError* rt = AsRuntimeError(err);
  ASSERT_NE(rt, nullptr);
  EXPECT_TRUE(IsKind(rt->Type(), ErrNotANumber));
  EXPECT_EQ(rt->Node().get(), node.get());
  EXPECT_EQ(rt->Line(), 1);
  EXPECT_EQ(rt->Pos(), 6);

  auto bare = std::make_shared<parser::ASTNode>("statements", std::nullopt);
  EXPECT_EQ(NewRuntimeError("src", ErrRuntimeError, "d", bare.get())->Text(),
            "OVRA error in src: Runtime error (d)");
}

TEST(RuntimeError, ErrorKeepsItsNodeAlive) {
  Error err;
  std::weak_ptr<parser::ASTNode> weak;
  {
    auto node = std::make_shared<parser::ASTNode>(
        "number", parser::LexToken(parser::TokenNumber, 0, "1", false, false, 2, 3));
    weak = node;
    // The call gets a raw pointer, yet the error must share ownership: once the block ends, it
    // holds the last reference to the node.
    err = NewRuntimeError("s", ErrInvalidState, "", node.get());
  }
  EXPECT_FALSE(weak.expired());
  EXPECT_EQ(err->Text(), "OVRA error in s: Invalid state () (Line:2 Pos:3)");
}

TEST(RuntimeError, KindTexts) {
  struct {
    const ErrorKind& kind;
    const char* text;
  } cases[] = {
      {ErrRuntimeError, "Runtime error"},
      {ErrUnknownConstruct, "Unknown construct"},
      {ErrInvalidConstruct, "Invalid construct"},
      {ErrInvalidState, "Invalid state"},
      {ErrVarAccess, "Cannot access variable"},
      {ErrNotANumber, "Operand is not a number"},
      {ErrNotABoolean, "Operand is not a boolean"},
      {ErrNotAList, "Operand is not a list"},
      {ErrNotAMap, "Operand is not a map"},
      {ErrNotAListOrMap, "Operand is not a list nor a map"},
      {ErrSink, "Error in sink"},
      {ErrReturn, "*** return ***"},
      {ErrIsIterator, "Function is an iterator"},
      {ErrEndOfIteration, "End of iteration was reached"},
      {ErrContinueIteration, "End of iteration step - Continue iteration"},
  };
  // Each text stands between the source name and the detail in a full error, so changing one
  // changes those messages too.
  for (const auto& c : cases) EXPECT_EQ(c.kind.Text(), c.text);
}

TEST(RuntimeError, WithDetailKeepsTextAndData) {
  // The kind is made on the spot here, and the null node leaves the position out of the text.
  Error base = NewRuntimeError("s", NewError("MyError"), "bad input", nullptr);
  RuntimeErrorWithDetail rd(*AsRuntimeError(base), nullptr, Value::Number(3));
  EXPECT_EQ(rd.Text(), "OVRA error in s: MyError (bad input)");
  EXPECT_EQ(rd.Data().String(), "3");
}

// Loops tell their signals by the record's Signal alone, so it must agree
// exactly with "a runtime error of the signal's kind": not a bare kind, not
// a raised error whose kind merely has the same text, and kept by the copies
// that sinks and calls make of runtime errors.
TEST(RuntimeError, SignalFollowsTheKind) {
  struct {
    const char* name;
    Error err;
    Signal want;
  } cases[] = {
      {"break", NewRuntimeError("s", ErrEndOfIteration, "", nullptr), Signal::kEndOfIteration},
      {"continue", NewRuntimeError("s", ErrContinueIteration, "", nullptr),
       Signal::kContinueIteration},
      {"iterator step", NewRuntimeError("s", ErrIsIterator, "Function is an iterator", nullptr),
       Signal::kIsIterator},
      {"ordinary kind", NewRuntimeError("s", ErrRuntimeError, "", nullptr), Signal::kNone},
      {"raised with a signal's text",
       NewRuntimeError("s", NewError("End of iteration was reached"), "", nullptr), Signal::kNone},
      {"raise without kind", NewRuntimeError("s", Error(), "", nullptr), Signal::kNone},
      {"bare iterator kind", AsError(ErrIsIterator), Signal::kNone},
      {"bare end kind", AsError(ErrEndOfIteration), Signal::kNone},
      {"plain error", NewError("End of iteration was reached"), Signal::kNone},
      {"no error", Error(), Signal::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SignalOf(c.err), c.want) << c.name;
    // Where AsRuntimeError gives null there is no record to copy, so only SignalOf is checked.
    if (const RuntimeError* rt = AsRuntimeError(c.err)) {
      RuntimeErrorWithDetail copy(*rt, nullptr, Value());
      EXPECT_EQ(copy.signal(), c.want) << c.name << " (copy with detail)";
    }
  }
}

// A record that a component keeps for good must not keep the tree alive,
// yet reads exactly as the runtime error made at the node would.
TEST(RuntimeError, DetachedRecordReadsAsTheErrorAtTheNode) {
  auto file = std::make_shared<const parser::SourceText>(parser::SourceText{"m.ovra", "break\n"});
  parser::LexToken t(parser::TokenIdentifier, 0, "break", true, false, 4, 9);
  // The source must be set before the token is moved into the node, or Origin would have no file
  // to give.
  t.Source = file;
  auto node = std::make_shared<parser::ASTNode>("break", std::move(t));
  std::weak_ptr<parser::ASTNode> weak = node;
  Error attached = NewRuntimeError("OVRA console", ErrEndOfIteration, "", node.get());
  Error detached = NewDetachedRuntimeError("OVRA console", ErrEndOfIteration, "", *node);
  EXPECT_EQ(detached->Text(), attached->Text());
  EXPECT_EQ(detached->Text(),
            "OVRA error in OVRA console: End of iteration was reached () (Line:4 Pos:9)");
  EXPECT_EQ(SignalOf(detached), Signal::kEndOfIteration);
  EXPECT_EQ(AsRuntimeError(detached)->Origin(), file);
  // The attached error and the local pointer each hold the node, so both must go before the check.
  // The detached error is still in scope, which shows that it holds no reference.
  attached = nullptr;
  node = nullptr;
  EXPECT_TRUE(weak.expired());

  // Without a token the position is left out, but the empty detail still prints as "()".
  auto bare = std::make_shared<parser::ASTNode>("continue", std::nullopt);
  EXPECT_EQ(NewDetachedRuntimeError("src", ErrContinueIteration, "", *bare)->Text(),
            "OVRA error in src: End of iteration step - Continue iteration ()");
}

// A node at line:pos, read from `file` (null: typed at the console).
std::shared_ptr<parser::ASTNode> nodeAt(parser::SourceTextPtr file, int line, int pos) {
  parser::LexToken t(parser::TokenIdentifier, 0, "f", true, false, line, pos);
  // The pointer came by value, so moving it leaves the caller's own pointer usable for later
  // checks.
  t.Source = std::move(file);
  return std::make_shared<parser::ASTNode>("identifier", std::move(t));
}

// What reports need rides along with errors without changing any text, and
// code typed at the console keeps its errors exactly as they are.
TEST(RuntimeError, PlacesForReportsLeaveTextsAlone) {
  auto file = std::make_shared<const parser::SourceText>(parser::SourceText{"m.ovra", "f()\n"});
  auto inFile = nodeAt(file, 3, 7);
  auto atConsole = nodeAt(nullptr, 1, 1);

  Error inner = NewRuntimeError("s", ErrNotANumber, "x", inFile.get());
  EXPECT_EQ(AsRuntimeError(inner)->Origin(), file);
  // The outer error repeats the inner text as its detail and keeps the inner error as its cause.
  // Its own origin is null because its node has no file.
  Error wrapped = NewRuntimeError("s", ErrRuntimeError, inner->Text(), atConsole.get(), inner);
  EXPECT_EQ(AsRuntimeError(wrapped)->Cause(), inner);
  EXPECT_EQ(AsRuntimeError(wrapped)->Origin(), nullptr);

  // WithCallSite adds sites to an error with data such as this one, while the bare runtime error
  // further down comes back unchanged.
  Error raised =
      std::make_shared<RuntimeErrorWithDetail>(*AsRuntimeError(inner), nullptr, Value::Number(1));
  Error passed = WithCallSite(raised, *inFile);
  ASSERT_NE(passed, raised);
  EXPECT_EQ(passed->Text(), raised->Text());
  const CallSite* site = AsRuntimeError(passed)->Callers().get();
  ASSERT_NE(site, nullptr);
  EXPECT_EQ(site->origin, file);
  EXPECT_EQ(site->line, 3);
  EXPECT_EQ(site->pos, 7);
  EXPECT_EQ(site->inner, nullptr);
  // Sites form a list from outer to inner: the second call puts a new site in front, whose inner
  // is the very object that passed holds.
  Error twice = WithCallSite(passed, *inFile);
  EXPECT_EQ(AsRuntimeError(twice)->Callers()->inner.get(), site) << "the outer call comes first";
  // The data must survive as well, so adding a site has to keep the error a RuntimeErrorWithDetail
  // and not cut it down to its base.
  EXPECT_EQ(dynamic_cast<const RuntimeErrorWithDetail*>(twice.get())->Data().String(), "1");
  EXPECT_EQ(WithCallSite(raised, *atConsole), raised);
  EXPECT_EQ(WithCallSite(inner, *inFile), inner) << "only errors passed through are listed";

  Error plain = NewError("Could not import path x: gone");
  // The place travels beside the text, so unlike a runtime error's text this one gains no "(Line:3
  // Pos:7)".
  Error placed = AtNode(plain, inFile.get());
  const auto* p = dynamic_cast<const PlacedError*>(placed.get());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(placed->Text(), plain->Text());
  EXPECT_EQ(p->Origin(), file);
  EXPECT_EQ(p->Line(), 3);
  EXPECT_EQ(p->Pos(), 7);
  // A node without a file adds no place, so the very same error object comes back.
  EXPECT_EQ(AtNode(plain, atConsole.get()), plain);
  EXPECT_EQ(AtNode(inner, inFile.get()), inner) << "runtime errors have their own place";
}

}  // namespace
}  // namespace ovra::util
