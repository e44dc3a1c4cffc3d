// The syntax tree.
//
// The parser produces one tree per source text and the interpreter walks it.
// Besides its name, token, comments and children every node owns the runtime
// component that evaluates it. Nodes are shared (`std::shared_ptr`): a
// function value keeps its declaration node alive and a sink's rule keeps its
// body alive after the tree's root is gone. Nodes derive from
// `enable_shared_from_this`, so a component holding its plain node pointer
// can still hand out an owning reference (runtime errors keep their node).
//
// A finished tree is never changed by the front end and may be read by
// several threads at once.
#ifndef OVRA_PARSER_AST_H_
#define OVRA_PARSER_AST_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parser/lex_token.h"
#include "parser/node_kind.h"
#include "parser/node_list.h"
#include "parser/runtime.h"
#include "value/error.h"
#include "value/value.h"

namespace ovra::parser {

class ASTNode;

// A node together with an error; with an error the node is to be ignored.
struct ParseResult {
  std::shared_ptr<ASTNode> node;
  Error error;
};

// One syntax node. Owned by its parent (and by whoever keeps a reference);
// owns its token copy, its comments, its children and its component.
class ASTNode : public std::enable_shared_from_this<ASTNode> {
 public:
  ASTNode() = default;
  // A node named `name`; its kind is that of the name (NodeKindOf).
  ASTNode(std::string name, std::optional<LexToken> token);
  // The same, taking the name and the token over without intermediate
  // copies, and a node without token.
  ASTNode(std::string_view name, LexToken&& token);
  explicit ASTNode(std::string_view name);
  // A node of a fixed kind, named by it (the parser makes its nodes so: it
  // makes one for nearly every token and knows each one's kind).
  ASTNode(NodeKind kind, LexToken&& token);
  explicit ASTNode(NodeKind kind);
  // Releases deep subtrees without deep recursion.
  ~ASTNode();
  ASTNode(const ASTNode&) = delete;
  ASTNode& operator=(const ASTNode&) = delete;

  // The level string of the whole tree: one line per node, indented by two
  // spaces per level.
  std::string String() const;
  // The level string down to `depth_limit` levels below this node (-1: all
  // levels, 0: this node alone).
  std::string LevelString(int depth_limit) const;

  // Structural comparison: names, tokens (positions ignored when asked),
  // comments and children. Returns whether the trees are equal and, if not,
  // a message with the path to the first difference.
  std::pair<bool, std::string> Equals(const ASTNode& other, bool ignore_token_position) const;

  // The node as a map value: "name", "meta" and "children" when present, and
  // for nodes with a token "id", "value" (when not empty), "identifier",
  // "allowescapes", "pos", "line" and "linepos".
  ovra::Value ToJSONObject() const;

  // The name and its kind, set together when the node is made and not
  // changed afterwards: code that tells nodes apart tests the kind, dumps
  // and messages show the name.
  std::string Name;
  std::optional<LexToken> Token;
  std::vector<std::shared_ptr<const MetaData>> Meta;
  // Up to two children are kept inside the node (see node_list.h).
  NodeList Children;
  std::unique_ptr<parser::Runtime> Runtime;
  NodeKind Kind = NodeKind::kPunctuation;
};

}  // namespace ovra::parser

#endif  // OVRA_PARSER_AST_H_
