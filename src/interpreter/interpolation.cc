#include "interpreter/interpolation.h"

#include "interpreter/base_runtime.h"
#include "interpreter/depth_guard.h"
#include "interpreter/out_of_memory.h"
#include "interpreter/provider.h"
#include "parser/parser.h"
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

std::shared_ptr<const InterpolationCache::Entry> InterpolationCache::Get(OVRARuntimeProvider& erp,
                                                                         const std::string& code) {
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(code);
    if (it != entries_.end()) return it->second;
  }
  // Parsed outside the lock: the code may itself hold string literals whose
  // interpolation runs while this one is evaluated.
  auto entry = std::make_shared<Entry>();
  parser::ParseResult parsed =
      parser::ParseWithRuntime(Format("String interpolation: %v", code), code, &erp);
  if (parsed.error) {
    entry->error = parsed.error;
  } else if (Error err = ValidateNode(*parsed.node)) {
    entry->error = err;
  } else {
    entry->root = parsed.node;
  }
  std::lock_guard lock(mu_);
  if (entries_.size() >= kMaxEntries) entries_.clear();
  auto [it, inserted] = entries_.emplace(code, entry);
  return it->second;  // a tree another thread stored meanwhile is just as good
}

namespace {

// The replacement text for one embedded expression.
std::string EvalEmbedded(OVRARuntimeProvider& erp, const parser::ASTNode& node,
                         const std::string& code, const std::string& scopeName, parser::Scope& vs,
                         const parser::InstanceState& is, InterpolationCache& cache) {
  DepthGuard guard;
  if (!guard.ok()) {
    return Format("#%v", ErrorText(erp.NewRuntimeError(
                             util::ErrRuntimeError,
                             "Maximum nesting of string interpolation reached", nullptr)));
  }
  // An embedded expression that runs out of memory (while it is parsed,
  // evaluated or written as text) stands in the text as its error, as any
  // other failure does.
  std::string text;
  Error err = CatchOutOfMemory(erp.Name, &node, [&]() -> Error {
    std::shared_ptr<const InterpolationCache::Entry> entry = cache.Get(erp, code);
    if (entry->error) return entry->error;
    std::shared_ptr<parser::Scope> child = vs.NewChild(scopeName);
    parser::InstanceState fresh = is.Fresh();
    Result r = EvalNode(*entry->root, *child, fresh);
    if (r.error) return r.error;
    text = r.value.String();
    return nullptr;
  });
  if (err) return Format("#%v", ErrorText(err));
  return text;
}

}  // namespace

std::string Interpolate(OVRARuntimeProvider& erp, const parser::ASTNode& node,
                        const std::string& scopeName, const std::string& text, parser::Scope& vs,
                        const parser::InstanceState& is, InterpolationCache& cache) {
  std::string ret = text;
  std::string_view code;
  for (int steps = 0; GetInfix(ret, "{{", "}}", &code); ++steps) {
    std::string codeText(code);
    std::string replacement;
    const bool stop = steps >= kMaxInterpolationSteps || ret.size() > kMaxInterpolatedSize;
    if (stop) {
      replacement = Format(
          "#%v", ErrorText(erp.NewRuntimeError(
                     util::ErrInvalidState,
                     Format("String interpolation stopped after %d replacements", steps), &node)));
    } else {
      replacement = EvalEmbedded(erp, node, codeText, scopeName, vs, is, cache);
    }
    std::string marker = Format("{{%v}}", codeText);
    size_t at = ret.find(marker);
    if (at == std::string::npos) break;  // cannot happen: the marker was just found
    ret.replace(at, marker.size(), replacement);
    if (stop) break;
  }
  return ret;
}

}  // namespace ovra::interpreter
