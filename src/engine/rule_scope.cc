/*
 * Stores allow and deny flags in a tree with one node per step of a dotted path. A query walks
 * down from the root and the deepest flag it meets decides; with no flag at all the answer is no.
 */
#include "engine/rule_scope.h"

#include "value/text.h"

namespace ovra::engine {

void RuleScope::Add(std::string_view scopePath, bool allow) {
  Node* node = &root_;
  // The empty path addresses the root, whose flag is the default for all paths.
  if (!scopePath.empty()) {
    ForEachDotPart(scopePath, [&node](std::string_view step) {
      auto it = node->children.find(step);
      if (it == node->children.end()) {
        // Nodes created on the way carry no flag of their own, so they leave the inherited answer
        // alone.
        it = node->children.emplace(std::string(step), std::make_unique<Node>()).first;
      }
      node = it->second.get();
      return true;
    });
  }
  node->allow = allow;
}

void RuleScope::AddAll(const std::map<std::string, bool>& allows) {
  for (const auto& [path, allow] : allows) Add(path, allow);
}

// With "" allowed, "a" denied and "a.b" allowed, "a.c" is denied through "a", while "a.b.x" is
// allowed through "a.b".
bool RuleScope::IsAllowed(std::string_view scopePath) const {
  bool allowed = root_.allow.value_or(false);
  const Node* node = &root_;
  ForEachDotPart(scopePath, [&](std::string_view step) {
    auto it = node->children.find(step);
    if (it == node->children.end()) return false;
    node = it->second.get();
    if (node->allow.has_value()) allowed = *node->allow;
    return true;
  });
  return allowed;
}

bool RuleScope::IsAllowedAll(const std::vector<std::string>& scopePaths) const {
  for (const std::string& path : scopePaths) {
    if (!IsAllowed(path)) return false;
  }
  return true;
}

std::shared_ptr<RuleScope> NewRuleScope(const std::map<std::string, bool>& allows) {
  auto scope = std::make_shared<RuleScope>();
  scope->AddAll(allows);
  return scope;
}

RuleScopePtr AllowAllScope() {
  // Never freed; handed out without a reference count (an aliasing pointer
  // with no owner), so that the many cascades using it do not all bump one
  // shared counter from every thread.
  static const RuleScope* const kAllowAll = [] {
    auto* scope = new RuleScope();
    scope->Add("", true);
    return scope;
  }();
  return RuleScopePtr(std::shared_ptr<void>(), kAllowAll);
}

}  // namespace ovra::engine
