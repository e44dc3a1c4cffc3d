#include "scope/name.h"

#include <array>
#include <mutex>
#include <unordered_map>

namespace ovra::scope {

namespace {

uint64_t HashText(std::string_view text) {
  uint64_t h = 1469598103934665603ull;
  for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

}  // namespace

uint64_t NameBit(std::string_view text) { return uint64_t{1} << (HashText(text) >> 58); }

VarName::VarName(std::string_view text) : text_(text), bit_(NameBit(text)) {}

std::unique_ptr<VarName> VarName::Private(std::string_view text) {
  return std::unique_ptr<VarName>(new VarName(text));
}

void VarName::NoteNewHolder(const void* scope, uint32_t slot) const {
  const auto self = reinterpret_cast<uintptr_t>(scope);
  uintptr_t w = holders_.load(std::memory_order_relaxed);
  for (;;) {
    if (w == kMany) return;
    // The same address again is the same scope storing the name anew after
    // it was emptied for reuse, or a new scope where a gone one was: either
    // way it is still the only live holder.
    const uintptr_t next = (w == 0 || w == self) ? self : kMany;
    if (next == self) slot_.store(slot, std::memory_order_relaxed);
    if (w == next) return;
    if (holders_.compare_exchange_weak(w, next, std::memory_order_acq_rel,
                                       std::memory_order_relaxed)) {
      return;
    }
  }
}

bool IsProgramName(std::string_view text) { return text.find('>') == std::string_view::npos; }

namespace {

struct NameTable {
  std::mutex mu;
  std::unordered_map<std::string_view, const VarName*> names;  // GUARDED_BY(mu); keys in the names
};

NameTable& Table() {
  // Never destroyed: worker threads may still look names up while the
  // process exits.
  static NameTable* table = new NameTable;
  return *table;
}

}  // namespace

const VarName* Intern(std::string_view text) {
  // Stores of new variables by text ask for the same few names again and
  // again ("this" and "super" in every method run, "event" in every sink
  // run): a small cache of this thread's recent answers spares them the
  // table's lock. Names are never freed, so a cached one stays valid.
  thread_local std::array<const VarName*, 64> recent{};
  const VarName*& slot = recent[HashText(text) & 63];
  if (slot != nullptr && slot->text() == text) return slot;
  NameTable& t = Table();
  std::lock_guard lock(t.mu);
  auto it = t.names.find(text);
  if (it == t.names.end()) {
    const VarName* n = new VarName(text);
    it = t.names.emplace(n->text(), n).first;
  }
  slot = it->second;
  return slot;
}

}  // namespace ovra::scope
