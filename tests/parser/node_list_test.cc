/*
 * Builds small lists of named nodes and checks the contents, order and lifetime of the children
 * after they are added, inserted, erased, assigned, copied or moved. The cases use lists on both
 * sides of the switch from inline children to storage outside the node, which happens at the third
 * child. Contents are compared by name, sharing by pointer address, and release through weak
 * pointers.
 */
#include "parser/node_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "parser/ast.h"

namespace ovra::parser {
namespace {

std::shared_ptr<ASTNode> Node(const std::string& name) {
  return std::make_shared<ASTNode>(name, std::nullopt);
}

// The names of the children, in order.
std::vector<std::string> Names(const NodeList& l) {
  std::vector<std::string> out;
  for (const auto& n : l) out.push_back(n ? n->Name : "<null>");
  return out;
}

NodeList Of(std::initializer_list<const char*> names) {
  NodeList l;
  for (const char* n : names) l.push_back(Node(n));
  return l;
}

TEST(NodeListTest, GrowsPastTheInlineChildren) {
  NodeList l;
  EXPECT_TRUE(l.empty());
  for (const char* n : {"a", "b", "c", "d", "e"}) l.push_back(Node(n));
  EXPECT_EQ(l.size(), 5u);
  EXPECT_GE(l.capacity(), 5u);
  EXPECT_EQ(Names(l), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(l.front()->Name, "a");
  EXPECT_EQ(l.back()->Name, "e");
  EXPECT_EQ(l[2]->Name, "c");
}

TEST(NodeListTest, PushBackOfOwnElementWhileGrowing) {
  NodeList l = Of({"a", "b"});
  // The argument refers to an element of the list that is growing, so its pointer must survive the
  // change of storage.
  l.push_back(l[0]);  // the third child moves the list out of the node
  EXPECT_EQ(Names(l), (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(l[0].get(), l[2].get());
}

TEST(NodeListTest, InsertAndErase) {
  NodeList l = Of({"b", "d"});
  l.insert(l.begin(), Node("a"));
  // The list is a, b, d by now, so offset 2 puts c between b and d.
  l.insert(l.begin() + 2, Node("c"));
  l.insert(l.end(), Node("e"));
  EXPECT_EQ(Names(l), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  l.erase(l.begin() + 1);
  l.erase(l.end() - 1);
  EXPECT_EQ(Names(l), (std::vector<std::string>{"a", "c", "d"}));
}

TEST(NodeListTest, AssignFromItsOwnRange) {
  for (auto names : {std::initializer_list<const char*>{"a", "b"},
                     std::initializer_list<const char*>{"a", "b", "c", "d"}}) {
    NodeList l = Of(names);
    // Source and destination overlap: from a, b, c, d the list must become b, c, d without losing
    // an element before it is read. The two-name round does the same with inline children.
    l.assign(l.begin() + 1, l.end());
    std::vector<std::string> want(names.begin() + 1, names.end());
    EXPECT_EQ(Names(l), want);
  }
}

TEST(NodeListTest, CopyAndMoveKeepTheChildren) {
  for (auto names : {std::initializer_list<const char*>{"a"},
                     std::initializer_list<const char*>{"a", "b", "c"}}) {
    std::vector<std::string> want(names.begin(), names.end());
    NodeList l = Of(names);
    std::weak_ptr<ASTNode> first = l[0];
    NodeList copy = l;
    EXPECT_EQ(Names(copy), want);
    EXPECT_EQ(copy[0].get(), l[0].get());
    NodeList moved = std::move(l);
    EXPECT_EQ(Names(moved), want);
    EXPECT_TRUE(l.empty());  // NOLINT: a moved-from list is empty
    // With l empty, moved and copy hold the last references to the first node. Replacing one and
    // clearing the other must destroy it.
    moved = Of({"x"});
    copy.clear();
    EXPECT_TRUE(first.expired());
  }
}

TEST(NodeListTest, ReleasesItsChildren) {
  std::weak_ptr<ASTNode> watched;
  {
    NodeList l;
    for (int i = 0; i < 4; i++) l.push_back(Node("n"));
    watched = l[3];
    EXPECT_FALSE(watched.expired());
  }
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace ovra::parser
