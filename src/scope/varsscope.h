// Variable scopes.
//
// A scope holds the variables of one block of code and links to the scope it
// is nested in; names are looked up from the innermost scope outwards. Each
// scope has its own reader-writer lock: sink actions on worker threads share
// the global scope with the console. An operation holds the lock of the scope
// it is called on and takes an ancestor's lock only briefly while it looks at
// that ancestor, always towards the root, so no lock-order cycle can arise.
//
// Memory: a scope holds its parent and its named children strongly, so a
// scope that no parent lists (the global scope, a function run, "funcresult",
// "newfunc", a module's global scope) forms a cycle with its block children.
// Such scopes are made by NewScope/NewScopeWithParent, whose returned pointer
// owns a holder: when the last of those pointers is gone, the holder drops
// the subtree's children lists and the cycle with them. Anything that keeps a
// scope through shared_from_this() (a sink, an error's environment) keeps the
// scope and its parent chain working, only not the root's children list.
//
// Locks: most scopes never meet a second thread. A function run's scope and
// the blocks below it live on the thread that runs the function, unless a
// sink is declared in them or the scope is handed on (a sink action's run
// hangs below the scope its sink was declared in). Such scopes are marked
// shared (MarkShared, and SetParent marks the new parent's chain) before any
// other thread can reach them, and only shared scopes take their locks: a
// marked scope stays marked, and its ancestors are marked with it. Children
// made below a shared scope are shared from the start.
#ifndef OVRA_SCOPE_VARSSCOPE_H_
#define OVRA_SCOPE_VARSSCOPE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "parser/scope.h"
#include "scope/name.h"
#include "scope/path.h"
#include "scope/rw_lock.h"
#include "value/value.h"

namespace ovra::parser {
class ASTNode;
}

namespace ovra::scope {

class ReleaseList;
template <bool kExclusive>
class ScopeGuard;

// Where a read of a plain name at one place of the program found its
// variable the last time: the root of the chain, as the name's only holder
// (the way FindUnshared finds it), or a number of scopes up and a position
// in that scope's storage. A reader keeps one per place and hands it to
// ReadHinted and PeekHinted, which check it on every use and learn a new
// one when it does not hold. The check cannot be fooled: the variable at
// the position must be the name itself, and each scope passed on the way up
// must lack the name's bit (variables are never removed, so a clear bit
// proves a block scope in between does not shadow it). Several threads may
// share one hint: it is only ever a guess to be checked.
class ReadHint {
 public:
  // Scopes up and storage positions beyond these are not hinted.
  static constexpr uint32_t kMaxDepth = (1u << 10) - 1;
  static constexpr uint32_t kMaxSlot = (1u << 20) - 1;

  uint32_t load() const { return word_.load(std::memory_order_relaxed); }
  void AtRoot() { word_.store(kRoot, std::memory_order_relaxed); }
  void At(uint32_t depth, uint32_t slot) {
    word_.store(depth << 22 | slot << 2 | kUp, std::memory_order_relaxed);
  }

  // The parts of a loaded word.
  static bool IsRoot(uint32_t w) { return (w & 3) == kRoot; }
  static bool IsUp(uint32_t w) { return (w & 3) == kUp; }
  static uint32_t Depth(uint32_t w) { return w >> 22; }
  static uint32_t Slot(uint32_t w) { return (w >> 2) & kMaxSlot; }

 private:
  static constexpr uint32_t kRoot = 1;
  static constexpr uint32_t kUp = 2;
  std::atomic<uint32_t> word_{0};  // 0: nothing learnt yet
};

class varsScope final : public parser::Scope {
 public:
  explicit varsScope(std::string name) : name_(std::move(name)) {}

  parser::ScopeValue GetValue(std::string_view path) override;
  std::shared_ptr<parser::Scope> NewChild(std::string_view name) override;
  // Lists the block named `name` among the children, as NewChild does, for
  // a block that runs without a scope of its own: it holds no variables and
  // nothing in it can see a scope, so dumps show it as an empty child and
  // nothing else needs it to exist. Returns the child when one with that
  // name was made earlier (the block then runs in it, as it would after
  // NewChild); null otherwise. A later NewChild of the name makes the scope
  // in the same place of the list.
  // REQUIRES: `name` lives as long as the process (see BlockName).
  varsScope* NoteChild(const std::string& name) {
    // A function run's fresh scope: no other thread, nothing to search,
    // and the name is kept beside the list (see note_).
    if (!IsShared() && note_ == nullptr && children_.empty()) {
      note_ = &name;
      return nullptr;
    }
    return NoteListedChild(name);
  }
  // NewChild for a block's name, without a reference for the caller to
  // hold: this scope's list keeps the child as long as this scope lives
  // (children are released only when a run's scope or a root is done with).
  // The block's name is found by its address before its text.
  // REQUIRES: `name` lives as long as the process (see BlockName).
  varsScope& BlockChild(const std::string& name);
  std::shared_ptr<parser::Scope> Parent() override;
  Error SetValue(std::string_view path, Value value) override;
  std::string String() override;

  const std::string& Name() const { return name_; }

  // GetValue and SetValue of a name without "." (no path to split).
  parser::ScopeValue GetName(std::string_view name) {
    parser::ScopeValue result;
    result.found = Lookup(name, &result.value);
    return result;
  }
  Error SetName(std::string_view name, Value value);
  // The same for a name made once (the fast path of identifiers).
  parser::ScopeValue GetName(const VarName& name) {
    parser::ScopeValue result;
    result.found = Lookup(name, &result.value);
    return result;
  }
  Error SetName(const VarName& name, Value value);
  // Reads the variable `name` into `*out` and returns true, or leaves `*out`
  // as it is and returns false when no scope holds it: GetName without the
  // result record.
  bool Read(const VarName& name, Value* out) {
    // The usual case inline: a variable of this scope or of the root, where
    // no other thread reaches either.
    if (const Value* v = FindUnshared(name)) {
      // Copied in place: `*out` is most often a fresh value.
      std::destroy_at(out);
      std::construct_at(out, *v);
      return true;
    }
    return Lookup(name, out);
  }

  // The variable `name` itself, when the nearest scope holding it is this
  // one or the root of the chain, known by the name's holder record, and
  // neither this scope nor that one is shared, so that no other thread
  // reaches it; null otherwise (the caller takes the general way). The
  // pointer is valid until that scope stores a new name.
  Value* FindUnshared(const VarName& name);
  // The variable `name` of this scope's own storage, when no other thread
  // reaches this scope; null otherwise. Valid until this scope stores a
  // new name.
  Value* OwnUnshared(const VarName& name) { return IsShared() ? nullptr : FindLocal(name); }

  // Read for a place of the program that keeps `hint`: the variable is
  // looked for where the hint says first (under the holder's lock when it
  // is shared), and the hint is learnt anew when it is not there.
  [[gnu::always_inline]] bool ReadHinted(const VarName& name, ReadHint& hint, Value* out) {
    uint32_t slot = 0;
    if (varsScope* holder = HintedHolder(name, hint.load(), &slot)) [[likely]] {
      if (!holder->IsShared()) [[likely]] {
        if (Value* v = holder->AtSlot(name, slot)) [[likely]] {
          std::destroy_at(out);
          std::construct_at(out, *v);
          return true;
        }
      } else if (holder->ReadSlotLocked(name, slot, out)) {
        return true;
      }
    }
    return ReadAndLearn(name, hint, out);
  }
  // True when no scope of this chain can hold `name`: no varsScope ever
  // stored it, and the chain has no scope of another kind.
  bool NoneHolds(const VarName& name) const {
    const void* sole = nullptr;
    return name.HeldBy(&sole) == VarName::Holders::kNone &&
           root_.load(std::memory_order_acquire) != nullptr;
  }
  // The variable `name` in place, found where `hint` says and in a scope
  // that no other thread reaches; null otherwise, and then the caller reads
  // it with ReadHinted (which learns the hint). The pointer is valid until
  // that scope stores a new name.
  [[gnu::always_inline]] const Value* PeekHinted(const VarName& name, const ReadHint& hint) {
    uint32_t slot = 0;
    varsScope* holder = HintedHolder(name, hint.load(), &slot);
    if (holder == nullptr || holder->IsShared()) return nullptr;
    return holder->AtSlot(name, slot);
  }

  // GetValue and SetValue of `path.text()`, without splitting the text or
  // making its keys again. The path's first name is read as ReadHinted
  // reads it, with `hint` kept by the place of the program the path is
  // written at.
  parser::ScopeValue GetPath(const FixedPath& path, ReadHint& hint);
  Error SetPath(const FixedPath& path, ReadHint& hint, Value value);
  // GetPath into `*out`, with no result record: the value read (null when
  // the variable or the member is missing), or an error with `*out` left
  // alone. The usual member read (this.x, o.m) of a map held by a variable
  // at hand where `hint` says is one search of the map by the member's key,
  // straight into `*out`, with no copy of the map's handle.
  // REQUIRES: `*out` is null.
  [[gnu::always_inline]] Error ReadFixedPath(const FixedPath& path, ReadHint& hint, Value* out) {
    if (path.member() != nullptr && path.head() != nullptr) [[likely]] {
      const Value* in = PeekHinted(*path.head(), hint);
      if (in != nullptr && in->IsMap()) [[likely]] {
        in->AsMap()->Get(*path.member(), out);
        return nullptr;
      }
    }
    return ReadFixedPathOther(path, hint, out);
  }
  // The usual member write (this.x := v) of SetPath: `value` moved into the
  // map held by the path's variable at hand where `hint` says, and true;
  // false, with `value` left alone, when SetPath must take it. The variable
  // keeps the map alive while it stores, and letting go of the entry it
  // replaces frees values only, never storing a variable of this chain.
  [[gnu::always_inline]] bool WriteMemberAtHand(const FixedPath& path, const ReadHint& hint,
                                                Value& value) {
    if (path.member() == nullptr || path.head() == nullptr) return false;
    const Value* in = PeekHinted(*path.head(), hint);
    if (in == nullptr || !in->IsMap()) [[unlikely]]
      return false;
    in->AsMap()->Set(*path.member(), std::move(value));
    return true;
  }

  // Sets the parent link (not listed among the parent's children) and marks
  // the parent's chain shared: the caller may hand this scope to another
  // thread, which then reaches the parent's variables.
  void SetParent(std::shared_ptr<parser::Scope> parent);
  // Sets the parent link without marking the parent's chain: for a scope
  // that stays on the calling thread (a function run's), or one whose
  // parent was marked when it was handed over (a sink run's, below the
  // scope its sink was declared in).
  void SetParentUnmarked(std::shared_ptr<parser::Scope> parent);
  // Hangs a function run's scope below `caller`, as SetParentUnmarked does,
  // but without owning it: the caller outlives the run. RecycleScope takes
  // ownership of the caller for a scope that outlives its run (kept by a
  // sink, an error's environment or a block child held elsewhere).
  // REQUIRES: this scope has no parent and no children yet.
  void AttachToCaller(varsScope& caller) {
    if (!IsShared()) [[likely]] {
      parentVars_.store(&caller, std::memory_order_release);
      root_.store(caller.root_.load(std::memory_order_acquire), std::memory_order_release);
      return;
    }
    AttachToOther(caller);
  }
  void AttachToCaller(parser::Scope& caller) {
    if (typeid(caller) == typeid(varsScope) && !IsShared()) [[likely]] {
      // A frame fresh from the pool: no other thread reaches it yet, so
      // the links are set without its lock.
      auto& vs = static_cast<varsScope&>(caller);
      parentVars_.store(&vs, std::memory_order_release);
      root_.store(vs.root_.load(std::memory_order_acquire), std::memory_order_release);
      return;
    }
    AttachToOther(caller);
  }

  // Stores a variable in this scope itself, never in an ancestor. Used to
  // bind parameters and loop helpers before a parent is attached.
  void SetLocal(std::string_view name, Value value);
  void SetLocal(const VarName& name, Value value);
  // SetLocal of a name this scope does not store yet, appended without a
  // search: a parameter of a function whose parameter names are distinct.
  // REQUIRES: `name` not stored here; no other thread reaches this scope
  // (a fresh run's scope before it is attached).
  void AppendLocal(const VarName& name, Value&& value) {
    // A pooled scope keeps the room of its earlier runs.
    if (storage_.size() == storage_.capacity()) [[unlikely]] {
      AddLocal(name, std::move(value));
      return;
    }
    name.NoteHolder(this, static_cast<uint32_t>(storage_.size()));
    storage_.emplace_back(&name, std::move(value), nullptr);
    names_.store(names_.load(std::memory_order_relaxed) | name.bit(), std::memory_order_release);
  }

  // The position of `name` in this scope's own storage, or -1 when this
  // scope does not store it. Variables stay where they are while the scope
  // lives, so a caller that keeps the scope (a loop, storing its variable on
  // every pass) finds the variable once and then stores by SetAtSlot.
  int32_t LocalSlot(const VarName& name);
  // Stores `value` in the variable at `slot` when that is `name`, as SetName
  // would (a scope's own variable comes first); false, storing nothing,
  // when it is not.
  [[gnu::always_inline]] bool SetAtSlot(int32_t slot, const VarName& name, Value&& value) {
    // An unshared scope is this thread's alone: no lock to take.
    const auto i = static_cast<size_t>(slot);
    if (!shared_.load(std::memory_order_relaxed) && i < storage_.size() &&
        storage_[i].name == &name) [[likely]] {
      storage_[i].value = std::move(value);
      return true;
    }
    return SetAtSlotLocked(slot, name, std::move(value));
  }
  // False when a scope of another implementation is in this scope's chain
  // (its variables are not kept in varsScope storage).
  bool OwnChain() const { return root_.load(std::memory_order_acquire) != nullptr; }

  // Marks this scope and its ancestors as reachable by other threads, so
  // that their operations take their locks from now on. REQUIRES: no other
  // thread can reach the scope yet (call it before handing the scope over).
  void MarkShared();
  bool IsShared() const { return shared_.load(std::memory_order_relaxed); }

  // Drops the children of this scope and, recursively, of theirs, breaking
  // the parent/child cycles of a finished run.
  void ReleaseChildren();

  // A copy of this scope's own variables (ancestors excluded), sorted by name.
  std::vector<std::pair<std::string, Value>> Variables() const;

 private:
  template <bool kExclusive>
  friend class ScopeGuard;

  // One stored variable. `name` is interned, or `own` for a name that is
  // not a program name (see IsProgramName).
  struct Variable {
    Variable(const VarName* n, Value&& v, std::unique_ptr<VarName> o)
        : name(n), value(std::move(v)), own(std::move(o)) {}
    const VarName* name;
    Value value;
    std::unique_ptr<VarName> own;
  };

  // ReadFixedPath beyond a member of a map at hand: the variable read
  // under its lock or searched for, and the rest of the path walked.
  Error ReadFixedPathOther(const FixedPath& path, ReadHint& hint, Value* out);
  // SetAtSlot under the scope's lock.
  bool SetAtSlotLocked(int32_t slot, const VarName& name, Value&& value);
  // Adds a new variable. REQUIRES: mu_ held exclusively, name not stored.
  void AddLocal(std::string_view name, Value&& value);
  void AddLocal(const VarName& name, Value&& value);
  // Finds `name` in this scope's storage. REQUIRES: mu_ held.
  Value* FindLocal(std::string_view name);
  Value* FindLocal(const VarName& name);
  // Looks `name` up from this scope outwards; false when no scope holds it.
  bool Lookup(std::string_view name, Value* out);
  bool Lookup(const VarName& name, Value* out);
  // The scope that holds `name`, when only one scope ever stored it and
  // that is this scope or the root of its chain; null otherwise. The caller
  // locks the scope and finds the variable with AtHint: only then is it
  // known to sit there. Sets `*absent` when no scope ever stored the name
  // and every scope of the chain is a varsScope, so that none can hold it.
  varsScope* SoleRoot(const VarName& name, bool* absent);
  // What the first step of a lookup by name found (see ReadAtSoleRoot).
  enum class SoleRead { kFound, kAbsent, kWalk };
  // The first step of a lookup by name: where this scope or the chain's
  // root is the name's only holder, the variable is copied into `out` and
  // `found(holder, v)` is told where it sat, under the holder's lock; a name
  // that no scope of the chain can hold is absent; anything else needs the
  // walk.
  template <class Found>
  SoleRead ReadAtSoleRoot(const VarName& name, Value* out, Found&& found);
  // The variable `name` of `holder` at the position its name was stored at
  // (`name.SlotHint()`), searching when it is not there; null when `holder`
  // does not have it. REQUIRES: holder's lock held.
  static Value* AtHint(varsScope& holder, const VarName& name);
  // The scope that `hint` names for `name` seen from this scope, with the
  // position to look at in `*slot`; null when the hint names none or a scope
  // passed on the way holds the name's bit. The caller still checks the
  // variable at the position (AtSlot), under the holder's lock when shared.
  varsScope* HintedHolder(const VarName& name, uint32_t hint, uint32_t* slot);
  // The variable at `slot` of this scope's storage when it is `name`.
  // REQUIRES: mu_ held, or the scope unshared.
  Value* AtSlot(const VarName& name, uint32_t slot) {
    // Bounded by address, so that the test needs no division by the entry
    // size; the address is reckoned as a number, since forming a pointer
    // past the end (or off the null storage of an empty scope) is undefined.
    const uintptr_t at =
        reinterpret_cast<uintptr_t>(storage_.data()) + size_t{slot} * sizeof(Variable);
    if (at >= reinterpret_cast<uintptr_t>(storage_.data() + storage_.size())) [[unlikely]]
      return nullptr;
    auto* v = reinterpret_cast<Variable*>(at);
    if (v->name == &name) [[likely]]
      return &v->value;
    return nullptr;
  }
  // Copies the variable at `slot` into `*out` under this scope's lock when
  // it is `name`; false otherwise.
  bool ReadSlotLocked(const VarName& name, uint32_t slot, Value* out);
  // The position in storage_ of the variable `v` points to.
  // REQUIRES: `v` points into storage_.
  size_t SlotOf(const Value* v) const {
    size_t i = 0;
    while (&storage_[i].value != v) ++i;
    return i;
  }
  // ReadHinted's general way: Lookup, learning where the variable was found.
  [[gnu::noinline]] bool ReadAndLearn(const VarName& name, ReadHint& hint, Value* out);
  // Reads `name` from the scope of another kind that is the parent of
  // `last`, the end of this chain's varsScopes; false when it has none.
  [[gnu::noinline]] static bool ReadForeign(const varsScope& last, std::string_view name,
                                            Value* out);
  // Lookup, SetName and SetLocal for either kind of key.
  template <typename Key>
  bool LookupKey(Key name, Value* out);
  template <typename Key>
  Error SetKey(Key name, Value&& value);
  template <typename Key>
  void SetLocalKey(Key name, Value&& value);
  // Moves `value` into the variable `name` of the nearest scope of the
  // chain that has it, this one included; false (and `value` untouched)
  // when none has it. REQUIRES: mu_ held (when shared).
  template <typename Key>
  bool AssignKey(Key name, Value& value);
  // Sets parent_, parentVars_, foreignParent_ and the roots of the subtree.
  void LinkParent(std::shared_ptr<parser::Scope> parent);
  // Sets root_ of this scope's subtree to `root`. REQUIRES: mu_ held.
  void SetSubtreeRoot(varsScope* root);
  // AttachToCaller for a caller of another kind, or a shared scope.
  void AttachToOther(parser::Scope& caller);
  // Owns the caller that AttachToCaller only pointed to.
  void HoldCaller();
  // Gives this scope the name `name`; `lasting` when the text lives as long
  // as the process and never changes, so that its address alone tells the
  // next time that the name is already in place.
  void Rename(const std::string& name, bool lasting) {
    if (lasting && nameFrom_ == &name) return;
    if (name_ != name) name_.assign(name);
    nameFrom_ = lasting ? &name : nullptr;
  }
  // Empties a finished run's scope for its next run.
  // REQUIRES: nothing else refers to it (no scope below it either, since a
  // child scope refers to its parent), and it is not shared.
  [[gnu::always_inline]] void ResetUnreferenced() {
    storage_.clear();
    paramsOf_ = 0;
    ResetLinks();
    names_.store(0, std::memory_order_relaxed);
  }
  // ResetUnreferenced for a scope whose storage starts with the parameters
  // of the run shape paramsOf_: they stay in place, holding null, and
  // everything after them goes.
  [[gnu::always_inline]] void ResetKeepingParameters() {
    auto* first = storage_.data();
    auto* end = first + paramCount_;
    if (end != first + storage_.size()) [[unlikely]] {
      // The run stored more than its parameters: their bits go too.
      storage_.erase(storage_.begin() + paramCount_, storage_.end());
      names_.store(paramBits_, std::memory_order_relaxed);
    }
    for (auto* v = first; v != end; ++v) {
      std::destroy_at(&v->value);
      std::construct_at(&v->value);
    }
    if (!children_.empty()) [[unlikely]]
      children_.clear();
    note_ = nullptr;
    // The links stay as the run left them: nothing reaches the scope until
    // the next run of the shape attaches it to its caller (ForgetParameters
    // resets them for any other run). A foreign caller is let go of.
    if (parent_) [[unlikely]] {
      parent_.reset();
      foreignParent_.store(false, std::memory_order_relaxed);
      parentVars_.store(nullptr, std::memory_order_relaxed);
      root_.store(this, std::memory_order_relaxed);
    }
  }
  // Drops kept parameters (see ResetKeepingParameters) for a run of
  // another shape. REQUIRES: as ResetUnreferenced, and the scope is reset.
  [[gnu::cold]] void ForgetParameters() {
    storage_.clear();
    paramsOf_ = 0;
    names_.store(0, std::memory_order_relaxed);
    parentVars_.store(nullptr, std::memory_order_relaxed);
    root_.store(this, std::memory_order_relaxed);
  }
  // The part of the resets above that does not touch the variables.
  [[gnu::always_inline]] void ResetLinks() {
    // Names of blocks alone: nothing to release.
    if (!children_.empty()) [[unlikely]]
      children_.clear();
    note_ = nullptr;
    parentVars_.store(nullptr, std::memory_order_relaxed);
    root_.store(this, std::memory_order_relaxed);
    if (parent_) [[unlikely]] {
      // Hung below a foreign caller (see AttachToCaller).
      parent_.reset();
      foreignParent_.store(false, std::memory_order_relaxed);
    }
  }
  // The block of this scope with `inner` as its inner text.
  std::string Block(const std::string& inner) const;
  // The blocks of the subtree below this scope.
  std::string Subtree() const;
  // The entry of the child named `name`, or null. The noted first name
  // (note_) moves into the list first, since the caller may list another
  // child next. REQUIRES: mu_ held exclusively.
  struct Child;
  Child* FindChild(std::string_view name);
  // NoteChild when the list may hold the name already.
  varsScope* NoteListedChild(const std::string& name);
  // Makes the child scope named `name` for `entry` (null: appended to the
  // list), listed under `listed`. REQUIRES: mu_ held.
  varsScope& MakeChild(std::string_view name, Child* entry, const std::string* listed);
  // True when a child is a scope, not a block's name alone. REQUIRES: mu_
  // held, or the scope unshared.
  bool HasChildScopes() const;
  std::shared_ptr<parser::Scope> ParentLocked() const;

  friend std::shared_ptr<varsScope> AcquireScope(std::string_view name);
  friend class Frame;
  friend void RecycleScope(std::shared_ptr<varsScope> scope);
  // Puts `scope` into this thread's pool when nothing else refers to it.
  // REQUIRES: its children are released.
  static void Recycle(std::shared_ptr<varsScope>&& scope);
  // ReleaseChildren, handing the released scopes to Recycle when asked.
  void ReleaseSubtree(bool recycle);
  // Moves the children of `s` to `out`, leaving its list empty.
  static void TakeChildren(varsScope& s, ReleaseList& out);
  // Empties the children list of `s`: children without children of their
  // own go to Recycle (when `recycle`) or are dropped at once, the others to
  // `pending`, made when first needed.
  static void ReleaseChildrenOf(varsScope& s, bool recycle, std::optional<ReleaseList>& pending);

  // Changed only while the scope sits unreferenced in a pool.
  std::string name_;
  // The lasting text name_ was last copied from (see Rename), or null.
  const std::string* nameFrom_ = nullptr;
  mutable RWLock mu_;
  // Null with parentVars_ set while a function run borrows its caller (see
  // AttachToCaller).
  std::shared_ptr<parser::Scope> parent_;  // GUARDED_BY(mu_)
  // parent_ as a varsScope (null for a foreign implementation, which sets
  // foreignParent_), readable without the lock: a lookup walking the chain
  // needs neither a type test nor a lock for scopes it only passes.
  std::atomic<varsScope*> parentVars_{nullptr};
  std::atomic<bool> foreignParent_{false};
  // The root of the chain through varsScope parents (this scope itself
  // without parent); null when a foreign scope is in the chain.
  std::atomic<varsScope*> root_{this};
  // Other threads may reach this scope (see the top of this file).
  std::atomic<bool> shared_{false};
  // One bit per stored name (NameBit). Variables are never removed, so a
  // clear bit proves the name is not here and the lookup skips this scope
  // without locking it; deep call chains pass many scopes per lookup.
  std::atomic<uint64_t> names_{0};
  // A child in creation order: a scope, or only the name of a block that
  // ran without one (see NoteChild). `name` points to the scope's own name
  // or to a name made by BlockName, and holds the scope's name.
  struct Child {
    const std::string* name;
    std::shared_ptr<varsScope> scope;
  };
  std::vector<Child> children_;  // GUARDED_BY(mu_)
  // The first child, when it is a block's name alone noted while the list
  // was empty and no other thread reached the scope: kept here instead of
  // in the list, so that the usual run (one block that needs no scope)
  // makes no list entry. It comes before every entry of the list, and
  // moves into the list before anything else is listed (FindChild).
  const std::string* note_ = nullptr;  // GUARDED_BY(mu_)
  // Scopes hold few variables (parameters, loop variables), so a flat list
  // beats hashing on the hot path of a lookup walking the chain.
  std::vector<Variable> storage_;  // GUARDED_BY(mu_)
  // Not 0 while the scope sits in a frame (see Frame) with the parameters
  // of the run shape it names kept at the start of storage_, so that the next
  // run of that shape at the same depth stores their values in place: the
  // shape, how many there are and the bits of their names. Changed only by
  // the thread whose frame holds the scope, while no other thread reaches
  // it.
  uint64_t paramsOf_ = 0;
  uint32_t paramCount_ = 0;
  uint64_t paramBits_ = 0;
};

// Inline: the first steps of every read and store of a plain name.
[[gnu::always_inline]] inline Value* varsScope::FindLocal(const VarName& name) {
  for (auto& entry : storage_) {
    if (entry.name == &name) return &entry.value;
  }
  return nullptr;
}

[[gnu::always_inline]] inline varsScope* varsScope::SoleRoot(const VarName& name, bool* absent) {
  // Only one scope ever stored the name: if that is this scope or the root
  // of the chain, no scope in between has it (the loop variable in its
  // loop's scope, a function's name in the global scope read from a deep
  // recursion). Scopes of another kind keep their own names, so the hint
  // says nothing when one is in the chain (root_ is null then).
  const void* sole = nullptr;
  switch (name.HeldBy(&sole)) {
    case VarName::Holders::kNone:
      *absent = root_.load(std::memory_order_acquire) != nullptr;
      return nullptr;
    case VarName::Holders::kOne: {
      if (sole == this) return this;
      varsScope* root = root_.load(std::memory_order_acquire);
      return sole == root ? root : nullptr;
    }
    case VarName::Holders::kMany:
      break;
  }
  return nullptr;
}

[[gnu::always_inline]] inline Value* varsScope::AtHint(varsScope& holder, const VarName& name) {
  const uint32_t slot = name.SlotHint();
  if (slot < holder.storage_.size() && holder.storage_[slot].name == &name) {
    return &holder.storage_[slot].value;
  }
  return holder.FindLocal(name);
}

[[gnu::always_inline]] inline varsScope* varsScope::HintedHolder(const VarName& name, uint32_t hint,
                                                                 uint32_t* slot) {
  if (ReadHint::IsUp(hint)) [[likely]] {
    varsScope* s = this;
    const uint64_t bit = name.bit();
    for (uint32_t d = ReadHint::Depth(hint); d > 0; --d) {
      if (s->names_.load(std::memory_order_acquire) & bit) return nullptr;
      s = s->parentVars_.load(std::memory_order_acquire);
      if (s == nullptr) return nullptr;
    }
    *slot = ReadHint::Slot(hint);
    return s;
  }
  if (!ReadHint::IsRoot(hint)) return nullptr;
  bool absent = false;
  varsScope* holder = SoleRoot(name, &absent);
  *slot = name.SlotHint();
  return holder;
}

inline Value* varsScope::FindUnshared(const VarName& name) {
  if (IsShared()) return nullptr;
  bool absent = false;
  varsScope* holder = SoleRoot(name, &absent);
  if (holder == nullptr || holder->IsShared()) return nullptr;
  return AtHint(*holder, name);
}

// A scope named `name` without parent, variables or children: one this
// thread released earlier (see RecycleScope), or a new one. Function runs and
// blocks make and drop a scope each time, and taking them from a pool spares
// the allocations of the scope, its variable list and its children list.
std::shared_ptr<varsScope> AcquireScope(std::string_view name);
// Releases the children of `scope` and returns it and them to this thread's
// pool, each one only when nothing else refers to it any more (a sink, an
// error's environment or a child still alive keeps a scope out of the pool).
void RecycleScope(std::shared_ptr<varsScope> scope);

// The scope of one function run, taken from this thread's stack of frames
// and given back when the Frame goes. Runs on a thread nest, so frames are
// handed out and given back in stack order: the frame at each depth is kept
// in place between runs, and the usual run (nothing kept its scope, no
// block below it had a scope of its own) takes and gives back its scope
// without reference counting, list operations or a search.
//
// A function that runs again and again at the same depth (a recursion, a
// loop calling it) finds its parameters where its last run there left them:
// their names stay in the scope between runs, holding null, and the run
// stores its arguments in place (see KeepParameters). Its function value
// stays held there too (see Hold), so the call takes no reference on it.
//
// A scope that is kept beyond its run (by a sink declared in the body, a
// function value, an error that carries it, a block scope still referred
// to) leaves the stack with whoever keeps it, holding its caller, and the
// depth gets another scope on its next run. Deeper runs than the stack
// holds take their scopes from the pool of AcquireScope.
//
// Not copied or moved; destroyed in the reverse order of construction on
// the thread that made it.
class Frame {
 public:
  // A scope named `name` without parent or children. `lasting`: the text
  // lives as long as the process and never changes (BlockName makes such
  // texts), so the scope's name is checked by its address. `params`, when
  // not 0, names the run shape of a caller that binds its parameters by
  // KeepParameters' rules (a number that no other shape of the process
  // has): the scope then holds those parameters already (HasParameters)
  // when the last run at this depth was of that shape, and no variables
  // otherwise.
  [[gnu::always_inline]] Frame(const std::string& name, bool lasting, uint64_t params = 0) {
    // The usual run: the scope at this depth is in place, under its name.
    Stack* st = stack_;
    if (st != nullptr && st->depth < kDepth) [[likely]] {
      std::shared_ptr<varsScope>& slot = st->slots[st->depth];
      varsScope* s = slot.get();
      // The parameters of the same shape come with the same name.
      const bool same = s != nullptr && params != 0 && s->paramsOf_ == params;
      if (same || (s != nullptr && lasting && s->nameFrom_ == &name)) [[likely]] {
        if (!same && s->paramsOf_ != 0) [[unlikely]]
          s->ForgetParameters();
        index_ = st->depth++;
        slot_ = &slot;
        scope_ = s;
        return;
      }
    }
    Take(name, lasting, params);
  }
  [[gnu::always_inline]] ~Frame() {
    // Only the slot refers to the scope, so nothing below it is a scope
    // either (a child refers to its parent), and no other thread reaches
    // it: it stays in place for the next run at this depth. Runs end in
    // the reverse order of their start, so this frame is the top one.
    if (slot_ != nullptr && !scope_->IsShared() && slot_->use_count() == 1) [[likely]] {
      if (--stack_->depth == 0 && stack_->heldTop != 0) [[unlikely]]
        ReleaseHeld();
      if (scope_->paramsOf_ != 0) [[likely]] {
        scope_->ResetKeepingParameters();
      } else {
        scope_->ResetUnreferenced();
      }
      return;
    }
    GiveBack();
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  varsScope& operator*() const { return *scope_; }
  varsScope* operator->() const { return scope_; }

  // True when the scope holds the parameters of the shape given to the
  // constructor, in order and null, left by the last run of that shape at
  // this depth; the run stores their values with Parameter(i).
  bool HasParameters() const { return scope_->paramsOf_ != 0; }
  // The value of parameter `i`. REQUIRES: HasParameters(), `i` below their
  // count.
  Value& Parameter(size_t i) const { return scope_->storage_[i].value; }
  // Marks the variables stored so far as the parameters of `params`, so
  // that the next run of that shape at this depth finds them in place.
  // REQUIRES: the frame was made with `params`, HasParameters() false, and
  // the run stored nothing but those parameters, each name once and in the
  // same order on every run of the shape, and no other thread reaches the
  // scope yet.
  void KeepParameters(uint64_t params) {
    scope_->paramsOf_ = params;
    scope_->paramCount_ = static_cast<uint32_t>(scope_->storage_.size());
    scope_->paramBits_ = scope_->names_.load(std::memory_order_relaxed);
  }

  // Holds `callee`, the function this run belongs to, for the rest of the
  // run in this frame's place of the stack, where the last run at this
  // depth may have left it already; true then. The place lets go of it
  // when another function runs at this depth or the thread's outermost
  // run ends. False, holding nothing, for the outermost run and for runs
  // deeper than the stack: the caller holds the function itself.
  [[gnu::always_inline]] bool Hold(const ObjectPtr& callee) {
    if (index_ == 0) return false;
    if (stack_->held[index_].get() != callee.get()) [[unlikely]]
      HoldNew(index_, callee);
    return true;
  }

  // How many frames the stack keeps per thread.
  static constexpr size_t kDepth = 256;

 private:
  // This thread's frames: slots[i] is the scope of the run at depth i, or
  // null when that depth's last scope was kept by somebody; held[i] the
  // function of the last run at depth i that Hold was asked for (never at
  // depth 0), empty from heldTop on.
  struct Stack {
    ~Stack();
    size_t depth = 0;
    size_t heldTop = 0;
    std::shared_ptr<varsScope> slots[kDepth];
    ObjectPtr held[kDepth];
  };
  // The constructor and destructor beyond the usual run.
  void Take(const std::string& name, bool lasting, uint64_t params);
  void GiveBack();
  // Hold's change of the function held at depth `d`.
  [[gnu::noinline]] void HoldNew(size_t d, const ObjectPtr& callee);
  // Lets go of every function held, once the outermost run is over (no
  // run holds its function there any more).
  [[gnu::noinline]] void ReleaseHeld();
  // This thread's stack, made by the first Take; null again once it is
  // destroyed at thread exit (runs after that take pooled scopes).
  static inline thread_local Stack* stack_ = nullptr;

  varsScope* scope_;
  // The stack's slot holding scope_, or null when own_ holds it.
  std::shared_ptr<varsScope>* slot_ = nullptr;
  // The depth of slot_ in the stack; 0 also when own_ holds the scope.
  size_t index_ = 0;
  std::shared_ptr<varsScope> own_;
};

// A new root scope; its subtree is released when the returned pointer and
// its copies are gone (see above).
std::shared_ptr<varsScope> NewScope(std::string name);
// A new scope with a parent link; it is not added to the parent's children.
std::shared_ptr<varsScope> NewScopeWithParent(std::string name,
                                              std::shared_ptr<parser::Scope> parent);
// Sets the parent of a varsScope; false when `scope` is some other kind.
bool SetParentOfScope(parser::Scope& scope, std::shared_ptr<parser::Scope> parent);
// The name made once for `text` when it is a plain program name: not
// empty, no ".", not a name of the rest of a call chain; null otherwise
// (such texts are read and written as paths).
const VarName* PlainName(std::string_view text);
// GetValue and SetValue of a plain name on any scope: by the name object on
// a varsScope, by its text on other kinds.
inline parser::ScopeValue GetName(parser::Scope& scope, const VarName& name) {
  if (typeid(scope) == typeid(varsScope)) return static_cast<varsScope&>(scope).GetName(name);
  return scope.GetValue(name.text());
}
inline Error SetName(parser::Scope& scope, const VarName& name, Value value) {
  if (typeid(scope) == typeid(varsScope)) {
    return static_cast<varsScope&>(scope).SetName(name, std::move(value));
  }
  return scope.SetValue(name.text(), std::move(value));
}
// Marks a varsScope and its ancestors as reachable by other threads (see
// varsScope::MarkShared); nothing for other kinds.
void MarkShared(parser::Scope& scope);
// A new map of the scope's own variables (text keys); empty for other kinds.
Value ToObject(const parser::Scope& scope);
// "block: <node name> (Line:<line> Pos:<pos>)".
std::string NameFromASTNode(const parser::ASTNode& node);
// The text `name`, kept for the life of the process and the same object for
// the same text: a block's name, which may be listed in a scope that
// outlives the syntax tree of the block (NoteChild), or the name of a
// function run's scope, which a Frame knows by its address.
const std::string& BlockName(std::string_view name);
// The scope a block named `name` runs in below `parent`: its own child
// scope (BlockChild), or, with `scopeless`, `parent` itself with the name
// listed (NoteChild) unless a scope of that name was made before. A child of
// another kind of scope is made by NewChild and held by `keep`; the first
// form is for a parent known to be a varsScope.
// REQUIRES: `name` lives as long as the process (see BlockName).
inline varsScope& EnterBlock(varsScope& parent, const std::string& name, bool scopeless) {
  if (!scopeless) return parent.BlockChild(name);
  varsScope* made = parent.NoteChild(name);
  return made != nullptr ? *made : parent;
}
inline parser::Scope& EnterBlock(parser::Scope& parent, const std::string& name, bool scopeless,
                                 std::shared_ptr<parser::Scope>& keep) {
  // varsScope is final: the exact type test is the whole test.
  if (typeid(parent) == typeid(varsScope)) {
    return EnterBlock(static_cast<varsScope&>(parent), name, scopeless);
  }
  keep = parent.NewChild(name);
  return *keep;
}

// The value's JSON form as shown in dumps.
std::string EvalToString(const Value& v);

}  // namespace ovra::scope

#endif  // OVRA_SCOPE_VARSSCOPE_H_
