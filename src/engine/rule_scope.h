// Rule scopes: which rules an event cascade may run.
//
// A scope is a tree of path steps; any node may carry an allow flag. A dotted
// scope path is allowed by the flag of the deepest node on it that carries
// one, so a flag covers everything below it until a deeper flag overrides it.
// A path on which no node carries a flag (the root included) is refused.
//
// A scope is built before its cascade starts and only read afterwards, by any
// number of worker threads; the building operations (`Add`, `AddAll`) are not
// safe to run concurrently with reads.
#ifndef OVRA_ENGINE_RULE_SCOPE_H_
#define OVRA_ENGINE_RULE_SCOPE_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovra::engine {

class RuleScope {
 public:
  RuleScope() = default;
  RuleScope(const RuleScope&) = delete;
  RuleScope& operator=(const RuleScope&) = delete;

  // Sets the allow flag of the node for `scopePath` ("" is the root),
  // creating missing nodes; an earlier flag on that node is overwritten.
  void Add(std::string_view scopePath, bool allow);

  // Applies `Add` to every entry.
  void AddAll(const std::map<std::string, bool>& allows);

  bool IsAllowed(std::string_view scopePath) const;

  // True when every path is allowed (tested in order, stopping at the first
  // refusal); true for an empty list.
  bool IsAllowedAll(const std::vector<std::string>& scopePaths) const;

 private:
  struct Node {
    std::map<std::string, std::unique_ptr<Node>, std::less<>> children;
    std::optional<bool> allow;
  };
  Node root_;
};

using RuleScopePtr = std::shared_ptr<const RuleScope>;

// A scope filled with `AddAll(allows)`.
std::shared_ptr<RuleScope> NewRuleScope(const std::map<std::string, bool>& allows);

// The scope that allows every path (the empty path allowed). One shared
// instance; it is never changed.
RuleScopePtr AllowAllScope();

}  // namespace ovra::engine

#endif  // OVRA_ENGINE_RULE_SCOPE_H_
