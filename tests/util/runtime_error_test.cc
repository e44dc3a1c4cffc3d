#include "util/runtime_error.h"

#include <gtest/gtest.h>

#include "parser/ast.h"

namespace ovra::util {
namespace {

TEST(RuntimeError, TextWithAndWithoutPosition) {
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
  for (const auto& c : cases) EXPECT_EQ(c.kind.Text(), c.text);
}

TEST(RuntimeError, WithDetailKeepsTextAndData) {
  Error base = NewRuntimeError("s", NewError("MyError"), "bad input", nullptr);
  RuntimeErrorWithDetail rd(*AsRuntimeError(base), nullptr, Value::Number(3));
  EXPECT_EQ(rd.Text(), "OVRA error in s: MyError (bad input)");
  EXPECT_EQ(rd.Data().String(), "3");
}

}  // namespace
}  // namespace ovra::util
