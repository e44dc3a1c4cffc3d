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
#include "parser/node_list.h"
#include "parser/runtime.h"
#include "value/error.h"
#include "value/value.h"

namespace ovra::parser {

// The fixed node names. Runtime providers key their components on them.
inline constexpr std::string_view kNodeEOF = "EOF";
inline constexpr std::string_view kNodeStatements = "statements";
inline constexpr std::string_view kNodeString = "string";
inline constexpr std::string_view kNodeNumber = "number";
inline constexpr std::string_view kNodeIdentifier = "identifier";
inline constexpr std::string_view kNodeFuncCall = "funccall";
inline constexpr std::string_view kNodeCompAccess = "compaccess";
inline constexpr std::string_view kNodeList = "list";
inline constexpr std::string_view kNodeMap = "map";
inline constexpr std::string_view kNodeKVP = "kvp";
inline constexpr std::string_view kNodePreset = "preset";
inline constexpr std::string_view kNodeParams = "params";
inline constexpr std::string_view kNodeGuard = "guard";
inline constexpr std::string_view kNodeGEQ = ">=";
inline constexpr std::string_view kNodeLEQ = "<=";
inline constexpr std::string_view kNodeNEQ = "!=";
inline constexpr std::string_view kNodeEQ = "==";
inline constexpr std::string_view kNodeGT = ">";
inline constexpr std::string_view kNodeLT = "<";
inline constexpr std::string_view kNodePlus = "plus";
inline constexpr std::string_view kNodeMinus = "minus";
inline constexpr std::string_view kNodeTimes = "times";
inline constexpr std::string_view kNodeDiv = "div";
inline constexpr std::string_view kNodeDivInt = "divint";
inline constexpr std::string_view kNodeModInt = "modint";
inline constexpr std::string_view kNodeAssign = ":=";
inline constexpr std::string_view kNodeAnd = "and";
inline constexpr std::string_view kNodeOr = "or";
inline constexpr std::string_view kNodeNot = "not";
inline constexpr std::string_view kNodeLike = "like";
inline constexpr std::string_view kNodeIn = "in";
inline constexpr std::string_view kNodeHasPrefix = "hasprefix";
inline constexpr std::string_view kNodeHasSuffix = "hassuffix";
inline constexpr std::string_view kNodeNotIn = "notin";
inline constexpr std::string_view kNodeTrue = "true";
inline constexpr std::string_view kNodeFalse = "false";
inline constexpr std::string_view kNodeNull = "null";
inline constexpr std::string_view kNodeImport = "import";
inline constexpr std::string_view kNodeSink = "sink";
inline constexpr std::string_view kNodeKindMatch = "kindmatch";
inline constexpr std::string_view kNodeScopeMatch = "scopematch";
inline constexpr std::string_view kNodeStateMatch = "statematch";
inline constexpr std::string_view kNodePriority = "priority";
inline constexpr std::string_view kNodeSuppresses = "suppresses";
inline constexpr std::string_view kNodeFunc = "function";
inline constexpr std::string_view kNodeReturn = "return";
inline constexpr std::string_view kNodeIf = "if";
inline constexpr std::string_view kNodeLoop = "loop";
inline constexpr std::string_view kNodeBreak = "break";
inline constexpr std::string_view kNodeContinue = "continue";
inline constexpr std::string_view kNodeTry = "try";
inline constexpr std::string_view kNodeExcept = "except";
inline constexpr std::string_view kNodeFinally = "finally";
inline constexpr std::string_view kNodeAs = "as";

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
  ASTNode(std::string name, std::optional<LexToken> token);
  // The same, taking the name and the token over without intermediate
  // copies (the parser makes a node for nearly every token), and a node
  // without token.
  ASTNode(std::string_view name, LexToken&& token);
  explicit ASTNode(std::string_view name);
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

  std::string Name;
  std::optional<LexToken> Token;
  std::vector<std::shared_ptr<const MetaData>> Meta;
  // Up to two children are kept inside the node (see node_list.h).
  NodeList Children;
  std::unique_ptr<parser::Runtime> Runtime;
};

}  // namespace ovra::parser

#endif  // OVRA_PARSER_AST_H_
