#include "parser/ast.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "parser/parser.h"
#include "stack_thread.h"
#include "value/value.h"

namespace ovra::parser {
namespace {

std::shared_ptr<ASTNode> MustParse(std::string_view input) {
  ParseResult r = Parse("test", input);
  EXPECT_FALSE(r.error) << ErrorText(r.error);
  return r.node;
}

Value Field(const Value& map, const char* key) {
  Value out;
  map.AsMap()->Get(Value::Text(key), &out);
  return out;
}

TEST(ASTNodeTest, LevelString) {
  EXPECT_EQ(MustParse("a := 1 + 2")->String(),
            ":=\n"
            "  identifier: a\n"
            "  plus\n"
            "    number: 1\n"
            "    number: 2\n");
  EXPECT_EQ(MustParse("x := 'it'")->String(), ":=\n  identifier: x\n  string: 'it'\n");
}

TEST(ASTNodeTest, LevelStringDepthLimit) {
  auto root = MustParse("a := 1 + 2");
  EXPECT_EQ(root->LevelString(0), ":=\n");
  EXPECT_EQ(root->LevelString(1), ":=\n  identifier: a\n  plus\n");
  EXPECT_EQ(root->LevelString(-1), root->String());
}

TEST(ASTNodeTest, CommentsInLevelString) {
  // Two line comments on one node, separated by one blank (each keeps its
  // line end).
  auto root = MustParse("y # one\n# two\nx");
  EXPECT_EQ(root->String(), "statements\n  identifier: y #  one\n  two\n\n  identifier: x\n");
  EXPECT_EQ(MustParse("/* c */ x")->String(), "identifier: x #  c \n");
}

TEST(ASTNodeTest, JSONObjectWithoutToken) {
  auto root = MustParse("a\nb");
  Value obj = root->ToJSONObject();
  ASSERT_TRUE(obj.IsMap());
  EXPECT_EQ(obj.AsMap()->Size(), 2u);
  EXPECT_EQ(Field(obj, "name").String(), "statements");
  Value kids = Field(obj, "children");
  ASSERT_TRUE(kids.IsList());
  EXPECT_EQ(kids.AsList()->Size(), 2u);
}

TEST(ASTNodeTest, JSONObjectWithToken) {
  auto root = MustParse("/* doc */ abc");
  Value obj = root->ToJSONObject();
  EXPECT_EQ(Field(obj, "name").String(), "identifier");
  EXPECT_EQ(Field(obj, "id").String(), "7");
  EXPECT_EQ(Field(obj, "value").String(), "abc");
  EXPECT_EQ(Field(obj, "identifier").String(), "true");
  EXPECT_EQ(Field(obj, "allowescapes").String(), "false");
  EXPECT_EQ(Field(obj, "pos").String(), "10");
  EXPECT_EQ(Field(obj, "line").String(), "1");
  EXPECT_EQ(Field(obj, "linepos").String(), "11");
  EXPECT_FALSE(obj.AsMap()->Contains(Value::Text("children")));
  Value meta = Field(obj, "meta");
  ASSERT_TRUE(meta.IsList());
  Value m0;
  ASSERT_TRUE(meta.AsList()->Get(0, &m0));
  EXPECT_EQ(Field(m0, "type").String(), "MetaDataPreComment");
  EXPECT_EQ(Field(m0, "value").String(), " doc ");

  // An empty token value is left out.
  Value s = MustParse("''")->ToJSONObject();
  EXPECT_FALSE(s.AsMap()->Contains(Value::Text("value")));
  EXPECT_EQ(Field(s, "allowescapes").String(), "true");
}

TEST(ASTNodeTest, EqualsIgnoresPositionsWhenAsked) {
  auto a = MustParse("x := [1, 2]");
  auto b = MustParse("x   :=\n [1,\n 2]");
  EXPECT_TRUE(a->Equals(*b, true).first);
  auto [eq, msg] = a->Equals(*b, false);
  EXPECT_FALSE(eq);
  EXPECT_EQ(msg.substr(0, msg.find('\n', msg.find("Token is different"))),
            "Path to difference: := > list > number\n\nToken is different:");
}

TEST(ASTNodeTest, EqualsMessages) {
  auto a = MustParse("a + b");
  auto b = MustParse("a - b");
  auto [eq, msg] = a->Equals(*b, true);
  EXPECT_FALSE(eq);
  std::string expected_start =
      "Path to difference: plus\n\n"
      "Name is different plus vs minus\n"
      "Token is different:\n"
      "ID is different 33 vs 34\n"
      "Val is different + vs -\n";
  EXPECT_EQ(msg.substr(0, expected_start.size()), expected_start);
  std::string expected_end =
      "\nAST Nodes:\nplus\n  identifier: a\n  identifier: b\nvs\nminus\n  identifier: a\n"
      "  identifier: b\n";
  ASSERT_GE(msg.size(), expected_end.size());
  EXPECT_EQ(msg.substr(msg.size() - expected_end.size()), expected_end);

  auto c = MustParse("f(1)");
  auto d = MustParse("f(1, 2)");
  EXPECT_EQ(c->Equals(*d, true).second,
            "Path to difference: identifier > funccall\n\n"
            "Number of children is different 1 vs 2\n\n"
            "AST Nodes:\nfunccall\n  number: 1\nvs\nfunccall\n  number: 1\n  number: 2\n");
}

std::string Prefix(const std::string& s, const std::string& like) {
  return s.substr(0, like.size());
}

TEST(ASTNodeTest, EqualsComparesComments) {
  auto a = MustParse("/* x */ a");
  auto b = MustParse("/* y */ a");
  auto c = MustParse("a");
  const std::string value_diff =
      "Path to difference: identifier\n\nMeta data value is different  x  vs  y \n\nAST Nodes:\n";
  EXPECT_EQ(Prefix(a->Equals(*b, true).second, value_diff), value_diff);
  const std::string count_diff =
      "Path to difference: identifier\n\nNumber of meta data entries is different 1 vs 0\n\n";
  EXPECT_EQ(Prefix(a->Equals(*c, true).second, count_diff), count_diff);
  auto d = MustParse("a # x");
  const std::string type_diff =
      "Path to difference: identifier\n\nMeta data type is different MetaDataPreComment vs "
      "MetaDataPostComment\n\n";
  EXPECT_EQ(Prefix(a->Equals(*d, true).second, type_diff), type_diff);
}

// Long operator chains and access chains nest the tree as deep as they are
// long; releasing such a tree must not recurse per level.
TEST(ASTNodeTest, ReleasingADeepHandBuiltTreeDoesNotRecurse) {
  auto root = std::make_shared<ASTNode>("plus", std::nullopt);
  ASTNode* cur = root.get();
  for (int i = 0; i < 1000000; i++) {
    cur->Children.push_back(std::make_shared<ASTNode>("plus", std::nullopt));
    cur = cur->Children.back().get();
  }
  std::weak_ptr<ASTNode> deepest = cur->weak_from_this();
  root.reset();
  EXPECT_TRUE(deepest.expired());
}

// A chain of `height` nodes named "a", each the only child of the one before,
// ending in the leaf `leaf`.
std::shared_ptr<ASTNode> Chain(int height, const char* leaf) {
  auto root = std::make_shared<ASTNode>("a", std::nullopt);
  ASTNode* cur = root.get();
  for (int i = 1; i < height; i++) {
    cur->Children.push_back(std::make_shared<ASTNode>(i + 1 == height ? leaf : "a", std::nullopt));
    cur = cur->Children.back().get();
  }
  return root;
}

// Runs `fn` on a thread with a stack far too small for a walk that recurses
// once per level of the trees below.
void OnTinyStack(const std::function<void()>& fn) { testing::OnStackOf(256 << 10, fn); }

// The parser does not bound the height of a tree (an operator chain is as
// high as it is long), so the dumps, the comparison and the JSON form walk
// trees without recursing per level.
TEST(ASTNodeTest, WalksOfTallTreesDoNotRecurse) {
  auto tall = Chain(100000, "b");
  auto same = Chain(100000, "b");
  auto other = Chain(100000, "c");
  auto dumped = Chain(5000, "b");  // the level string grows with the square of the height
  bool equal = false;
  std::string difference;
  Value json;
  std::string text;
  OnTinyStack([&] {
    equal = tall->Equals(*same, false).first;
    difference = tall->Equals(*other, false).second;
    json = tall->ToJSONObject();
    text = dumped->String();
  });
  EXPECT_TRUE(equal);
  EXPECT_EQ(difference.rfind("Path to difference: a > a > a", 0), 0u);
  EXPECT_NE(difference.find("Name is different b vs c"), std::string::npos);
  int height = 0;
  for (Value v = json; v.IsMap(); height++) {
    Value kids = Field(v, "children");
    v = kids.IsList() && kids.AsList()->Size() == 1 ? kids.AsList()->Snapshot()[0] : Value();
  }
  EXPECT_EQ(height, 100000);
  EXPECT_EQ(text.size(), 5000u * 4999u + 2u * 5000u);  // 2 spaces a level, name and line end
  EXPECT_EQ(text.substr(text.size() - 10000), std::string(9998, ' ') + "b\n");
  EXPECT_EQ(text.substr(0, 6), "a\n  a\n");
}

}  // namespace
}  // namespace ovra::parser
