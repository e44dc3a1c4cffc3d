/*
 * Files rules in a tree that consumes one kind component per level, and walks that tree to find
 * the rules for an event. Adding passes the unconsumed rest of the pattern down, creating nodes on
 * the way, while matching passes down the number of components consumed. A leaf answers only when
 * that number equals the length of the event's kind, so patterns fit whole kinds and not prefixes.
 * Matches travel as pointers into the leaves' own vectors, and `Match` turns them into counted
 * references. Changes go through `AddRule`; the walks are const and keep their working state in
 * locals and the caller's output.
 */
#include "engine/rule_index.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/state_regex.h"
#include "engine/util.h"
#include "value/format.h"

namespace ovra::engine {

namespace rule_index_internal {

namespace {

// Node ids only appear in dumps; one process-wide counter starting at 1.
std::atomic<uint64_t> ruleindexidcounter{1};

// Relaxed order is enough, since the ids need only be distinct and order no other memory access.
uint64_t newRuleIndexID() { return ruleindexidcounter.fetch_add(1, std::memory_order_relaxed); }

using KindLevel = std::span<const std::string>;

// Where a walk puts the rules it found, and whether a state leaf took part
// (then the result depends on the event's state, not on its kind alone).
struct MatchOut {
  std::vector<const RulePtr*>* rules;
  bool byState = false;
  void push_back(const RulePtr* rule) { rules->push_back(rule); }
};

// One bit per rule in a `uint64_t` mask; raising this needs a wider mask type in the leaf and in
// its key matchers.
constexpr size_t kStateLeafBits = 64;

}  // namespace

// A node of the trie.
class RuleSubIndex {
 public:
  virtual ~RuleSubIndex() = default;
  virtual const char* Type() const = 0;
  // `kindMatchLevel` is the part of the pattern not yet consumed: the node's own component comes
  // first for an inner node, and nothing is left for a leaf.
  virtual void addRuleAtLevel(const RulePtr& rule, KindLevel kindMatchLevel) = 0;
  // `level` counts the components already consumed, so it is also the index of the component an
  // inner node has to look at.
  virtual bool isTriggeringAtLevel(const Event& event, size_t level) const = 0;
  // Appends the matching rules to `out`, as pointers to the node's own
  // references.
  virtual void matchAtLevel(const Event& event, size_t level, MatchOut* out) const = 0;
  virtual void stringIndent(const std::string& indent, std::string* out) const = 0;
  // False for a state leaf that has no bit left.
  virtual bool HasRoom() const { return true; }
};

namespace {

// Node types are compared by the address of these arrays, not by their text. Pass these constants
// around, because a literal with equal text may have another address and would not be recognised.
constexpr char kTypeKind[] = "RuleIndexKind";
constexpr char kTypeState[] = "RuleIndexState";
constexpr char kTypeAll[] = "RuleIndexAll";

// A leaf of rules without state conditions.
class RuleIndexAll final : public RuleSubIndex {
 public:
  const char* Type() const override { return kTypeAll; }
  void addRuleAtLevel(const RulePtr& rule, KindLevel) override { rules_.push_back(rule); }
  bool isTriggeringAtLevel(const Event& event, size_t level) const override {
    // With pattern "a.b" the leaf is reached at level 2, so kind "a.b" fits while "a.b.c", of
    // length 3, does not.
    return level == event.Kind().size();
  }
  void matchAtLevel(const Event& event, size_t level, MatchOut* out) const override {
    if (level != event.Kind().size()) return;
    for (const RulePtr& rule : rules_) out->push_back(&rule);
  }
  void stringIndent(const std::string& indent, std::string* out) const override {
    out->append(Format("%v%v (%v)\n", indent, kTypeAll, id_));
    for (const RulePtr& rule : rules_) out->append(Format("%v%v\n", indent + "  ", rule->String()));
  }

 private:
  uint64_t id_ = newRuleIndexID();
  RuleSlice rules_;
};

bool IsContainer(const Value& v) { return v.IsList() || v.IsMap(); }
bool IsNaN(const Value& v) { return v.IsNumber() && std::isnan(v.AsNumber()); }

// The conditions of one state key within a state leaf; bit i stands for the
// leaf's rule i.
class RuleMatcherKey {
 public:
  // Records the condition of one rule. Null and expression conditions both count as accepting any
  // value in the mask step; expressions are then tested one by one at the end of `match`. Equal
  // plain values share one hash entry whose mask collects their rules, so a single lookup settles
  // them all.
  void Add(uint64_t bit, const Value& condition) {
    bits_ |= bit;
    if (condition.IsNull()) {
      bitsAny_ |= bit;
    } else if (const StateRegex* re = condition.As<StateRegex>()) {
      bitsAny_ |= bit;
      // The plain pointer stays valid only because `keep_` holds the condition it points into.
      bitsRegexes_.emplace_back(bit, re);
      keep_.push_back(condition);
    } else if (IsContainer(condition)) {
      // Lists and maps compare by content; they cannot be hash keys because
      // their content may change.
      bitsContainers_.emplace_back(condition, bit);
    } else if (!IsNaN(condition)) {
      bitsValue_[condition] |= bit;
    } else {
      // NaN equals nothing: the rule can never pass this key. It stays an
      // exact-value rule without an entry, so it drops out on every value.
    }
  }

  // The candidates in `m` that survive the state value `v`.
  uint64_t match(uint64_t m, const Value& v) const {
    // `r` collects the rules to drop, at first every rule wanting an exact value. `bitsAny_` is a
    // subset of `bits_`, so XOR acts as a difference. Take bits_ 0b111 and bitsAny_ 0b001: r
    // starts as 0b110. If the value equals rule 1's condition, exact is 0b010 and r becomes 0b011
    // ^ 0b111 = 0b100. Candidates 0b1111 then shrink to 0b1011; rule 3 stays because it has no
    // condition on this key.
    uint64_t r = bits_ ^ bitsAny_;
    // A null state value equals no exact condition, so only the any-value rules and the
    // expressions are left.
    if (!v.IsNull()) {
      uint64_t exact = 0;
      bool found = false;
      if (IsContainer(v)) {
        for (const auto& [cond, mask] : bitsContainers_) {
          // Equal containers are stored as separate entries, so the scan goes on after a hit and
          // joins the masks.
          if (cond.Equals(v)) {
            exact |= mask;
            found = true;
          }
        }
      } else if (!IsNaN(v) && !bitsValue_.empty()) {
        // A NaN state value skips the lookup and drops every exact-value rule, the counterpart of
        // leaving NaN conditions out in `Add`.
        auto it = bitsValue_.find(v);
        if (it != bitsValue_.end()) {
          exact = it->second;
          found = true;
        }
      }
      if (found) r = (exact | bitsAny_) ^ bits_;
    }
    m &= ~r;
    if (!bitsRegexes_.empty()) {
      std::string text;
      bool haveText = false;
      for (const auto& [bit, re] : bitsRegexes_) {
        // Rules already dropped are skipped, and the text form is built at most once, only when a
        // surviving rule needs it.
        if ((m & bit) == 0) continue;
        if (!haveText) {
          text = v.String();
          haveText = true;
        }
        if (!re->Search(text)) m &= ~bit;
      }
    }
    return m;
  }

  uint64_t bits() const { return bits_; }

  std::string String() const {
    std::string out = Format("%08X *:%08X", bits_, bitsAny_);
    out.append(" [");
    // The hash map has no fixed order, so entries are sorted by their text to keep the dump
    // repeatable.
    std::vector<std::pair<std::string, uint64_t>> values;
    for (const auto& [v, mask] : bitsValue_) values.emplace_back(v.String(), mask);
    for (const auto& [v, mask] : bitsContainers_) values.emplace_back(v.String(), mask);
    std::stable_sort(values.begin(), values.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [text, mask] : values) out.append(Format("%v:%08X ", text, mask));
    out.append("] [");
    auto regexes = bitsRegexes_;
    std::sort(regexes.begin(), regexes.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [bit, re] : regexes) out.append(Format("%08X:%v ", bit, re->Source()));
    out.append("]");
    return out;
  }

 private:
  struct ValueHash {
    size_t operator()(const Value& v) const { return v.Hash(); }
  };
  struct ValueEq {
    bool operator()(const Value& a, const Value& b) const { return a.Equals(b); }
  };
  // Rules with a condition on this key. If the event's state lacks the key, the leaf drops exactly
  // these.
  uint64_t bits_ = 0;
  // The subset of `bits_` that no exact comparison may drop.
  uint64_t bitsAny_ = 0;
  std::unordered_map<Value, uint64_t, ValueHash, ValueEq> bitsValue_;
  std::vector<std::pair<Value, uint64_t>> bitsContainers_;
  // Regular-expression conditions by their rule's bit, in the order added
  // (ascending bits).
  std::vector<std::pair<uint64_t, const StateRegex*>> bitsRegexes_;
  std::vector<Value> keep_;  // keeps the expressions alive
};

// A leaf of state-conditioned rules.
class RuleIndexState final : public RuleSubIndex {
 public:
  const char* Type() const override { return kTypeState; }

  void addRuleAtLevel(const RulePtr& rule, KindLevel kindMatchLevel) override {
    // The parent picks a leaf only for the last component, so a rest here means the tree was built
    // wrongly.
    if (!kindMatchLevel.empty()) {
      std::vector<std::string> rest(kindMatchLevel.begin(), kindMatchLevel.end());
      throw InternalError("RuleIndexState must be a leaf - level is:" + ListText(rest));
    }
    // The parent asks `HasRoom` first, so this guards the invariant; a shift by 64 below would be
    // undefined.
    if (rules_.size() >= kStateLeafBits) {
      throw InternalError("RuleIndexState has no bit left for rule " + rule->Name);
    }
    // A rule's bit is its position in `rules_`: the third rule gets 1 << 2 = 0b100. Reordering or
    // erasing entries would break the masks stored in the matchers.
    uint64_t bit = uint64_t{1} << rules_.size();
    rules_.push_back(rule);
    if (!rule->StateMatch) return;
    // A rule with an empty condition map enters no matcher, so no key can drop it and it passes
    // for every state.
    for (const auto& [key, value] : *rule->StateMatch) {
      auto it = keyMap_.find(key);
      if (it == keyMap_.end()) it = keyMap_.emplace(key, KeyEntry{Value::Text(key), {}}).first;
      it->second.matcher.Add(bit, value);
    }
  }

  bool isTriggeringAtLevel(const Event& event, size_t level) const override {
    return level == event.Kind().size();
  }

  void matchAtLevel(const Event& event, size_t level, MatchOut* out) const override {
    if (level != event.Kind().size() || rules_.empty()) return;
    // Set before any condition is tested: even if no rule passes now, another event of the same
    // kind may pass.
    out->byState = true;
    // Starts with every rule as a candidate: three rules give (1 << 3) - 1 = 0b111. A full leaf is
    // handled apart because shifting a 64-bit value by 64 is undefined.
    uint64_t m =
        rules_.size() >= kStateLeafBits ? ~uint64_t{0} : (uint64_t{1} << rules_.size()) - 1;
    const MapPtr& state = event.State();
    for (const auto& [key, entry] : keyMap_) {
      const RuleMatcherKey& matcher = entry.matcher;
      Value v;
      // A missing key and a key holding null differ: the first drops every rule that names the
      // key, the second still passes rules with a null condition.
      if (state && state->Get(entry.key, &v)) {
        m = matcher.match(m, v);
      } else {
        m &= ~matcher.bits();
      }
      if (m == 0) return;
    }
    // Bits are read in ascending order, which gives the order in which the leaf received its
    // rules.
    for (size_t i = 0; i < rules_.size(); ++i) {
      if (m & (uint64_t{1} << i)) out->push_back(&rules_[i]);
    }
  }

  void stringIndent(const std::string& indent, std::string* out) const override {
    out->append(Format("%v%v (%v) ", indent, kTypeState, id_));
    out->push_back('[');
    for (const RulePtr& rule : rules_) {
      out->append(rule->Name);
      out->push_back(' ');
    }
    out->append("]\n");
    for (const auto& [key, entry] : keyMap_) {
      out->append(Format("%v%v - %v\n", indent + "  ", key, entry.matcher.String()));
    }
  }

  bool HasRoom() const override { return rules_.size() < kStateLeafBits; }

 private:
  uint64_t id_ = newRuleIndexID();
  RuleSlice rules_;
  struct KeyEntry {
    Value key;  // the key as a text value, made once so lookups do not allocate
    RuleMatcherKey matcher;
  };
  std::map<std::string, KeyEntry> keyMap_;
};

// Declared ahead because inner nodes create their children through it, while its body needs the
// complete inner node type.
std::unique_ptr<RuleSubIndex> NewNode(const char* type);

}  // namespace

// An inner node of the trie; the root is one too.
class RuleIndexKind final : public RuleSubIndex {
 public:
  using NodeList = std::vector<std::unique_ptr<RuleSubIndex>>;

  uint64_t id() const { return id_; }
  const char* Type() const override { return kTypeKind; }

  // Checks the whole rule before filing any of it, so a refusal at the last pattern leaves the
  // tree unchanged.
  Error AddRule(const RulePtr& rule) {
    if (rule->KindMatch.empty()) {
      return NewError(Format("Cannot add rule without a kind match: %v", rule->Name));
    }
    if (!rule->ScopeMatch) {
      return NewError(Format("Cannot add rule without a scope match: %v", rule->Name));
    }
    std::vector<std::vector<std::string>> patterns;
    for (const std::string& pattern : rule->KindMatch) {
      patterns.push_back(SplitDots(pattern));
      if (patterns.back().size() > kMaxKindDepth) {
        return NewError(Format("Cannot add rule %v: kind pattern %q has more than %v components",
                               rule->Name, pattern, kMaxKindDepth));
      }
    }
    // Each pattern is filed by itself. A rule with "a.b" and "a.*" ends up in two leaves and is
    // found twice for kind "a.b".
    for (const auto& components : patterns) {
      addRuleAtLevel(rule, components);
      ++count_;
    }
    return nullptr;
  }

  // Files the rule below this node; the rest must not be empty, as `front` is read. For "a.b" with
  // state conditions, the root sees two components and uses an inner node under "a"; that node
  // sees one and uses a state leaf under "b". An inner child is chosen only when more than one
  // component is left, so the recursion keeps the precondition.
  void addRuleAtLevel(const RulePtr& rule, KindLevel kindMatchLevel) override {
    const char* type = kindMatchLevel.size() > 1 ? kTypeKind
                       : rule->StateMatch        ? kTypeState
                                                 : kTypeAll;
    const std::string& first = kindMatchLevel.front();
    NodeList& candidates = first == "*" ? kindAllMatch_ : kindSingleMatch_[first];
    RuleSubIndex* node = nullptr;
    // Inner nodes and plain leaves keep the default `HasRoom`, so a branch needs just one of each;
    // only state leaves can multiply. Taking the first with room fills them in order.
    for (const auto& candidate : candidates) {
      if (candidate->Type() == type && candidate->HasRoom()) {
        node = candidate.get();
        break;
      }
    }
    if (node == nullptr) {
      candidates.push_back(NewNode(type));
      node = candidates.back().get();
    }
    node->addRuleAtLevel(rule, kindMatchLevel.subspan(1));
  }

  bool isTriggeringAtLevel(const Event& event, size_t level) const override {
    const auto& kind = event.Kind();
    // The kind ended before the pattern did: kind "a" does not trigger a rule for "a.b".
    if (level >= kind.size()) return false;
    for (const auto& node : kindAllMatch_) {
      if (node->isTriggeringAtLevel(event, level + 1)) return true;
    }
    auto it = kindSingleMatch_.find(kind[level]);
    if (it == kindSingleMatch_.end()) return false;
    for (const auto& node : it->second) {
      if (node->isTriggeringAtLevel(event, level + 1)) return true;
    }
    return false;
  }

  // Visits every fitting branch, "*" before the exact component at each level. For kind "a.b" the
  // rules under "*.b" come first, then "a.*", then "a.b". The result is therefore not ordered by
  // priority.
  void matchAtLevel(const Event& event, size_t level, MatchOut* out) const override {
    const auto& kind = event.Kind();
    if (level >= kind.size()) return;
    for (const auto& node : kindAllMatch_) node->matchAtLevel(event, level + 1, out);
    auto it = kindSingleMatch_.find(kind[level]);
    if (it == kindSingleMatch_.end()) return;
    for (const auto& node : it->second) node->matchAtLevel(event, level + 1, out);
  }

  void stringIndent(const std::string& indent, std::string* out) const override {
    // Each branch prints its own heading, so one node with several branches shows the same id
    // several times.
    auto group = [&](const std::string& name, const NodeList& nodes) {
      if (nodes.empty()) return;
      out->append(indent);
      out->append(name);
      out->append(Format(" - %v (%v)\n", kTypeKind, id_));
      for (const auto& node : nodes) node->stringIndent(indent + "  ", out);
    };
    group("*", kindAllMatch_);
    // Keys are sorted through pointers, giving a repeatable dump without copying the texts.
    std::vector<const std::string*> keys;
    for (const auto& [key, nodes] : kindSingleMatch_) keys.push_back(&key);
    std::sort(keys.begin(), keys.end(), [](auto a, auto b) { return *a < *b; });
    for (const std::string* key : keys) group(*key, kindSingleMatch_.at(*key));
  }

 private:
  uint64_t id_ = newRuleIndexID();
  NodeList kindAllMatch_;
  std::unordered_map<std::string, NodeList> kindSingleMatch_;
  int64_t count_ = 0;
};

namespace {

// Compares addresses, so `type` must be one of the constants above; anything else yields a plain
// leaf.
std::unique_ptr<RuleSubIndex> NewNode(const char* type) {
  if (type == kTypeKind) return std::make_unique<RuleIndexKind>();
  if (type == kTypeState) return std::make_unique<RuleIndexState>();
  return std::make_unique<RuleIndexAll>();
}

}  // namespace

}  // namespace rule_index_internal

// Constructor and destructor are defined here because the header only declares the root's type,
// and `unique_ptr` needs it complete to destroy it.
RuleIndex::RuleIndex() : root_(std::make_unique<rule_index_internal::RuleIndexKind>()) {}
RuleIndex::~RuleIndex() = default;

Error RuleIndex::AddRule(RulePtr rule) {
  if (rules_.contains(rule->Name)) {
    return NewError(Format("Cannot add rule %v twice", rule->Name));
  }
  // The tree goes first because it can refuse the rule; the name is recorded only after it has
  // accepted.
  OVRA_RETURN_IF_ERROR(root_->AddRule(rule));
  // `std::move` is only a cast here, and the leaves hold references of their own, so `rule->Name`
  // stays readable while the entry is built.
  rules_.emplace(rule->Name, std::move(rule));
  return nullptr;
}

bool RuleIndex::IsTriggering(const Event& event) const {
  return root_->isTriggeringAtLevel(event, 0);
}

// The copied references keep the rules alive for the caller, independently of the index.
RuleSlice RuleIndex::Match(const Event& event) const {
  std::vector<const RulePtr*> found;
  MatchRules(event, &found);
  RuleSlice out;
  out.reserve(found.size());
  for (const RulePtr* rule : found) out.push_back(*rule);
  return out;
}

bool RuleIndex::MatchRules(const Event& event, std::vector<const RulePtr*>* out) const {
  // Old contents are dropped, so a caller can reuse one vector for many events.
  out->clear();
  rule_index_internal::MatchOut walk{out};
  root_->matchAtLevel(event, 0, &walk);
  // A kind that reaches no state leaf gives true even with no match: the empty result then holds
  // for that kind too.
  return !walk.byState;
}

std::string RuleIndex::String() const {
  std::string out;
  root_->stringIndent("", &out);
  return out;
}

std::unique_ptr<RuleIndex> NewRuleIndex() { return std::make_unique<RuleIndex>(); }

}  // namespace ovra::engine
