/*
 * Checks events at trace points against registered patterns and writes a report for those that
 * fit. MonitorEvent fills the pattern list and raises the atomic flag that the inline record
 * tests; only then does recordSlow take the lock, match kind and state, and write. The same lock
 * guards the list and the output pointer.
 */
#include "engine/debug.h"

#include <re2/re2.h>

#include <iostream>

#include "value/format.h"

namespace ovra::engine {

namespace {

bool Search(std::string_view pattern, std::string_view text) {
  re2::RE2 re(re2::StringPiece(pattern.data(), pattern.size()), re2::RE2::Quiet);
  // An invalid pattern counts as no match; Quiet keeps RE2 from logging it.
  return re.ok() && re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

// Every key of the template must be in the state; a non-null template value
// must equal the state value or, read as an expression, match its text.
bool stateMatch(const Map& tmpl, const MapPtr& state) {
  for (const auto& [key, v] : tmpl.Snapshot()) {
    Value s;
    // A null state fits only a template without keys.
    if (!state || !state->Get(key, &s)) return false;
    if (v.IsNull()) continue;
    if (s.Equals(v)) continue;
    if (!Search(v.String(), s.String())) return false;
  }
  return true;
}

}  // namespace

EventTrace::EventTrace() : out_(&std::cout) {}
EventTrace::~EventTrace() = default;

void EventTrace::MonitorEvent(std::string kind, MapPtr state) {
  pool::MutexLock l(lock_);
  // Compiled before kind is moved into the Pattern. An invalid expression is dropped, which leaves
  // the exact comparison in recordSlow.
  auto re = std::make_unique<re2::RE2>(kind, re2::RE2::Quiet);
  if (!re->ok()) re.reset();
  patterns_.push_back(Pattern{std::move(kind), std::move(re), std::move(state)});
  active_.store(true, std::memory_order_release);
}

void EventTrace::Reset() {
  pool::MutexLock l(lock_);
  patterns_.clear();
  active_.store(false, std::memory_order_release);
}

void EventTrace::SetOutput(std::ostream* out) {
  pool::MutexLock l(lock_);
  out_ = out;
}

void EventTrace::recordSlow(const Event& which, std::string_view where,
                            std::initializer_list<std::string_view> what) {
  pool::MutexLock l(lock_);
  // Reset may have run between the flag check in record and taking the lock.
  if (patterns_.empty()) return;
  std::string k = which.KindString();
  std::string report;
  for (const Pattern& p : patterns_) {
    // The search is unanchored: "core" also fits the kind "core.main".
    bool fits = (p.re && re2::RE2::PartialMatch(k, *p.re)) || p.kind == k;
    if (!fits) continue;
    if (p.state && !stateMatch(*p.state, which.State())) continue;
    report.append(Format("%v %v\n", p.kind, where));
    // Items are texts, whose compact text form is the text itself.
    for (std::string_view item : what) report.append(Format("    %v\n", item));
    report.append(Format("    %v\n", which.String()));
  }
  if (!report.empty()) {
    out_->write(report.data(), static_cast<std::streamsize>(report.size()));
    out_->flush();
  }
}

}  // namespace ovra::engine
