#include "scope/varsscope.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <type_traits>
#include <typeinfo>
#include <unordered_set>

#include "common/stringutil/convert.h"
#include "parser/ast.h"
#include "scope/path.h"
#include "value/format.h"

namespace ovra::scope {

namespace {

// Type names shown in dumps.
std::string DumpTypeName(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return "<nil>";
    case Value::Kind::kBool:
      return "bool";
    case Value::Kind::kNumber:
      return "float64";
    case Value::Kind::kInteger:
      return "int";
    case Value::Kind::kText:
      return "string";
    case Value::Kind::kList:
      return "list";
    case Value::Kind::kMap:
      return "map";
    case Value::Kind::kObject:
      return v.AsObject()->TypeName();
  }
  return "unknown";
}

// Scopes are nearly always varsScopes: an exact type test first spares the
// hierarchy search that a call's scope setup would otherwise pay.
[[gnu::always_inline]] inline varsScope* AsVars(parser::Scope* s) {
  if (s != nullptr && typeid(*s) == typeid(varsScope)) return static_cast<varsScope*>(s);
  return dynamic_cast<varsScope*>(s);
}

}  // namespace

// The lock of a scope, taken only when the scope is shared (see the header),
// shared or exclusive.
template <bool kExclusive>
class ScopeGuard {
 public:
  // `held`: the caller holds this lock already, so it is not taken again.
  [[gnu::always_inline]] explicit ScopeGuard(const varsScope& s, bool held = false)
      : mu_(!held && s.shared_.load(std::memory_order_relaxed) ? &s.mu_ : nullptr) {
    if (mu_ == nullptr) return;
    if constexpr (kExclusive) {
      mu_->lock();
    } else {
      mu_->lock_shared();
    }
  }
  [[gnu::always_inline]] ~ScopeGuard() {
    if (mu_ == nullptr) return;
    if constexpr (kExclusive) {
      mu_->unlock();
    } else {
      mu_->unlock_shared();
    }
  }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

 private:
  RWLock* const mu_;
};

Value* varsScope::FindLocal(std::string_view name) {
  for (auto& entry : storage_) {
    const std::string& t = entry.name->text();
    if (t.size() == name.size() && t == name) return &entry.value;
  }
  return nullptr;
}

void varsScope::AddLocal(std::string_view name, Value&& value) {
  if (IsProgramName(name)) {
    AddLocal(*Intern(name), std::move(value));
    return;
  }
  if (storage_.capacity() == 0) storage_.reserve(4);
  std::unique_ptr<VarName> own = VarName::Private(name);
  const VarName* n = own.get();
  storage_.emplace_back(n, std::move(value), std::move(own));
  names_.store(names_.load(std::memory_order_relaxed) | n->bit(), std::memory_order_release);
}

void varsScope::AddLocal(const VarName& name, Value&& value) {
  // A function's scope gets "this", "super" and its parameters one by one:
  // room for a few at once spares the vector's first regrowths.
  if (storage_.capacity() == 0) storage_.reserve(4);
  name.NoteHolder(this, static_cast<uint32_t>(storage_.size()));
  storage_.emplace_back(&name, std::move(value), nullptr);
  names_.store(names_.load(std::memory_order_relaxed) | name.bit(), std::memory_order_release);
}

namespace {

// `*out = v`, as a copy made in place: a read copies into a fresh value, so
// the checks of an assignment between two held values are not needed.
[[gnu::always_inline]] inline void CopyInto(Value* out, const Value& v) {
  std::destroy_at(out);
  std::construct_at(out, v);
}

// The two kinds of key a lookup takes: a name made once, or a text.
uint64_t KeyBit(const VarName& n) { return n.bit(); }
uint64_t KeyBit(std::string_view t) { return NameBit(t); }
std::string_view KeyText(const VarName& n) { return n.text(); }
std::string_view KeyText(std::string_view t) { return t; }

}  // namespace

bool varsScope::ReadForeign(const varsScope& last, std::string_view name, Value* out) {
  std::shared_ptr<parser::Scope> foreign = last.ParentLocked();
  if (!foreign) return false;
  parser::ScopeValue r = foreign->GetValue(name);
  if (r.error || !r.found) return false;
  *out = std::move(r.value);
  return true;
}

template <typename Key>
bool varsScope::LookupKey(Key name, Value* out) {
  // Ancestors stay alive while we walk: each holds its own parent, and this
  // scope is kept alive by the caller.
  const uint64_t bit = KeyBit(name);
  for (varsScope* vs = this;;) {
    if (vs->names_.load(std::memory_order_acquire) & bit) {
      ScopeGuard<false> lock(*vs);
      if (const Value* v = vs->FindLocal(name)) {
        CopyInto(out, *v);
        return true;
      }
    }
    varsScope* up = vs->parentVars_.load(std::memory_order_acquire);
    if (up != nullptr) {
      vs = up;
      continue;
    }
    // The end of the varsScope chain: a root, or a scope whose parent is of
    // another kind (parentVars_ is null then), which is asked by text.
    if (!vs->foreignParent_.load(std::memory_order_acquire)) return false;
    return ReadForeign(*vs, KeyText(name), out);
  }
}

template <class Found>
[[gnu::always_inline]] inline varsScope::SoleRead varsScope::ReadAtSoleRoot(const VarName& name,
                                                                            Value* out,
                                                                            Found&& found) {
  bool absent = false;
  if (varsScope* holder = SoleRoot(name, &absent)) {
    ScopeGuard<false> lock(*holder);
    if (const Value* v = AtHint(*holder, name)) {
      CopyInto(out, *v);
      found(*holder, v);
      return SoleRead::kFound;
    }
  } else if (absent) {
    return SoleRead::kAbsent;
  }
  return SoleRead::kWalk;
}

bool varsScope::Lookup(const VarName& name, Value* out) {
  switch (ReadAtSoleRoot(name, out, [](varsScope&, const Value*) {})) {
    case SoleRead::kFound:
      return true;
    case SoleRead::kAbsent:
      return false;
    case SoleRead::kWalk:
      break;
  }
  return LookupKey<const VarName&>(name, out);
}
bool varsScope::ReadSlotLocked(const VarName& name, uint32_t slot, Value* out) {
  ScopeGuard<false> lock(*this);
  if (const Value* v = AtSlot(name, slot)) {
    CopyInto(out, *v);
    return true;
  }
  return false;
}

bool varsScope::ReadAndLearn(const VarName& name, ReadHint& hint, Value* out) {
  // As Lookup, noting where the variable sits: at the chain's root as the
  // name's only holder, or so many scopes up at such a position.
  const SoleRead first = ReadAtSoleRoot(name, out, [&](varsScope& holder, const Value* v) {
    // This scope's own variable is found at once by its position.
    const size_t i = &holder == this ? SlotOf(v) : storage_.size();
    if (i <= ReadHint::kMaxSlot && i < storage_.size()) {
      hint.At(0, static_cast<uint32_t>(i));
    } else {
      hint.AtRoot();
    }
  });
  if (first != SoleRead::kWalk) return first == SoleRead::kFound;
  const uint64_t bit = name.bit();
  uint32_t depth = 0;
  for (varsScope* vs = this;; ++depth) {
    if (vs->names_.load(std::memory_order_acquire) & bit) {
      ScopeGuard<false> lock(*vs);
      for (size_t i = 0; i < vs->storage_.size(); ++i) {
        if (vs->storage_[i].name != &name) continue;
        CopyInto(out, vs->storage_[i].value);
        if (depth <= ReadHint::kMaxDepth && i <= ReadHint::kMaxSlot) {
          hint.At(depth, static_cast<uint32_t>(i));
        }
        return true;
      }
    }
    varsScope* up = vs->parentVars_.load(std::memory_order_acquire);
    if (up != nullptr) {
      vs = up;
      continue;
    }
    if (!vs->foreignParent_.load(std::memory_order_acquire)) return false;
    return ReadForeign(*vs, name.text(), out);
  }
}

bool varsScope::Lookup(std::string_view name, Value* out) {
  return LookupKey<std::string_view>(name, out);
}

template <typename Key>
bool varsScope::AssignKey(Key name, Value& value) {
  const uint64_t bit = KeyBit(name);
  varsScope* const self = this;
  for (varsScope* vs = this;;) {
    if (vs->names_.load(std::memory_order_acquire) & bit) {
      ScopeGuard<true> lock(*vs, vs == self);  // our own lock is held already
      if (Value* v = vs->FindLocal(name)) {
        *v = std::move(value);
        return true;
      }
    }
    varsScope* up = vs->parentVars_.load(std::memory_order_acquire);
    if (up != nullptr) {
      vs = up;
      continue;
    }
    if (!vs->foreignParent_.load(std::memory_order_acquire)) return false;
    std::shared_ptr<parser::Scope> foreign =
        vs == self ? parent_ : vs->ParentLocked();  // our own lock is already held
    if (!foreign) return false;
    parser::ScopeValue r = foreign->GetValue(KeyText(name));
    if (r.error || !r.found) return false;
    return !foreign->SetValue(KeyText(name), std::move(value));
  }
}

template <typename Key>
Error varsScope::SetKey(Key name, Value&& value) {
  // One walk finds the holder, this scope included, and a name that no
  // scope has is made here. This scope's lock is held throughout, so two
  // threads storing the same new name here cannot both add it.
  ScopeGuard<true> lock(*this);
  if constexpr (std::is_same_v<Key, const VarName&>) {
    bool absent = false;
    if (varsScope* holder = SoleRoot(name, &absent)) {
      ScopeGuard<true> held(*holder, holder == this);
      if (Value* v = AtHint(*holder, name)) {
        *v = std::move(value);
        return nullptr;
      }
    } else if (absent) {
      AddLocal(name, std::move(value));
      return nullptr;
    }
  }
  if (AssignKey<Key>(name, value)) return nullptr;
  AddLocal(name, std::move(value));
  return nullptr;
}

Error varsScope::SetName(std::string_view name, Value value) {
  return SetKey<std::string_view>(name, std::move(value));
}
Error varsScope::SetName(const VarName& name, Value value) {
  // The usual store, to a variable of this scope or of the chain's root
  // where no other thread reaches either, needs no locks: taken here, in a
  // frame small enough for it.
  if (Value* v = FindUnshared(name)) {
    *v = std::move(value);
    return nullptr;
  }
  return SetKey<const VarName&>(name, std::move(value));
}

template <typename Key>
void varsScope::SetLocalKey(Key name, Value&& value) {
  // The first parameter of a run: the fresh scope is empty and no other
  // thread reaches it, so there is nothing to search or lock.
  if (!IsShared() && storage_.empty()) {
    AddLocal(name, std::move(value));
    return;
  }
  ScopeGuard<true> lock(*this);
  if (Value* v = FindLocal(name)) {
    *v = std::move(value);
    return;
  }
  AddLocal(name, std::move(value));
}

void varsScope::SetLocal(std::string_view name, Value value) {
  SetLocalKey<std::string_view>(name, std::move(value));
}
void varsScope::SetLocal(const VarName& name, Value value) {
  SetLocalKey<const VarName&>(name, std::move(value));
}

int32_t varsScope::LocalSlot(const VarName& name) {
  ScopeGuard<false> lock(*this);
  for (size_t i = 0; i < storage_.size(); ++i) {
    if (storage_[i].name == &name) return static_cast<int32_t>(i);
  }
  return -1;
}

bool varsScope::SetAtSlotLocked(int32_t slot, const VarName& name, Value&& value) {
  ScopeGuard<true> lock(*this);
  const auto i = static_cast<size_t>(slot);
  if (slot < 0 || i >= storage_.size() || storage_[i].name != &name) return false;
  storage_[i].value = std::move(value);
  return true;
}

parser::ScopeValue varsScope::GetValue(std::string_view path) {
  parser::ScopeValue result;
  if (path.find('.') == std::string_view::npos) {
    result.found = Lookup(path, &result.value);
    return result;
  }
  PathParts split(path);
  std::span<const std::string_view> parts = split.parts();
  Value root;
  if (!Lookup(parts[0], &root)) return result;
  Value v;
  if (Error err = ReadPath(parts, std::move(root), &v)) {
    result.error = std::move(err);
    return result;
  }
  result.found = !v.IsNull();
  result.value = std::move(v);
  return result;
}

parser::ScopeValue varsScope::GetPath(const FixedPath& path, ReadHint& hint) {
  // A name alone is found even when it holds null.
  if (path.parts().size() < 2) return GetValue(path.text());
  parser::ScopeValue result;
  result.error = ReadFixedPath(path, hint, &result.value);
  result.found = !result.value.IsNull();
  return result;
}

Error varsScope::ReadFixedPathOther(const FixedPath& path, ReadHint& hint, Value* out) {
  std::span<const std::string_view> parts = path.parts();
  if (parts.size() < 2) {
    parser::ScopeValue sv = GetValue(path.text());
    if (sv.error) return std::move(sv.error);
    *out = std::move(sv.value);
    return nullptr;
  }
  // A missing member is null, as on the general walk.
  Value root;
  if (!(path.head() != nullptr ? ReadHinted(*path.head(), hint, &root) : Lookup(parts[0], &root))) {
    return nullptr;
  }
  if (path.member() != nullptr && root.IsMap()) {
    root.AsMap()->Get(*path.member(), out);
    return nullptr;
  }
  Value v;
  if (Error err = ReadPath(parts, std::move(root), &v, path.keys())) return err;
  *out = std::move(v);
  return nullptr;
}

Error varsScope::SetPath(const FixedPath& path, ReadHint& hint, Value value) {
  std::span<const std::string_view> parts = path.parts();
  if (parts.size() < 2) return SetValue(path.text(), std::move(value));
  if (WriteMemberAtHand(path, hint, value)) [[likely]]
    return nullptr;
  Value root;
  if (!(path.head() != nullptr ? ReadHinted(*path.head(), hint, &root) : Lookup(parts[0], &root))) {
    return NewError(Format("Variable %v is not a container", parts[0]));
  }
  if (path.member() != nullptr && root.IsMap()) {
    // As the general walk stores it.
    root.AsMap()->Set(*path.member(), std::move(value));
    return nullptr;
  }
  return WritePath(parts, std::move(root), std::move(value), path.keys());
}

Error varsScope::SetValue(std::string_view path, Value value) {
  if (path.find('.') == std::string_view::npos) return SetName(path, std::move(value));
  PathParts split(path);
  std::span<const std::string_view> parts = split.parts();
  Value root;
  if (!Lookup(parts[0], &root)) {
    return NewError(Format("Variable %v is not a container", parts[0]));
  }
  return WritePath(parts, std::move(root), std::move(value));
}

varsScope::Child* varsScope::FindChild(std::string_view name) {
  if (note_ != nullptr) {
    children_.insert(children_.begin(), Child{note_, nullptr});
    note_ = nullptr;
  }
  for (Child& child : children_) {
    if (child.name->data() == name.data() || *child.name == name) return &child;
  }
  return nullptr;
}

varsScope& varsScope::MakeChild(std::string_view name, Child* entry, const std::string* listed) {
  auto child = AcquireScope(name);
  // Whoever reaches this scope can reach the child by its name.
  child->shared_.store(IsShared(), std::memory_order_relaxed);
  child->root_.store(root_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  child->parent_ = shared_from_this();
  child->parentVars_.store(this, std::memory_order_release);
  varsScope& made = *child;
  if (listed == nullptr) listed = &made.name_;
  if (entry != nullptr) {
    // A block that ran without a scope now needs one: it takes the place
    // the block's name had in the list.
    entry->name = listed;
    entry->scope = std::move(child);
  } else {
    children_.push_back(Child{listed, std::move(child)});
  }
  return made;
}

std::shared_ptr<parser::Scope> varsScope::NewChild(std::string_view name) {
  ScopeGuard<true> lock(*this);
  Child* entry = FindChild(name);
  if (entry != nullptr && entry->scope) return entry->scope;
  return MakeChild(name, entry, nullptr).shared_from_this();
}

varsScope& varsScope::BlockChild(const std::string& name) {
  ScopeGuard<true> lock(*this);
  Child* entry = FindChild(name);
  if (entry != nullptr && entry->scope) return *entry->scope;
  return MakeChild(name, entry, &name);
}

varsScope* varsScope::NoteListedChild(const std::string& name) {
  ScopeGuard<true> lock(*this);
  if (Child* entry = FindChild(name)) return entry->scope.get();
  children_.push_back(Child{&name, nullptr});
  return nullptr;
}

std::shared_ptr<parser::Scope> varsScope::Parent() { return ParentLocked(); }

std::shared_ptr<parser::Scope> varsScope::ParentLocked() const {
  ScopeGuard<false> lock(*this);
  if (parent_) return parent_;
  // A borrowed caller is alive: the run is not over while we hold the lock
  // that HoldCaller needs (or, unshared, this thread is the run's).
  varsScope* caller = parentVars_.load(std::memory_order_acquire);
  return caller != nullptr ? caller->shared_from_this() : nullptr;
}

void varsScope::AttachToOther(parser::Scope& caller) {
  varsScope* vs = AsVars(&caller);
  if (vs == nullptr) {
    LinkParent(caller.shared_from_this());
    return;
  }
  ScopeGuard<true> lock(*this);
  parentVars_.store(vs, std::memory_order_release);
  root_.store(vs->root_.load(std::memory_order_acquire), std::memory_order_release);
}

void varsScope::HoldCaller() {
  ScopeGuard<true> lock(*this);
  if (parent_) return;
  if (varsScope* caller = parentVars_.load(std::memory_order_acquire)) {
    parent_ = caller->shared_from_this();
  }
}

void varsScope::SetParent(std::shared_ptr<parser::Scope> parent) {
  if (varsScope* vs = AsVars(parent.get())) vs->MarkShared();
  LinkParent(std::move(parent));
}

void varsScope::SetParentUnmarked(std::shared_ptr<parser::Scope> parent) {
  LinkParent(std::move(parent));
}

void varsScope::LinkParent(std::shared_ptr<parser::Scope> parent) {
  varsScope* vs = AsVars(parent.get());
  varsScope* root = !parent         ? this
                    : vs != nullptr ? vs->root_.load(std::memory_order_acquire)
                                    : nullptr;
  bool hasChildren = false;
  {
    ScopeGuard<true> lock(*this);
    foreignParent_.store(parent && vs == nullptr, std::memory_order_release);
    parent_ = std::move(parent);
    parentVars_.store(vs, std::memory_order_release);
    root_.store(root, std::memory_order_release);
    hasChildren = !children_.empty();
  }
  if (hasChildren) SetSubtreeRoot(root);
}

void varsScope::SetSubtreeRoot(varsScope* root) {
  // One scope's lock at a time: locks are taken towards the root only.
  std::vector<std::shared_ptr<varsScope>> pending;
  {
    ScopeGuard<false> lock(*this);
    for (const Child& child : children_) {
      if (child.scope) pending.push_back(child.scope);
    }
  }
  while (!pending.empty()) {
    std::shared_ptr<varsScope> s = std::move(pending.back());
    pending.pop_back();
    s->root_.store(root, std::memory_order_release);
    ScopeGuard<false> lock(*s);
    for (const Child& child : s->children_) {
      if (child.scope) pending.push_back(child.scope);
    }
  }
}

void varsScope::MarkShared() {
  for (varsScope* vs = this; vs != nullptr; vs = vs->parentVars_.load(std::memory_order_acquire)) {
    // A shared scope's ancestors are shared already.
    if (vs->shared_.load(std::memory_order_relaxed)) return;
    vs->shared_.store(true, std::memory_order_release);
  }
}

void varsScope::ReleaseChildren() { ReleaseSubtree(false); }

// The scopes still to release, last in first out. The first few sit in the
// list itself: a function's scope usually has one or two block children.
class ReleaseList {
 public:
  bool empty() const { return n_ == 0 && more_.empty(); }
  void push(std::shared_ptr<varsScope> s) {
    if (more_.empty() && n_ < kInline) {
      inline_[n_++] = std::move(s);
    } else {
      more_.push_back(std::move(s));
    }
  }
  std::shared_ptr<varsScope> pop() {
    if (!more_.empty()) {
      std::shared_ptr<varsScope> s = std::move(more_.back());
      more_.pop_back();
      return s;
    }
    return std::move(inline_[--n_]);
  }

 private:
  static constexpr size_t kInline = 4;
  std::shared_ptr<varsScope> inline_[kInline];
  size_t n_ = 0;
  std::vector<std::shared_ptr<varsScope>> more_;
};

void varsScope::TakeChildren(varsScope& s, ReleaseList& out) {
  // The list keeps its storage: a pooled scope gets block children again
  // on its next use.
  ScopeGuard<true> lock(s);
  for (Child& child : s.children_) {
    if (child.scope) out.push(std::move(child.scope));
  }
  s.children_.clear();
  s.note_ = nullptr;
}

void varsScope::ReleaseChildrenOf(varsScope& s, bool recycle, std::optional<ReleaseList>& pending) {
  if (s.IsShared()) {
    if (!pending) pending.emplace();
    TakeChildren(s, *pending);
    return;
  }
  // No other thread reaches an unshared scope or its children (a shared
  // child would have made its parent shared), so no locks. A function's
  // scope usually has a block child or two without children of their own:
  // they go back without a trip through the list.
  for (Child& child : s.children_) {
    if (!child.scope) continue;  // a block's name alone
    if (child.scope->children_.empty()) {
      if (recycle) Recycle(std::move(child.scope));
      continue;
    }
    if (!pending) pending.emplace();
    pending->push(std::move(child.scope));
  }
  s.children_.clear();  // the list keeps its storage, as in TakeChildren
  s.note_ = nullptr;
}

void varsScope::ReleaseSubtree(bool recycle) {
  // Iterative, so that a deep subtree cannot exhaust the stack.
  std::optional<ReleaseList> pending;
  ReleaseChildrenOf(*this, recycle, pending);
  while (pending && !pending->empty()) {
    std::shared_ptr<varsScope> s = pending->pop();
    ReleaseChildrenOf(*s, recycle, pending);
    if (recycle) Recycle(std::move(s));
  }
}

namespace {

// The scopes this thread released, ready for reuse; a few dozen cover the
// scopes alive at once in a deep recursion.
constexpr size_t kPoolSize = 128;

// Set when this thread's pool is destroyed (thread exit): scopes released
// after that are simply freed.
thread_local bool poolGone = false;
// This thread's pool once made: a plain pointer is read without the
// initialisation check that the pool object itself needs on every access.
thread_local std::vector<std::shared_ptr<varsScope>>* poolOfThread = nullptr;

struct ScopePool {
  ~ScopePool() {
    poolGone = true;
    poolOfThread = nullptr;
  }
  std::vector<std::shared_ptr<varsScope>> scopes;
};

std::vector<std::shared_ptr<varsScope>>* Pool() {
  if (poolOfThread != nullptr) [[likely]] {
    return poolOfThread;
  }
  if (poolGone) return nullptr;
  thread_local ScopePool pool;
  poolOfThread = &pool.scopes;
  return poolOfThread;
}

}  // namespace

void varsScope::Recycle(std::shared_ptr<varsScope>&& scope) {
  // The only reference is ours, so no other thread can reach the scope any
  // more. (Weak references exist only through shared_from_this, which needs
  // a strong one to be taken.) The lock of a shared scope orders the reset
  // after whatever another thread did with the scope before it let go.
  if (scope.use_count() != 1) return;
  auto* pool = Pool();
  if (pool == nullptr || pool->size() >= kPoolSize) return;
  varsScope& s = *scope;
  std::shared_ptr<parser::Scope> parent;
  {
    ScopeGuard<true> lock(s);
    s.storage_.clear();
    s.paramsOf_ = 0;
    s.children_.clear();
    s.note_ = nullptr;
    s.names_.store(0, std::memory_order_relaxed);
    s.parentVars_.store(nullptr, std::memory_order_relaxed);
    s.foreignParent_.store(false, std::memory_order_relaxed);
    s.root_.store(&s, std::memory_order_relaxed);
    s.shared_.store(false, std::memory_order_relaxed);
    parent.swap(s.parent_);
  }
  pool->push_back(std::move(scope));
}

std::shared_ptr<varsScope> AcquireScope(std::string_view name) {
  auto* pool = Pool();
  if (pool == nullptr || pool->empty()) return std::make_shared<varsScope>(std::string(name));
  std::shared_ptr<varsScope> s = std::move(pool->back());
  pool->pop_back();
  // A recursion takes back the scopes it just gave, under the same names.
  if (std::string_view(s->name_) != name) {
    s->name_.assign(name);
    s->nameFrom_ = nullptr;
  }
  return s;
}

namespace {

// Set when this thread's frames are destroyed (thread exit).
thread_local bool framesGone = false;

}  // namespace

Frame::Stack::~Stack() {
  framesGone = true;
  stack_ = nullptr;
}

void Frame::Take(const std::string& name, bool lasting, uint64_t params) {
  if (stack_ == nullptr && !framesGone) {
    thread_local Stack frames;
    stack_ = &frames;
  }
  Stack* st = stack_;
  if (st != nullptr && st->depth < kDepth) {
    index_ = st->depth;
    std::shared_ptr<varsScope>& slot = st->slots[st->depth++];
    if (!slot) slot = AcquireScope(name);
    // Another function's parameters, or another name's.
    if (slot->paramsOf_ != 0 && slot->paramsOf_ != params) slot->ForgetParameters();
    slot->Rename(name, lasting);
    slot_ = &slot;
    scope_ = slot.get();
    return;
  }
  own_ = AcquireScope(name);
  scope_ = own_.get();
}

void Frame::GiveBack() {
  if (slot_ == nullptr) {
    RecycleScope(std::move(own_));
    return;
  }
  if (--stack_->depth == 0 && stack_->heldTop != 0) ReleaseHeld();
  // Kept, or seen by other threads: released the general way, and the
  // depth takes another scope next time.
  RecycleScope(std::move(*slot_));
}

void Frame::HoldNew(size_t d, const ObjectPtr& callee) {
  stack_->held[d] = callee;
  if (d >= stack_->heldTop) stack_->heldTop = d + 1;
}

void Frame::ReleaseHeld() {
  // Moved out first: a function let go of may take others with it, and
  // nothing it frees runs code of this thread's frames.
  const size_t top = stack_->heldTop;
  stack_->heldTop = 0;
  for (size_t i = 1; i < top; ++i) ObjectPtr gone = std::move(stack_->held[i]);
}

bool varsScope::HasChildScopes() const {
  for (const Child& child : children_) {
    if (child.scope) return true;
  }
  return false;
}

void RecycleScope(std::shared_ptr<varsScope> scope) {
  if (!scope) return;
  if (!scope->IsShared() && scope.use_count() == 1 && !scope->HasChildScopes()) {
    // The usual run: only this thread ever saw the scope and nothing below
    // it holds a scope, so its lists are emptied in place, without locks.
    auto* pool = Pool();
    if (pool != nullptr && pool->size() < kPoolSize) {
      scope->ResetUnreferenced();
      pool->push_back(std::move(scope));
      return;
    }
  }
  if (scope->IsShared() || scope->HasChildScopes()) {
    scope->ReleaseSubtree(true);
  } else {
    // Most runs list no child, or only blocks that had no scope: no other
    // thread reaches the scope, and nothing below it is to be released.
    scope->children_.clear();
    scope->note_ = nullptr;
  }
  if (scope.use_count() != 1) {
    // Kept beyond its run: it must keep its caller, too.
    scope->HoldCaller();
    return;
  }
  varsScope::Recycle(std::move(scope));
}

std::vector<std::pair<std::string, Value>> varsScope::Variables() const {
  std::vector<std::pair<std::string, Value>> vars;
  {
    ScopeGuard<false> lock(*this);
    vars.reserve(storage_.size());
    for (const Variable& v : storage_) vars.emplace_back(v.name->text(), v.value);
  }
  std::sort(vars.begin(), vars.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return vars;
}

std::string varsScope::Block(const std::string& inner) const {
  std::string out = Format("%v {\n", name_);
  for (const auto& [name, value] : Variables()) {
    out += Format("    %s (%s) : %s\n", name, DumpTypeName(value), EvalToString(value));
  }
  if (!inner.empty()) {
    out += "    ";
    for (char c : inner) {
      out.push_back(c);
      if (c == '\n') out += "    ";
    }
    out.push_back('\n');
  }
  out.push_back('}');
  return out;
}

std::string varsScope::Subtree() const {
  std::vector<Child> kids;
  {
    ScopeGuard<false> lock(*this);
    if (note_ != nullptr) kids.push_back(Child{note_, nullptr});
    kids.insert(kids.end(), children_.begin(), children_.end());
  }
  std::string out;
  for (size_t i = 0; i < kids.size(); ++i) {
    if (i > 0) out.push_back('\n');
    if (kids[i].scope) {
      out += kids[i].scope->Block(kids[i].scope->Subtree());
    } else {
      // A block that ran without a scope: no variables, no children.
      out += Format("%v {\n}", *kids[i].name);
    }
  }
  return out;
}

std::string varsScope::String() {
  std::string text = Block(Subtree());
  std::shared_ptr<parser::Scope> up = ParentLocked();
  while (up) {
    varsScope* vs = AsVars(up.get());
    if (vs == nullptr) break;
    text = vs->Block(text);
    up = vs->ParentLocked();
  }
  return text;
}

namespace {

// The owner of a scope that no parent lists. Callers receive a pointer that
// shares this holder's count; the scope's own children refer to the scope
// itself. When the last outside owner lets go, the holder breaks the
// parent/child cycles of the subtree, so the scopes are freed.
struct RootHolder {
  explicit RootHolder(std::string name) : scope(std::make_shared<varsScope>(std::move(name))) {}
  ~RootHolder() { scope->ReleaseChildren(); }
  std::shared_ptr<varsScope> scope;
};

}  // namespace

std::shared_ptr<varsScope> NewScope(std::string name) {
  auto holder = std::make_shared<RootHolder>(std::move(name));
  varsScope* raw = holder->scope.get();
  return std::shared_ptr<varsScope>(std::move(holder), raw);
}

std::shared_ptr<varsScope> NewScopeWithParent(std::string name,
                                              std::shared_ptr<parser::Scope> parent) {
  auto s = NewScope(std::move(name));
  s->SetParent(std::move(parent));
  return s;
}

const VarName* PlainName(std::string_view text) {
  if (text.empty() || text.find('.') != std::string_view::npos || !IsProgramName(text)) {
    return nullptr;
  }
  return Intern(text);
}

void MarkShared(parser::Scope& scope) {
  if (varsScope* vs = AsVars(&scope)) vs->MarkShared();
}

bool SetParentOfScope(parser::Scope& scope, std::shared_ptr<parser::Scope> parent) {
  varsScope* vs = AsVars(&scope);
  if (vs == nullptr) return false;
  vs->SetParent(std::move(parent));
  return true;
}

Value ToObject(const parser::Scope& scope) {
  Value m = Value::NewMap();
  const varsScope* vs = dynamic_cast<const varsScope*>(&scope);
  if (vs == nullptr) return m;
  for (auto& [name, value] : vs->Variables()) m.AsMap()->Set(Value::Text(name), value);
  return m;
}

std::string NameFromASTNode(const parser::ASTNode& node) {
  int line = 0;
  int pos = 0;
  if (node.Token) {
    line = node.Token->Lline;
    pos = node.Token->Lpos;
  }
  return Format("block: %v (Line:%d Pos:%d)", node.Name, line, pos);
}

const std::string& BlockName(std::string_view name) {
  // Few distinct texts (one per block position of the programs read), each
  // made once by the block's component, never on an evaluation.
  static std::mutex mu;
  static auto* names = new std::unordered_set<std::string>();
  std::lock_guard<std::mutex> lock(mu);
  return *names->emplace(name).first;
}

std::string EvalToString(const Value& v) { return common::stringutil::ConvertToString(v); }

}  // namespace ovra::scope
