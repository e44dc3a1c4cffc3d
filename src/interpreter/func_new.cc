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
// The constructor runs in a scope of its own without parent: it sees only its
// parameters, "this", "super" and what it defines. Nobody lists that scope,
// so its children are released when the constructor returns.
#include <array>
#include <cstdint>
#include <memory>
#include <typeinfo>
#include <vector>

#include "interpreter/argument_list.h"
#include "interpreter/depth_guard.h"
#include "interpreter/func_inbuilt.h"
#include "interpreter/function.h"
#include "scope/varsscope.h"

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

// What one member copy on this thread works with; it runs no program code,
// so one copy at a time uses it. `chain` holds the class maps being copied
// on the way down, `members` one class level's members while they are
// copied (emptied again right after, so it keeps nothing alive).
struct CopyScratch {
  std::vector<const Map*> chain;
  std::vector<std::pair<Value, Value>> members;
};

CopyScratch& Scratch() {
  thread_local CopyScratch scratch;
  return scratch;
}

// Copies the members of `cls` (and, first, of its super classes) into `obj`.
// A class that lists itself among its own super classes ends in an error
// instead of recursing without end. Sets `ctor` to this level's constructor
// (the copy of its "init" function, or null) and returns this level's error.
Error memberCopy(const MapPtr& cls, const Value& obj, CopyScratch& scratch, Value* ctor) {
  *ctor = Value();
  DepthGuard guard;
  if (!guard.ok()) return NewError("Super classes are nested too deeply");
  for (const Map* m : scratch.chain) {
    if (m == cls.get()) return NewError("Class is its own super class");
  }
  scratch.chain.push_back(cls.get());

  Error err;
  std::vector<Value> superCtors;
  Value super;
  if (cls->Get(SuperKey(), &super)) {
    if (super.IsList()) {
      // Read item by item: nothing else runs on this thread meanwhile, and
      // the constructors found are the list's storage below.
      const ListPtr& supers = super.AsList();
      superCtors.reserve(supers->Size());
      Value s;
      for (size_t i = 0; supers->Get(i, &s); ++i) {
        if (!s.IsMap()) continue;
        Value c;
        err = memberCopy(s.AsMap(), obj, scratch, &c);
        superCtors.push_back(std::move(c));
      }
    } else {
      err = NewError("Property _super must be a list of super classes");
    }
  }

  // Taken after the super classes are done with the buffer.
  std::vector<std::pair<Value, Value>>& members = scratch.members;
  cls->SnapshotInto(&members);
  Map& target = *obj.AsMap();
  for (auto& [key, val] : members) {
    const function* fn = AsUserFunction(val);
    if (fn == nullptr) {
      target.Set(key, std::move(val));
    } else if (key.Equals(InitKey())) {
      Value copy = Value::FromObject(fn->WithThis(obj, Value::NewList(std::move(superCtors))));
      target.Set(key, copy);
      *ctor = std::move(copy);
    } else {
      target.Set(key, Value::FromObject(fn->WithThis(obj)));
    }
  }
  members.clear();
  scratch.chain.pop_back();
  return err;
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

}  // namespace

Result newFunc::DocString() const { return Value::Text("New creates a new object instance."); }

Result newFunc::Run(const std::string& instanceID, parser::Scope&, parser::InstanceState& is,
                    const std::vector<Value>& args) const {
  if (args.empty()) return NewError("Need a map as first parameter");
  Result cls = AssertMapParam(1, args[0]);
  if (cls.error) return cls.error;

  const MapPtr& clsMap = cls.value.AsMap();
  Value obj = Value::NewMap();
  const size_t guess = SizeGuess::For(clsMap.get());
  obj.AsMap()->Reserve(guess != 0 ? guess : clsMap->Size());
  Value ctor;
  Error copyErr;
  {
    CopyScratch& scratch = Scratch();
    // Emptied however the copy ends (an allocation may fail on the way).
    struct Emptied {
      CopyScratch& s;
      ~Emptied() {
        s.chain.clear();
        s.members.clear();
      }
    } emptied{scratch};
    copyErr = memberCopy(clsMap, obj, scratch, &ctor);
  }

  Value init;
  obj.AsMap()->Get(InitKey(), &init);
  const function* fn = AsUserFunction(init);
  if (fn == nullptr) {
    SizeGuess::Remember(clsMap.get(), obj.AsMap()->Size());
    return Result(obj, copyErr);
  }

  // The scope is released right after the constructor, so it comes from
  // this thread's pool and goes back to it.
  thread_local std::string scopeName;
  scopeName.assign("newfunc: ");
  scopeName.append(instanceID);
  std::shared_ptr<scope::varsScope> scope = scope::AcquireScope(scopeName);
  parser::InstanceState fresh = is.Fresh();
  ArgumentList ctorArgs;
  ctorArgs.args.assign(args.begin() + 1, args.end());
  Result r = fn->Run(instanceID, *scope, fresh, ctorArgs.args);
  scope::RecycleScope(std::move(scope));
  SizeGuess::Remember(clsMap.get(), obj.AsMap()->Size());
  return Result(obj, r.error);
}

}  // namespace ovra::interpreter
