/*
 * Turns a node name back into its kind by binary search over a table sorted at compile time.
 */
#include "parser/node_kind.h"

#include <algorithm>
#include <utility>

namespace ovra::parser {

namespace {

using NamedKind = std::pair<std::string_view, NodeKind>;

// The fixed names in byte order, for a binary search.
constexpr auto kSortedNames = [] {
  // Kinds 0 and 1 share the empty name, so they are left out and "EOF" fills slot 0 before
  // sorting.
  std::array<NamedKind, kNodeKindCount - 2> sorted{};
  for (size_t i = 2; i < kNodeKindCount; i++) {
    sorted[i - 2] = {kNodeKindNames[i], static_cast<NodeKind>(i)};
  }
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}();

}  // namespace

NodeKind NodeKindOf(std::string_view name) {
  if (name.empty()) return NodeKind::kPunctuation;
  auto it = std::lower_bound(kSortedNames.begin(), kSortedNames.end(), name,
                             [](const NamedKind& e, std::string_view n) { return e.first < n; });
  // The search stops at the first name not below the argument: "lis" lands on "list", hence the
  // equality test.
  if (it == kSortedNames.end() || it->first != name) return NodeKind::kOther;
  return it->second;
}

}  // namespace ovra::parser
