// Variable names made once.
//
// A name written in the program is turned into a `VarName` once, when its
// component is validated; scopes store `VarName` pointers, so finding a
// variable compares pointers instead of texts, and the name's bit in a
// scope's name mask is computed once instead of on every lookup. Names live
// for the rest of the process: they come from program text, which bounds
// their number (see IsProgramName for the texts that are never made one).
//
// Each name also tracks the scopes that store it. Variables are never
// removed from a live scope, so "only one scope has ever stored this name"
// is a fact that later stores can end but nothing else can: while it holds,
// a lookup from a scope whose root is that one scope finds the variable there
// without walking the scopes in between (a recursion passes one scope per
// level on its way to the function's name in the global scope).
#ifndef OVRA_SCOPE_NAME_H_
#define OVRA_SCOPE_NAME_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ovra::scope {

class VarName {
 public:
  VarName(const VarName&) = delete;
  VarName& operator=(const VarName&) = delete;

  const std::string& text() const { return text_; }
  // The name's bit in a scope's name mask (NameBit of the text).
  uint64_t bit() const { return bit_; }

  // The only scope that has stored this name, or null when none has, or
  // several have. `holder` is compared, never followed: it may be gone.
  const void* SoleHolder() const {
    uintptr_t w = holders_.load(std::memory_order_acquire);
    return w == kMany ? nullptr : reinterpret_cast<const void*>(w);
  }
  // Which scopes have stored this name: none yet, exactly one (`*sole`, as
  // SoleHolder), or several.
  enum class Holders { kNone, kOne, kMany };
  Holders HeldBy(const void** sole) const {
    const uintptr_t w = holders_.load(std::memory_order_acquire);
    if (w == 0) return Holders::kNone;
    if (w == kMany) return Holders::kMany;
    *sole = reinterpret_cast<const void*>(w);
    return Holders::kOne;
  }
  // The position at which the sole holder stored the name (a hint: check it).
  uint32_t SlotHint() const { return slot_.load(std::memory_order_relaxed); }
  // Records that `scope` stores this name at position `slot` of its storage.
  // Safe from any thread.
  void NoteHolder(const void* scope, uint32_t slot) const {
    // Once several scopes have stored it, nothing more is recorded: a
    // function's parameters and locals get there with the second call.
    if (holders_.load(std::memory_order_relaxed) == kMany) return;
    NoteNewHolder(scope, slot);
  }

  // A name known only to the scope that stores it (see IsProgramName).
  static std::unique_ptr<VarName> Private(std::string_view text);

 private:
  friend const VarName* Intern(std::string_view text);
  explicit VarName(std::string_view text);

  // Scopes are aligned, so 1 is never one of their addresses.
  static constexpr uintptr_t kMany = 1;

  void NoteNewHolder(const void* scope, uint32_t slot) const;

  const std::string text_;
  const uint64_t bit_;
  // 0: no holder yet; kMany: several; otherwise the holder's address.
  mutable std::atomic<uintptr_t> holders_{0};
  mutable std::atomic<uint32_t> slot_{0};
};

// The bit of `text` in a scope's name mask: one of 64, chosen by a hash.
uint64_t NameBit(std::string_view text);

// The one VarName for `text`, made on first use. Safe from any thread.
// REQUIRES: IsProgramName(text).
const VarName* Intern(std::string_view text);

// False for texts that no program can write as a name: the names made for
// the rest of a call chain (a>b, which may include index values such as
// a>7 and so is not bounded by the program text). Such names are kept by
// their scope alone and found by text.
bool IsProgramName(std::string_view text);

}  // namespace ovra::scope

#endif  // OVRA_SCOPE_NAME_H_
