// The kinds of syntax nodes.
//
// Every node name the parser makes has a kind; the kind is set together with
// the name when a node is made and never changes. Evaluation tests kinds
// (one byte) instead of comparing names, while the names stay what dumps,
// error texts, the JSON form and the component table show.
#ifndef OVRA_PARSER_NODE_KIND_H_
#define OVRA_PARSER_NODE_KIND_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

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

// One kind per fixed name, in the order of the names above, and two more:
// kOther for a name outside the fixed set (only trees assembled by hand have
// one) and kPunctuation for the empty name of the nodes the parser makes for
// punctuation, "elif" and "else" and drops again.
enum class NodeKind : uint8_t {
  kOther,
  kPunctuation,
  kEOF,
  kStatements,
  kString,
  kNumber,
  kIdentifier,
  kFuncCall,
  kCompAccess,
  kList,
  kMap,
  kKVP,
  kPreset,
  kParams,
  kGuard,
  kGEQ,
  kLEQ,
  kNEQ,
  kEQ,
  kGT,
  kLT,
  kPlus,
  kMinus,
  kTimes,
  kDiv,
  kDivInt,
  kModInt,
  kAssign,
  kAnd,
  kOr,
  kNot,
  kLike,
  kIn,
  kHasPrefix,
  kHasSuffix,
  kNotIn,
  kTrue,
  kFalse,
  kNull,
  kImport,
  kSink,
  kKindMatch,
  kScopeMatch,
  kStateMatch,
  kPriority,
  kSuppresses,
  kFunc,
  kReturn,
  kIf,
  kLoop,
  kBreak,
  kContinue,
  kTry,
  kExcept,
  kFinally,
  kAs,
};

inline constexpr size_t kNodeKindCount = static_cast<size_t>(NodeKind::kAs) + 1;

// The name of each kind, indexed by kind; "" for kOther and kPunctuation.
inline constexpr std::array<std::string_view, kNodeKindCount> kNodeKindNames = {
    "",
    "",
    kNodeEOF,
    kNodeStatements,
    kNodeString,
    kNodeNumber,
    kNodeIdentifier,
    kNodeFuncCall,
    kNodeCompAccess,
    kNodeList,
    kNodeMap,
    kNodeKVP,
    kNodePreset,
    kNodeParams,
    kNodeGuard,
    kNodeGEQ,
    kNodeLEQ,
    kNodeNEQ,
    kNodeEQ,
    kNodeGT,
    kNodeLT,
    kNodePlus,
    kNodeMinus,
    kNodeTimes,
    kNodeDiv,
    kNodeDivInt,
    kNodeModInt,
    kNodeAssign,
    kNodeAnd,
    kNodeOr,
    kNodeNot,
    kNodeLike,
    kNodeIn,
    kNodeHasPrefix,
    kNodeHasSuffix,
    kNodeNotIn,
    kNodeTrue,
    kNodeFalse,
    kNodeNull,
    kNodeImport,
    kNodeSink,
    kNodeKindMatch,
    kNodeScopeMatch,
    kNodeStateMatch,
    kNodePriority,
    kNodeSuppresses,
    kNodeFunc,
    kNodeReturn,
    kNodeIf,
    kNodeLoop,
    kNodeBreak,
    kNodeContinue,
    kNodeTry,
    kNodeExcept,
    kNodeFinally,
    kNodeAs,
};

constexpr std::string_view NodeKindName(NodeKind kind) {
  return kNodeKindNames[static_cast<size_t>(kind)];
}

// The arithmetic, comparison and logic operators: each evaluates its
// operands and computes its value from theirs alone, with no call, store or
// scope of its own.
constexpr bool IsArithmeticOrLogic(NodeKind kind) {
  switch (kind) {
    case NodeKind::kPlus:
    case NodeKind::kMinus:
    case NodeKind::kTimes:
    case NodeKind::kDiv:
    case NodeKind::kDivInt:
    case NodeKind::kModInt:
    case NodeKind::kLT:
    case NodeKind::kGT:
    case NodeKind::kLEQ:
    case NodeKind::kGEQ:
    case NodeKind::kEQ:
    case NodeKind::kNEQ:
    case NodeKind::kAnd:
    case NodeKind::kOr:
    case NodeKind::kNot:
      return true;
    default:
      return false;
  }
}

// The kind of a node name: kPunctuation for "", kOther for a name that is
// not one of the fixed names.
NodeKind NodeKindOf(std::string_view name);

}  // namespace ovra::parser

#endif  // OVRA_PARSER_NODE_KIND_H_
