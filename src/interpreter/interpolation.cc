#include "interpreter/interpolation.h"

#include "interpreter/base_runtime.h"
#include "interpreter/depth_guard.h"
#include "interpreter/out_of_memory.h"
#include "interpreter/provider.h"
#include "parser/parser.h"
#include "scope/varsscope.h"
#include "value/format.h"

namespace ovra::interpreter {

bool GetInfix(std::string_view text, std::string_view start, std::string_view end,
              std::string_view* code) {
  size_t s = text.find(start);
  if (s == std::string_view::npos) return false;
  // The end marker is looked for after the start marker, so a stray "}}"
  // before the first "{{" does not hide a complete expression behind it.
  size_t e = text.find(end, s + start.size());
  if (e == std::string_view::npos) return false;
  *code = text.substr(s + start.size(), e - s - start.size());
  return true;
}

namespace {

using Entry = InterpolationCache::Entry;
using Piece = InterpolationCache::Piece;
using Plan = InterpolationCache::Plan;

// Parses and validates one embedded expression.
std::unique_ptr<Entry> ParseEntry(OVRARuntimeProvider& erp, const std::string& code) {
  auto entry = std::make_unique<Entry>();
  parser::ParseResult parsed =
      parser::ParseWithRuntime(Format("String interpolation: %v", code), code, &erp);
  if (parsed.error) {
    entry->error = parsed.error;
  } else if (Error err = ValidateNode(*parsed.node)) {
    entry->error = err;
  } else {
    entry->root = parsed.node;
  }
  return entry;
}

// Publishes `*fresh` in `slot` unless another thread was first; returns the
// one that stays. Takes ownership of `fresh`.
template <typename T>
const T* Publish(std::atomic<const T*>& slot, std::unique_ptr<T> fresh) {
  const T* expected = nullptr;
  if (slot.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel,
                                   std::memory_order_acquire)) {
    return fresh.release();
  }
  return expected;  // `fresh` goes: the other thread's is just as good
}

}  // namespace

InterpolationCache::Plan::Plan(const std::string& from) : text(from), source(&from) {
  std::string_view rest = text;
  for (;;) {
    const size_t s = rest.find("{{");
    if (s == std::string_view::npos) break;
    const size_t e = rest.find("}}", s + 2);
    if (e == std::string_view::npos) break;
    auto piece = std::make_unique<Piece>();
    piece->before = rest.substr(0, s);
    piece->code = rest.substr(s + 2, e - s - 2);
    piece->restSize = rest.size() - s;
    pieces.push_back(std::move(piece));
    rest.remove_prefix(e + 2);
  }
  tail = rest;
}

std::shared_ptr<const Entry> InterpolationCache::Get(OVRARuntimeProvider& erp,
                                                     const std::string& code) {
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(code);
    if (it != entries_.end()) return it->second;
  }
  // Parsed outside the lock: the code may itself hold string literals whose
  // interpolation runs while this one is evaluated.
  std::shared_ptr<const Entry> entry = ParseEntry(erp, code);
  std::lock_guard lock(mu_);
  if (entries_.size() >= kMaxEntries) entries_.clear();
  auto [it, inserted] = entries_.emplace(code, entry);
  return it->second;  // a tree another thread stored meanwhile is just as good
}

const Entry& InterpolationCache::PieceEntry(OVRARuntimeProvider& erp, const Piece& piece) {
  if (const Entry* e = piece.entry.load(std::memory_order_acquire)) return *e;
  return *Publish(piece.entry, ParseEntry(erp, piece.code));
}

const std::string& InterpolationCache::BlockNameFor(const std::string& scopeName) {
  const std::string* name = blockName_.load(std::memory_order_acquire);
  if (name == nullptr) {
    // BlockName gives every caller the same object: a race stores it twice.
    name = &scope::BlockName(scopeName);
    blockName_.store(name, std::memory_order_release);
  }
  return *name;
}

const Plan* InterpolationCache::PlanFor(const std::string& text) {
  const Plan* plan = plan_.load(std::memory_order_acquire);
  if (plan == nullptr) plan = Publish(plan_, std::make_unique<Plan>(text));
  if (plan->source == &text) return plan;
  return plan->text == text ? plan : nullptr;
}

namespace {

// The child scope the embedded expressions of one interpolation run in,
// entered on first need and then kept: below a varsScope as a block's scope,
// found by its name's address and held by the parent's list of children;
// below another kind of scope through NewChild.
class ChildScope {
 public:
  // REQUIRES: `name` lives as long as the process (see scope::BlockName).
  ChildScope(parser::Scope& parent, const std::string& name) : parent_(parent), name_(name) {}
  parser::Scope& Get() {
    if (scope_ == nullptr) scope_ = &scope::EnterBlock(parent_, name_, false, keep_);
    return *scope_;
  }

 private:
  parser::Scope& parent_;
  const std::string& name_;
  parser::Scope* scope_ = nullptr;
  std::shared_ptr<parser::Scope> keep_;  // a child the parent does not keep
};

// Appends the replacement text for one embedded expression to `out`: the
// default text form of its value, or "#" and the error's text. `getEntry`
// gives the parsed expression.
template <typename GetEntry>
void AppendEmbedded(OVRARuntimeProvider& erp, const parser::ASTNode& node, ChildScope& child,
                    const parser::InstanceState& is, GetEntry&& getEntry, std::string* out) {
  DepthGuard guard;
  if (!guard.ok()) {
    out->push_back('#');
    out->append(ErrorText(erp.NewRuntimeError(
        util::ErrRuntimeError, "Maximum nesting of string interpolation reached", nullptr)));
    return;
  }
  // An embedded expression that runs out of memory (while it is parsed,
  // evaluated or written as text) stands in the text as its error, as any
  // other failure does.
  const size_t mark = out->size();
  Error err = CatchOutOfMemory(erp.Name, &node, [&]() -> Error {
    const Entry& entry = getEntry();
    if (entry.error) return entry.error;
    parser::Scope& scope = child.Get();
    parser::InstanceState fresh = is.Fresh();
    Result r = EvalNode(*entry.root, scope, fresh);
    if (r.error) return r.error;
    r.value.AppendString(out);
    return nullptr;
  });
  if (err) {
    out->resize(mark);
    out->push_back('#');
    out->append(ErrorText(err));
  }
}

// Interpolates `ret` by searching it from the start for every embedded
// expression, `steps` replacements having been made already.
std::string InterpolateFrom(OVRARuntimeProvider& erp, const parser::ASTNode& node, std::string ret,
                            int steps, ChildScope& child, const parser::InstanceState& is,
                            InterpolationCache& cache) {
  std::string_view code;
  for (; GetInfix(ret, "{{", "}}", &code); ++steps) {
    // The first "{{" starts the expression, so "{{code}}" first occurs there.
    const size_t at = static_cast<size_t>(code.data() - ret.data()) - 2;
    std::string codeText(code);
    std::string replacement;
    const bool stop = steps >= kMaxInterpolationSteps || ret.size() > kMaxInterpolatedSize;
    if (stop) {
      replacement = Format(
          "#%v", ErrorText(erp.NewRuntimeError(
                     util::ErrInvalidState,
                     Format("String interpolation stopped after %d replacements", steps), &node)));
    } else {
      AppendEmbedded(
          erp, node, child, is,
          [&, held = std::shared_ptr<const Entry>()]() mutable -> const Entry& {
            held = cache.Get(erp, codeText);
            return *held;
          },
          &replacement);
    }
    ret.replace(at, codeText.size() + 4, replacement);
    if (stop) break;
  }
  return ret;
}

// Whether the replacement at out[mark...] leaves the search for the next
// embedded expression where the plan expects it: it holds no "{". (The text
// before it never ends in "{": its first "{{" would have started earlier.)
bool Inert(const std::string& out, size_t mark) { return out.find('{', mark) == std::string::npos; }

}  // namespace

std::string Interpolate(OVRARuntimeProvider& erp, const parser::ASTNode& node,
                        const std::string& scopeName, const std::string& text, parser::Scope& vs,
                        const parser::InstanceState& is, InterpolationCache& cache) {
  ChildScope child(vs, cache.BlockNameFor(scopeName));
  const Plan* plan = cache.PlanFor(text);
  if (plan == nullptr) return InterpolateFrom(erp, node, text, 0, child, is, cache);
  std::string out;
  const size_t size = plan->text.size();
  for (size_t i = 0; i < plan->pieces.size(); ++i) {
    const Piece& p = *plan->pieces[i];
    out.append(p.before);
    const int steps = static_cast<int>(i);
    if (steps >= kMaxInterpolationSteps || out.size() + p.restSize > kMaxInterpolatedSize) {
      // The full search stops here with the same error.
      out.append(plan->text, size - p.restSize);
      return InterpolateFrom(erp, node, std::move(out), steps, child, is, cache);
    }
    const size_t mark = out.size();
    AppendEmbedded(
        erp, node, child, is, [&]() -> const Entry& { return cache.PieceEntry(erp, p); }, &out);
    if (!Inert(out, mark)) {
      out.append(plan->text, size - p.restSize + p.code.size() + 4);
      return InterpolateFrom(erp, node, std::move(out), steps + 1, child, is, cache);
    }
  }
  out.append(plan->tail);
  return out;
}

}  // namespace ovra::interpreter
