// new: objects made from class maps.
//
// A class is an ordinary map: its function members become the object's
// methods, bound to the object through "this"; its "init" member is the
// constructor; its "super" member lists the super classes, whose members are
// copied first so that the class's own members override them.
//
// Memory: every method refers back to its object, and the object holds its
// methods, so a strong reference either way would keep every object alive
// forever. The method copies made here hold the object map weakly (see
// `function::WithThis`): an object lives exactly as long as the program
// refers to its map, and a loop that creates and drops objects runs in flat
// memory. While a method runs, its scope holds "this" strongly, so the object
// cannot vanish under a running method. A method value kept after its object
// is gone sees "this" as null.
//
// The methods of one object are made in one allocation (a MethodGroup, or
// a block of its own for a lone method); every constructor is a block of
// its own, its super list another. Each function is still a value of its
// own, so `o.m == o.m` holds and two objects never share a method. Every
// such block, and the object map's, comes from the blocks that dropped ones
// of its size left on this thread, and the storage of the map's entries and
// of the super lists' items from what dropped ones left, so a loop making
// and dropping objects of the same classes takes them without going to the
// heap.
//
// Layouts: `new` first lays a class out (every class level in copy order, the
// object's entries in order and where each one's value comes from), then
// fills the object from the layout. A program makes many objects of few
// classes, so each thread keeps the layouts of the last classes it used and
// takes one again after checking that every class level and super list
// still holds exactly the values it was laid out from. Only layouts of inert
// classes are kept (text keys; plain values, texts, unbound functions and
// super lists of such classes): they hold nothing a program could see being
// kept alive, such as an object whose methods would otherwise see "this"
// gone.
//
// The constructor runs in a scope of its own without parent: it sees only its
// parameters, "this", "super" and what it defines. Nobody lists that scope,
// so its children are released when the constructor returns.
#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <memory>
#include <typeinfo>
#include <vector>

#include "interpreter/depth_guard.h"
#include "interpreter/func_inbuilt.h"
#include "interpreter/function.h"
#include "scope/varsscope.h"
#include "value/block_reuse.h"

namespace ovra::interpreter {

namespace {

// The value as a user function, or null. `function` is final, so the exact
// type test finds every one without searching the class hierarchy.
const function* AsUserFunction(const Value& v) {
  if (!v.IsObject()) return nullptr;
  const Object* o = v.AsObject().get();
  return typeid(*o) == typeid(function) ? static_cast<const function*>(o) : nullptr;
}

// The member names new looks for, made once.
const Value& SuperKey() {
  static const Value key = Value::Text("super");
  return key;
}
const Value& InitKey() {
  static const Value key = Value::Text("init");
  return key;
}

// One class map as one level of a layout (a class listed twice below a
// class is two levels).
struct Level {
  MapPtr cls;
  std::vector<std::pair<Value, Value>> entries;  // the class's entries as laid out
  ListPtr supers;                                // its "super" member, when that is a list
  std::vector<Value> superItems;                 // that list's items as laid out
  std::vector<int> superLevels;  // the level of each map among them; -1 for one that failed
  // For each of superLevels: the list takes that level's constructor over
  // instead of sharing it, being its last user (see Plan).
  std::vector<char> superTakes;
  int init = -1;  // the entry of its own "init" user function
  // The class map's and the super list's counts of changes when they last
  // were seen to hold what was laid out (see StillHolds).
  uint64_t changes = 0;
  uint64_t superChanges = 0;
};

// Where one entry of the object comes from.
struct Member {
  int level;
  int entry;
  // What the entry holds: the class's value itself, a method bound to the
  // object, or the constructor of its level (worked out by Plan).
  enum class Kind : uint8_t { kValue, kMethod, kConstructor } kind = Kind::kValue;
  bool takes = false;  // a constructor's last user takes it over
};

struct Layout {
  std::vector<Level> levels;    // in copy order: super classes before the class listing them
  std::vector<Member> members;  // the object's entries in order
  int initMember = -1;          // the member under "init", if any
  // The object's constructor: the level whose "init" the member under
  // "init" is, or -1 when that is no user function; and whether handing it
  // back is its last use.
  int initLevel = -1;
  bool initTakes = false;
  size_t methods = 0;   // the object's methods, bound in one group (see Fill)
  int nesting = 0;      // the deepest super class level below the class
  bool failed = false;  // some level ended in an error
  bool inert = true;    // see the file comment
  Error error;          // the class level's error
};

// True when the program could not tell that a kept layout keeps `v` alive.
bool Inert(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kList:
    case Value::Kind::kMap:
      return false;
    case Value::Kind::kObject: {
      const function* fn = AsUserFunction(v);
      return fn != nullptr && !fn->hasThis() && !fn->hasSuper();
    }
    default:
      return true;
  }
}

// Lays out `cls` (after its super classes, depth first in list order) as the
// next level of `layout`. A class that lists itself among its own super
// classes ends in an error instead of recursing without end. `chain` holds
// the class maps on the way down. Sets `*index` to the new level, or -1 when
// the class failed before any of its members, and returns the level's error:
// that of the last super class map, or the one about a "super" member that
// is no list.
Error PlanLevel(const MapPtr& cls, int nesting, Layout& layout, std::vector<const Map*>& chain,
                int* index) {
  *index = -1;
  DepthGuard guard;
  if (!guard.ok()) {
    layout.failed = true;
    return NewError("Super classes are nested too deeply");
  }
  for (const Map* m : chain) {
    if (m == cls.get()) {
      layout.failed = true;
      return NewError("Class is its own super class");
    }
  }
  chain.push_back(cls.get());
  layout.nesting = std::max(layout.nesting, nesting);

  Level level;
  level.cls = cls;
  level.entries = cls->Snapshot(&level.changes);
  Error err;
  for (const auto& [key, val] : level.entries) {
    if (!key.Equals(SuperKey())) continue;
    if (val.IsList()) {
      level.supers = val.AsList();
      level.superItems = level.supers->Snapshot(&level.superChanges);
      for (const Value& s : level.superItems) {
        if (!s.IsMap()) {
          layout.inert = layout.inert && Inert(s);
          continue;
        }
        int sub = -1;
        err = PlanLevel(s.AsMap(), nesting + 1, layout, chain, &sub);
        level.superLevels.push_back(sub);
      }
    } else {
      err = NewError("Property _super must be a list of super classes");
      layout.failed = true;
    }
    break;
  }
  for (size_t i = 0; i < level.entries.size(); ++i) {
    const auto& [key, val] = level.entries[i];
    // The super list's items were looked at above.
    const bool superList = val.IsList() && val.AsList() == level.supers;
    if (!key.IsText() || (!superList && !Inert(val))) layout.inert = false;
    if (level.init < 0 && AsUserFunction(val) != nullptr && key.Equals(InitKey())) {
      level.init = static_cast<int>(i);
    }
  }

  const int me = static_cast<int>(layout.levels.size());
  layout.levels.push_back(std::move(level));
  // Own members after the super classes': a key already there keeps its
  // place and takes this level's value, as a map store does.
  const Level& placed = layout.levels.back();
  for (size_t i = 0; i < placed.entries.size(); ++i) {
    const Value& key = placed.entries[i].first;
    auto same = std::find_if(layout.members.begin(), layout.members.end(), [&](const Member& m) {
      return layout.levels[m.level].entries[m.entry].first.Equals(key);
    });
    if (same != layout.members.end()) {
      *same = Member{me, static_cast<int>(i)};
    } else {
      layout.members.push_back(Member{me, static_cast<int>(i)});
    }
  }
  chain.pop_back();
  *index = me;
  return err;
}

// A fresh layout of `cls`.
std::unique_ptr<Layout> Plan(const MapPtr& cls) {
  auto layout = std::make_unique<Layout>();
  std::vector<const Map*> chain;
  int top = -1;
  layout->error = PlanLevel(cls, 0, *layout, chain, &top);
  for (size_t i = 0; i < layout->members.size(); ++i) {
    Member& m = layout->members[i];
    const Level& level = layout->levels[m.level];
    if (m.entry == level.init) {
      m.kind = Member::Kind::kConstructor;
    } else if (AsUserFunction(level.entries[m.entry].second) != nullptr) {
      m.kind = Member::Kind::kMethod;
      ++layout->methods;
    }
    if (level.entries[m.entry].first.Equals(InitKey())) {
      layout->initMember = static_cast<int>(i);
      if (m.kind == Member::Kind::kConstructor) layout->initLevel = m.level;
    }
  }
  // Each constructor is made once and used by the super lists of the levels
  // above it, by the object's entry of its level and as the object's
  // constructor, in this order (see Fill): the last of them takes it over
  // and the others share it.
  std::vector<char*> lastUse(layout->levels.size(), nullptr);
  for (Level& level : layout->levels) {
    level.superTakes.assign(level.superLevels.size(), 0);
    if (level.init < 0) continue;
    for (size_t j = 0; j < level.superLevels.size(); ++j) {
      if (level.superLevels[j] >= 0) lastUse[level.superLevels[j]] = &level.superTakes[j];
    }
  }
  std::vector<bool*> lastMemberUse(layout->levels.size(), nullptr);
  for (Member& m : layout->members) {
    if (m.kind != Member::Kind::kConstructor) continue;
    lastUse[m.level] = nullptr;
    lastMemberUse[m.level] = &m.takes;
  }
  if (layout->initLevel >= 0) {
    lastUse[layout->initLevel] = nullptr;
    lastMemberUse[layout->initLevel] = &layout->initTakes;
  }
  for (size_t i = 0; i < layout->levels.size(); ++i) {
    if (lastUse[i] != nullptr) *lastUse[i] = 1;
    if (lastMemberUse[i] != nullptr) *lastMemberUse[i] = true;
  }
  return layout;
}

bool Same(const Map& m, std::span<const std::pair<Value, Value>> held) {
  return m.SameEntries(held);
}
bool Same(const List& l, std::span<const Value> held) { return l.SameItems(held); }

// True when `container` holds what `held` was taken from: unchanged since
// its count `*changes` was read, or changed back to the very same values
// (its count is then taken again, so that the next look is one step).
template <typename Container, typename Items>
bool HoldsStill(const Container& container, const Items& held, uint64_t* changes) {
  const uint64_t now = container.Changes();
  if (now == *changes) return true;
  if (!Same(container, held)) return false;
  *changes = now;
  return true;
}

// True when every level of `layout` still holds what it was laid out from,
// and the nesting limit allows its levels here as it did where it was made.
// A class map that nobody changed is one comparison per level.
bool StillHolds(Layout& layout) {
  DepthGuard guard;
  if (!guard.ok() || DepthGuard::Depth() + layout.nesting > kMaxCallDepth) return false;
  for (Level& level : layout.levels) {
    if (!HoldsStill(*level.cls, level.entries, &level.changes)) return false;
    if (level.supers && !HoldsStill(*level.supers, level.superItems, &level.superChanges)) {
      return false;
    }
  }
  return true;
}

// The layouts this thread used last, by class map (see the file comment).
class LayoutCache {
 public:
  // The kept layout of `cls` when it still holds, else a fresh one, kept
  // when it may be.
  static const Layout& For(const MapPtr& cls) {
    Kept& kept = State();
    for (std::unique_ptr<Layout>& slot : kept.slots) {
      if (!slot || slot->levels.back().cls != cls) continue;
      if (StillHolds(*slot)) return *slot;
      slot.reset();
      break;
    }
    std::unique_ptr<Layout> fresh = Plan(cls);
    if (fresh->failed || !fresh->inert || fresh->levels.empty()) {
      // Used once and dropped (see Done).
      kept.uncached = std::move(fresh);
      return *kept.uncached;
    }
    std::unique_ptr<Layout>& slot = kept.slots[kept.next];
    kept.next = (kept.next + 1) % kSlots;
    slot = std::move(fresh);
    return *slot;
  }
  // Lets go of a layout that was not kept.
  static void Done() { State().uncached.reset(); }

 private:
  static constexpr size_t kSlots = 8;
  struct Kept {
    std::array<std::unique_ptr<Layout>, kSlots> slots;
    size_t next = 0;  // the slot a new layout takes
    std::unique_ptr<Layout> uncached;
  };
  static Kept& State() {
    thread_local Kept kept;
    return kept;
  }
};

// The allocations of Fill, made from the thread's spare blocks (see below).
// A function bound to `obj` in a block of its own.
Value BindAlone(const ObjectPtr& from, const Value& obj, std::optional<Value> super);
// Empty storage for the `n` items of a super list.
std::vector<Value> SuperStorage(size_t n);
// A constructor's super list holding `items`.
Value NewSuperList(std::vector<Value> items);

// Makes the entries of the new object `obj` from `layout` into `entries`
// (empty, with room for them): each level's constructor (its "init" bound to
// the object, with its super classes' constructors as "super"), then the
// entries in order, methods bound to the object. The object's methods share
// group; every constructor is made alone, with its super list (see
// MethodGroup). Returns the object's constructor, or null when its "init"
// is no user function.
Value Fill(const Layout& layout, const Value& obj, std::vector<std::pair<Value, Value>>* entries) {
  // Reused: filling runs no program code, so one fill at a time uses it.
  thread_local std::vector<Value> ctors;
  struct Emptied {  // however the fill ends (an allocation may fail)
    ~Emptied() { ctors.clear(); }
  } emptied;
  ctors.resize(layout.levels.size());
  std::shared_ptr<MethodGroup> own;
  if (layout.methods >= 2 && layout.methods <= MethodGroup::kMaxFunctions) {
    own = MethodGroup::New(layout.methods);
  }
  // Each constructor's last user takes it over (see Plan): no count is
  // added and dropped again for the others.
  auto use = [](Value& ctor, bool takes) { return takes ? std::move(ctor) : Value(ctor); };
  for (size_t i = 0; i < layout.levels.size(); ++i) {
    const Level& level = layout.levels[i];
    if (level.init < 0) continue;
    std::vector<Value> superCtors = SuperStorage(level.superLevels.size());
    for (size_t j = 0; j < level.superLevels.size(); ++j) {
      const int sub = level.superLevels[j];
      superCtors.push_back(sub >= 0 ? use(ctors[sub], level.superTakes[j] != 0) : Value());
    }
    ctors[i] = BindAlone(level.entries[level.init].second.AsObject(), obj,
                         NewSuperList(std::move(superCtors)));
  }
  size_t methods = 0;
  for (const Member& m : layout.members) {
    const auto& [key, val] = layout.levels[m.level].entries[m.entry];
    switch (m.kind) {
      case Member::Kind::kConstructor:
        entries->emplace_back(key, use(ctors[m.level], m.takes));
        break;
      case Member::Kind::kMethod:
        if (!own) {
          entries->emplace_back(key, BindAlone(val.AsObject(), obj, std::nullopt));
        } else if (++methods == layout.methods) {
          // The last method takes the group over.
          entries->emplace_back(key, MethodGroup::Bind(std::move(own), val.AsObject(), obj));
        } else {
          entries->emplace_back(
              key, MethodGroup::Bind(std::shared_ptr<MethodGroup>(own), val.AsObject(), obj));
        }
        break;
      case Member::Kind::kValue:
        entries->emplace_back(key, val);
        break;
    }
  }
  if (layout.initLevel < 0) return Value();
  return use(ctors[layout.initLevel], layout.initTakes);
}

// How many entries the last object made from a class map ended with, once
// its constructor had run, so that the next object of that class gets its
// storage in one piece instead of growing it member by member and field by
// field. Only a guess, per thread and keyed by the class map's address: a
// wrong one costs a reallocation, nothing else.
class SizeGuess {
 public:
  static size_t For(const Map* cls) {
    const Slot& s = Slots()[SlotOf(cls)];
    return s.cls == cls ? s.size : 0;
  }
  static void Remember(const Map* cls, size_t size) {
    Slots()[SlotOf(cls)] = Slot{cls, size < kLargest ? size : kLargest};
  }

 private:
  // Objects with more entries than this grow the rest of the way themselves.
  static constexpr size_t kLargest = 64;
  struct Slot {
    const Map* cls = nullptr;
    size_t size = 0;
  };
  static constexpr size_t kSlots = 16;
  static size_t SlotOf(const Map* cls) {
    return (reinterpret_cast<uintptr_t>(cls) >> 4) & (kSlots - 1);
  }
  static std::array<Slot, kSlots>& Slots() {
    thread_local std::array<Slot, kSlots> slots;
    return slots;
  }
};

// "newfunc: <instance id>", the name of the constructor's scope, as a text
// that lives as long as the process. Each call of new in a program has one
// instance id, so the thread keeps the names of the last few it made.
const std::string& ConstructorScopeName(const std::string& instanceID) {
  struct Made {
    std::string id;
    const std::string* name = nullptr;
  };
  constexpr size_t kKept = 8;
  thread_local std::array<Made, kKept> made;
  thread_local size_t next = 0;
  for (const Made& m : made) {
    if (m.name != nullptr && m.id == instanceID) return *m.name;
  }
  Made& m = made[next];
  next = (next + 1) % kKept;
  m.name = &scope::BlockName("newfunc: " + instanceID);
  m.id = instanceID;
  return *m.name;
}

}  // namespace

namespace {

// A group with room for N functions.
template <size_t N>
class MethodGroupOf final : public MethodGroup {
 public:
  MethodGroupOf() : MethodGroup(slots_.data(), N) {}

 private:
  std::array<std::optional<function>, N> slots_;
};

// Blocks of `Size` bytes that groups of one size gave back on this thread,
// taken again by the next group made here. A loop that makes and drops
// objects then makes its groups without going to the heap. A block freed on
// another thread than the one that made it joins that thread's blocks; each
// thread keeps a few at most and frees them when it ends.
template <size_t Size>
class SpareBlocks {
 public:
  static void* Take() {
    State& s = state;
    if (s.head == nullptr) return ::operator new(Size);
    Block* b = s.head;
    s.head = b->next;
    --s.count;
    return b;
  }
  static void Give(void* p) {
    State& s = state;
    if (!kReuseBlocks || s.closed || s.count >= kKept) {
      ::operator delete(p);
      return;
    }
    // Made on the first block kept, so that the blocks go with the thread.
    thread_local Closer closer;
    (void)closer;
    s.head = new (p) Block{s.head};
    ++s.count;
  }

 private:
  static constexpr unsigned kKept = 64;
  struct Block {
    Block* next;
  };
  // Plain data, so that it stays usable while the thread's other objects
  // are destroyed: a group dropped after the closer ran is freed at once.
  struct State {
    Block* head = nullptr;
    unsigned count = 0;
    bool closed = false;
  };
  struct Closer {
    ~Closer() {
      State& s = state;
      s.closed = true;
      while (s.head != nullptr) {
        Block* b = s.head;
        s.head = b->next;
        ::operator delete(b);
      }
      s.count = 0;
    }
  };
  static_assert(Size >= sizeof(Block));
  static thread_local State state;
};

template <size_t Size>
thread_local typename SpareBlocks<Size>::State SpareBlocks<Size>::state;

// The allocator of a group's or an object map's one block (the value and
// its counts), from the thread's spare blocks of that size.
template <class T>
using SpareAllocator = BlockAllocator<T, SpareBlocks>;

// The storage of vectors of `T` (super lists' items, object maps' entries)
// that dropped groups and objects left on this thread, kept empty for the
// next ones: a loop making and dropping objects then fills their maps and
// their constructors' super lists without going to the heap. Like
// SpareBlocks, plain data that outlives the thread's other objects, and a
// few vectors at most.
template <class T>
class SpareVectors {
 public:
  // An empty vector with room for `n`.
  static std::vector<T> Take(size_t n) {
    State& s = state;
    std::vector<T> items;
    if (s.count > 0) {
      std::vector<T>& kept = s.Slot(s.count - 1);
      items.swap(kept);
      kept.~vector();
      --s.count;
    }
    items.reserve(n);
    return items;
  }
  // REQUIRES: `items` is empty.
  static void Give(std::vector<T>&& items) {
    State& s = state;
    if (!kReuseBlocks || s.closed || s.count >= kKept || items.capacity() == 0 ||
        items.capacity() > kLargest) {
      return;
    }
    thread_local Closer closer;
    (void)closer;
    new (&s.Slot(s.count)) std::vector<T>(std::move(items));
    ++s.count;
  }

 private:
  static constexpr unsigned kKept = 64;
  // Larger ones go back to the heap.
  static constexpr size_t kLargest = 64;
  struct State {
    alignas(std::vector<T>) unsigned char slots[kKept][sizeof(std::vector<T>)];
    unsigned count = 0;
    bool closed = false;
    std::vector<T>& Slot(unsigned i) {
      return *std::launder(reinterpret_cast<std::vector<T>*>(slots[i]));
    }
  };
  struct Closer {
    ~Closer() {
      State& s = state;
      s.closed = true;
      while (s.count > 0) s.Slot(--s.count).~vector();
    }
  };
  static thread_local State state;
};

template <class T>
thread_local typename SpareVectors<T>::State SpareVectors<T>::state;

using SpareItems = SpareVectors<Value>;
using SpareEntries = SpareVectors<std::pair<Value, Value>>;

// True when `v` holds the last reference to a list or map.
bool HoldsLastContainer(const Value& v) {
  if (v.IsList()) return v.AsList().use_count() == 1;
  if (v.IsMap()) return v.AsMap().use_count() == 1;
  return false;
}

// The map of an object made by new. When it goes, its entries' storage
// joins the thread's spare ones for the next object; the entries are let go
// of as any map's are, the containers it held last through ReleaseValues,
// so that deeply nested members are not released by recursion.
class ObjectMap final : public Map {
 public:
  ~ObjectMap() {
    std::vector<std::pair<Value, Value>> entries = TakeEntries();
    std::vector<Value> pending;
    for (auto& [key, val] : entries) {
      if (HoldsLastContainer(key)) pending.push_back(std::move(key));
      if (HoldsLastContainer(val)) pending.push_back(std::move(val));
    }
    entries.clear();
    if (!pending.empty()) ReleaseValues(&pending);
    SpareEntries::Give(std::move(entries));
  }
};

template <size_t N>
std::shared_ptr<MethodGroup> NewGroupOf() {
  return std::allocate_shared<MethodGroupOf<N>>(SpareAllocator<MethodGroupOf<N>>());
}

}  // namespace

std::shared_ptr<MethodGroup> MethodGroup::New(size_t n) {
  // A few sizes, so that a group is one block of about the size needed.
  if (n <= 2) return NewGroupOf<2>();
  if (n <= 4) return NewGroupOf<4>();
  if (n <= 8) return NewGroupOf<8>();
  if (n <= 16) return NewGroupOf<16>();
  return NewGroupOf<kMaxFunctions>();
}

Value MethodGroup::Bind(std::shared_ptr<MethodGroup>&& group, const ObjectPtr& from,
                        const Value& thisValue) {
  MethodGroup& g = *group;
  assert(g.used_ < g.capacity_);
  std::optional<function>& slot = g.slots_[g.used_];
  slot.emplace(function::SharedDeclaration{}, from, thisValue, std::nullopt);
  ++g.used_;
  // The value takes the group's ownership over and points at the function.
  return Value::FromObject(ObjectPtr(std::move(group), &*slot));
}

namespace {

// A constructor's super list. When it goes, its items' storage joins the
// thread's spare ones for the next constructor's list.
//
// A program can chain constructors without end through their super lists
// (each object's constructor adding the previous object's to its list):
// the lists let go of their items in a loop, not by recursion. The first
// list going on a thread releases the items; lists going meanwhile hand
// theirs to it.
class SuperList final : public List {
 public:
  using List::List;
  ~SuperList() {
    std::vector<Value> items = TakeItems();
    Releasing& r = releasing;
    if (r.active && !r.closed) {
      std::vector<Value>* pending = r.pending;
      if (pending == nullptr) {
        thread_local Closer closer;
        (void)closer;
        pending = r.pending = new std::vector<Value>();
      }
      // Only moved-from values are destroyed while the items move over, so
      // no list goes meanwhile and the closer cannot have run.
      // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDelete)
      for (Value& v : items) pending->push_back(std::move(v));
    } else {
      r.active = true;
      items.clear();
      while (r.pending != nullptr && !r.pending->empty()) {
        Value v = std::move(r.pending->back());
        r.pending->pop_back();
        // `v` goes here; lists it held last add their items meanwhile.
      }
      r.active = false;
    }
    items.clear();
    SpareItems::Give(std::move(items));
  }

 private:
  // Plain data, usable while the thread's other objects are destroyed.
  struct Releasing {
    bool active = false;
    bool closed = false;
    std::vector<Value>* pending = nullptr;  // made on the first nested list
  };
  struct Closer {
    ~Closer() {
      Releasing& r = releasing;
      r.closed = true;
      delete r.pending;
      r.pending = nullptr;
    }
  };
  static thread_local Releasing releasing;
};

thread_local SuperList::Releasing SuperList::releasing;

Value BindAlone(const ObjectPtr& from, const Value& obj, std::optional<Value> super) {
  return Value::FromObject(std::allocate_shared<function>(
      SpareAllocator<function>(), function::SharedDeclaration{}, from, obj, std::move(super)));
}

std::vector<Value> SuperStorage(size_t n) {
  if (n == 0) return std::vector<Value>();
  return SpareItems::Take(n);
}

Value NewSuperList(std::vector<Value> items) {
  return Value::FromList(
      std::allocate_shared<SuperList>(SpareAllocator<SuperList>(), std::move(items)));
}

}  // namespace

Result newFunc::DocString() const { return Value::Text("New creates a new object instance."); }

Result newFunc::Run(const std::string& instanceID, parser::Scope&, parser::InstanceState& is,
                    std::span<const Value> args) const {
  if (args.empty()) return NewError("Need a map as first parameter");
  // The class is read in place: the arguments outlive the call.
  if (!args[0].IsMap()) [[unlikely]]
    return AssertMapParam(1, args[0]).error;

  const MapPtr& clsMap = args[0].AsMap();
  // The object map's block comes from the thread's spare blocks as well.
  Value obj = Value::FromMap(std::allocate_shared<ObjectMap>(SpareAllocator<ObjectMap>()));
  Value init;  // the object's constructor
  Error copyErr;
  size_t filled = 0;  // the object's entries before any constructor runs
  {
    // A layout that is not kept goes however this ends (an allocation may
    // fail on the way).
    struct Done {
      ~Done() { LayoutCache::Done(); }
    } done;
    const Layout& layout = LayoutCache::For(clsMap);
    std::vector<std::pair<Value, Value>> entries =
        SpareEntries::Take(std::max(SizeGuess::For(clsMap.get()), layout.members.size()));
    init = Fill(layout, obj, &entries);
    filled = entries.size();
    obj.AsMap()->Assign(std::move(entries));
    copyErr = layout.error;
  }

  // Fill hands back a constructor it bound, or null.
  const function* fn =
      init.IsObject() ? static_cast<const function*>(init.AsObject().get()) : nullptr;
  if (fn == nullptr) {
    // No code ran since the fill: the object has the entries it was given.
    SizeGuess::Remember(clsMap.get(), filled);
    return Result(obj, copyErr);
  }

  // The scope is released right after the constructor: it is the frame of
  // this call, taken as a function run takes its scope.
  scope::Frame frame(ConstructorScopeName(instanceID), true);
  parser::InstanceState fresh = is.Fresh();
  // The constructor's arguments are the rest of this call's, passed on in place.
  Result r = fn->Run(instanceID, *frame, fresh, args.subspan(1));
  SizeGuess::Remember(clsMap.get(), obj.AsMap()->Size());
  return Result(obj, r.error);
}

}  // namespace ovra::interpreter
