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
#include <memory>
#include <optional>
#include <vector>

#include "interpreter/depth_guard.h"
#include "interpreter/func_inbuilt.h"
#include "interpreter/function.h"
#include "scope/varsscope.h"

namespace ovra::interpreter {

namespace {

const function* AsUserFunction(const Value& v) { return v.As<function>(); }

// The member names new looks for, made once.
const Value& SuperKey() {
  static const Value key = Value::Text("super");
  return key;
}
const Value& InitKey() {
  static const Value key = Value::Text("init");
  return key;
}

// Copies the members of `cls` (and, first, of its super classes) into `obj`.
// `chain` holds the class maps being copied on the way down, so a class that
// lists itself among its own super classes ends in an error instead of
// recursing without end. Sets `ctor` to this level's constructor (the copy
// of its "init" function, or null) and returns this level's error.
Error memberCopy(const MapPtr& cls, const Value& obj, std::vector<const Map*>& chain, Value* ctor) {
  *ctor = Value();
  DepthGuard guard;
  if (!guard.ok()) return NewError("Super classes are nested too deeply");
  for (const Map* m : chain) {
    if (m == cls.get()) return NewError("Class is its own super class");
  }
  chain.push_back(cls.get());

  Error err;
  std::vector<Value> superCtors;
  Value super;
  if (cls->Get(SuperKey(), &super)) {
    if (super.IsList()) {
      for (const Value& s : super.AsList()->Snapshot()) {
        if (!s.IsMap()) continue;
        Value c;
        err = memberCopy(s.AsMap(), obj, chain, &c);
        superCtors.push_back(std::move(c));
      }
    } else {
      err = NewError("Property _super must be a list of super classes");
    }
  }

  std::vector<std::pair<Value, Value>> members = cls->Snapshot();
  // Room for this level's members next to the ones copied so far (members
  // that override a super class's take no new entry).
  obj.AsMap()->Reserve(obj.AsMap()->Size() + members.size());
  for (auto& [key, val] : members) {
    const function* fn = AsUserFunction(val);
    if (fn == nullptr) {
      obj.AsMap()->Set(key, val);
      continue;
    }
    if (key.Equals(InitKey())) {
      Value copy = Value::FromObject(fn->WithThis(obj, Value::NewList(superCtors)));
      obj.AsMap()->Set(key, copy);
      *ctor = std::move(copy);
    } else {
      obj.AsMap()->Set(key, Value::FromObject(fn->WithThis(obj)));
    }
  }
  chain.pop_back();
  return err;
}

}  // namespace

Result newFunc::DocString() const { return Value::Text("New creates a new object instance."); }

Result newFunc::Run(const std::string& instanceID, parser::Scope&, parser::InstanceState& is,
                    const std::vector<Value>& args) const {
  if (args.empty()) return NewError("Need a map as first parameter");
  Result cls = AssertMapParam(1, args[0]);
  if (cls.error) return cls.error;

  Value obj = Value::NewMap();
  std::vector<const Map*> chain;
  Value ctor;
  Error copyErr = memberCopy(cls.value.AsMap(), obj, chain, &ctor);

  Value init;
  obj.AsMap()->Get(InitKey(), &init);
  const function* fn = AsUserFunction(init);
  if (fn == nullptr) return Result(obj, copyErr);

  // The scope is released right after the constructor, so it comes from
  // this thread's pool and goes back to it.
  thread_local std::string scopeName;
  scopeName.assign("newfunc: ");
  scopeName.append(instanceID);
  std::shared_ptr<scope::varsScope> scope = scope::AcquireScope(scopeName);
  parser::InstanceState fresh = is.Fresh();
  std::vector<Value> ctorArgs(args.begin() + 1, args.end());
  Result r = fn->Run(instanceID, *scope, fresh, ctorArgs);
  scope::RecycleScope(std::move(scope));
  return Result(obj, r.error);
}

}  // namespace ovra::interpreter
