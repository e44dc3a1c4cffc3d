// The values of the OVRA language.
//
// A `Value` is a small tagged value that is cheap to copy: null, booleans,
// numbers (binary64) and integers are held inline; texts are shared immutable
// strings; lists, maps and objects are shared references, so copying a list
// value shares the list, as the language requires.
//
// `List` and `Map` guard their contents with their own small lock for every
// single operation. Sink actions on worker threads and the console may touch
// the same container; the language leaves coordination to programs, but the
// process must never crash or corrupt a container. Operations that walk
// nested containers (equality, text forms) take a snapshot of each level and
// never hold two container locks at once, so a container that contains itself
// cannot deadlock them.
#ifndef OVRA_VALUE_VALUE_H_
#define OVRA_VALUE_VALUE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "value/spin_lock.h"

namespace ovra {

class List;
class Map;
class Object;

using TextPtr = std::shared_ptr<const std::string>;
using ListPtr = std::shared_ptr<List>;
using MapPtr = std::shared_ptr<Map>;
using ObjectPtr = std::shared_ptr<const Object>;

class Value {
 public:
  // The order of the kinds is also the order in which map keys of different
  // kinds appear in the default text form of a map.
  enum class Kind : uint8_t { kNull, kBool, kNumber, kInteger, kText, kList, kMap, kObject };

  Value() noexcept { u_.scalar = 0; }  // null
  Value(const Value& other) : kind_(other.kind_) {
    if (other.HoldsPointer()) {
      CopyPointerFrom(other);
    } else {
      u_.scalar = other.u_.scalar;
    }
  }
  Value(Value&& other) noexcept : kind_(other.kind_) {
    if (other.HoldsPointer()) {
      MovePointerFrom(other);
    } else {
      u_.scalar = other.u_.scalar;
    }
  }
  Value& operator=(const Value& other) {
    if (other.HoldsPointer()) return *this = Value(other);
    // A plain value is read before letting go: `other` may live inside
    // what this holds.
    const Kind kind = other.kind_;
    const uint64_t bits = other.u_.scalar;
    if (HoldsPointer()) Release();
    kind_ = kind;
    u_.scalar = bits;
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (!HoldsPointer()) {
      TakeFrom(other);
    } else if (this != &other) {
      // What this holds goes only after `other` is taken: `other` may live
      // inside it.
      Value old(std::move(*this));
      TakeFrom(other);
    }
    return *this;
  }
  ~Value() {
    if (HoldsPointer()) Release();
  }

  static Value Bool(bool b) {
    Value v(Kind::kBool);
    v.u_.scalar = b ? 1 : 0;
    return v;
  }
  static Value Number(double d) {
    Value v(Kind::kNumber);
    v.u_.number = d;
    return v;
  }
  static Value Integer(int64_t i) {
    Value v(Kind::kInteger);
    v.u_.integer = i;
    return v;
  }
  static Value Text(std::string s);
  static Value Text(std::string_view s) { return Text(std::string(s)); }
  static Value Text(const char* s) { return Text(std::string(s)); }
  // The one text value of the member name `s` (a map key written in the
  // program: a field, a method, a class key), made on first use and kept
  // for the rest of the process. Every map key and member path made from
  // program text through it shares one text, so a map finds such a key by
  // the text's address before it compares any bytes. Texts that cannot be
  // member names (empty, long, or holding anything but letters, digits and
  // "_") are made as Text makes them. Safe from any thread.
  static Value KeyText(std::string_view s);
  static Value Text(TextPtr s) {
    Value v(Kind::kText);
    new (&v.u_.text) TextPtr(std::move(s));
    return v;
  }
  static Value FromList(ListPtr l) {
    Value v(Kind::kList);
    new (&v.u_.list) ListPtr(std::move(l));
    return v;
  }
  static Value FromMap(MapPtr m) {
    Value v(Kind::kMap);
    new (&v.u_.map) MapPtr(std::move(m));
    return v;
  }
  static Value FromObject(ObjectPtr o) {
    Value v(Kind::kObject);
    new (&v.u_.object) ObjectPtr(std::move(o));
    return v;
  }
  // A new list or map holding the given items.
  static Value NewList(std::vector<Value> items = {});
  static Value NewMap();

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind() == Kind::kNull; }
  bool IsBool() const { return kind() == Kind::kBool; }
  bool IsNumber() const { return kind() == Kind::kNumber; }
  bool IsInteger() const { return kind() == Kind::kInteger; }
  bool IsText() const { return kind() == Kind::kText; }
  bool IsList() const { return kind() == Kind::kList; }
  bool IsMap() const { return kind() == Kind::kMap; }
  bool IsObject() const { return kind() == Kind::kObject; }

  // REQUIRES: the value is of the accessor's kind (otherwise
  // std::bad_variant_access is thrown).
  bool AsBool() const { return Checked(Kind::kBool).u_.scalar != 0; }
  double AsNumber() const { return Checked(Kind::kNumber).u_.number; }
  int64_t AsInteger() const { return Checked(Kind::kInteger).u_.integer; }
  const std::string& AsText() const { return *Checked(Kind::kText).u_.text; }
  const TextPtr& AsTextPtr() const { return Checked(Kind::kText).u_.text; }
  const ListPtr& AsList() const { return Checked(Kind::kList).u_.list; }
  const MapPtr& AsMap() const { return Checked(Kind::kMap).u_.map; }
  const ObjectPtr& AsObject() const { return Checked(Kind::kObject).u_.object; }

  // The object as a particular subclass, or null when it is something else.
  template <typename T>
  const T* As() const {
    return IsObject() ? dynamic_cast<const T*>(AsObject().get()) : nullptr;
  }

  // Default text form: "<nil>", "true", numbers in shortest round-trip form,
  // texts unquoted, lists "[a b]", maps "map[k:v ...]" in key order, objects
  // by their own text form.
  std::string String() const;
  void AppendString(std::string* out) const;

  // Name of the value's type for messages (`%T`).
  std::string TypeName() const;

  // Language equality (`==`): same kind and equal content. Numbers compare as
  // binary64 (NaN equals nothing, 0 equals -0), objects by identity, lists and
  // maps by content. Self-containing containers terminate.
  bool Equals(const Value& other) const;

  // Hash consistent with `Equals` for every value except NaN (which equals
  // nothing and is never looked up).
  size_t Hash() const;

  // True when this is the very same reference (or equal plain value).
  bool Identical(const Value& other) const;

 private:
  // A hand-written tagged union rather than std::variant: copies and moves
  // of the plain kinds (the common case in arithmetic and loops) are a tag
  // test and an 8-byte copy instead of a visit through a jump table.
  union Payload {
    Payload() noexcept {}
    ~Payload() {}
    uint64_t scalar;  // null (0), bool (0 or 1)
    double number;
    int64_t integer;
    TextPtr text;
    ListPtr list;
    MapPtr map;
    ObjectPtr object;
  };
  explicit Value(Kind kind) noexcept : kind_(kind) { u_.scalar = 0; }

  // Takes what `other` holds, leaving it null. REQUIRES: this holds no
  // pointer (it is null or plain).
  void TakeFrom(Value& other) noexcept {
    kind_ = other.kind_;
    if (other.HoldsPointer()) {
      MovePointerFrom(other);
    } else {
      u_.scalar = other.u_.scalar;
    }
  }

  bool HoldsPointer() const { return kind_ >= Kind::kText; }
  const Value& Checked(Kind kind) const {
    if (kind_ != kind) ThrowWrongKind();
    return *this;
  }
  [[noreturn]] static void ThrowWrongKind();
  // REQUIRES: kind_ is other's kind, a pointer kind, and u_ holds nothing.
  void CopyPointerFrom(const Value& other);
  // The same, taking the pointer and leaving `other` null.
  void MovePointerFrom(Value& other) noexcept {
    // Every pointer kind is a shared_ptr of the same layout; the moved-from
    // pointer is empty, so nothing is left to destroy in `other`.
    switch (other.kind_) {
      case Kind::kText:
        new (&u_.text) TextPtr(std::move(other.u_.text));
        break;
      case Kind::kList:
        new (&u_.list) ListPtr(std::move(other.u_.list));
        break;
      case Kind::kMap:
        new (&u_.map) MapPtr(std::move(other.u_.map));
        break;
      default:
        new (&u_.object) ObjectPtr(std::move(other.u_.object));
        break;
    }
    other.kind_ = Kind::kNull;
    other.u_.scalar = 0;
  }
  // Destroys the pointer held and leaves the value null.
  void Release() noexcept;

  Payload u_;
  Kind kind_ = Kind::kNull;
};

// Destroys the values in `pending`, emptying every container of which it
// holds the last reference first, so that deeply nested values are released
// in a loop instead of by recursion.
void ReleaseValues(std::vector<Value>* pending);

// Orders values the way map keys appear in the default text form: by kind
// first (see `Value::Kind`), then null, false before true, numbers ascending
// with NaN first, integers ascending, texts byte-wise; lists, maps and objects
// of one kind keep no particular order (by address).
bool KeyLess(const Value& a, const Value& b);

// Base of values with their own text and JSON form: user functions and the
// compiled regular expressions of rule state conditions.
class Object {
 public:
  virtual ~Object() = default;
  // The object's own text form (used by the default text form).
  virtual std::string String() const = 0;
  // Writes the object's JSON form into `out`; false when it has none.
  virtual bool JSON(std::string* out) const {
    (void)out;
    return false;
  }
  // Name of the type for messages.
  virtual std::string TypeName() const { return "object"; }
};

// An ordered sequence of values, shared by reference. Every method takes the
// list's own lock for the duration of that single operation.
class List {
 public:
  List() = default;
  explicit List(std::vector<Value> items) : items_(std::move(items)) {}
  // Releases nested containers without recursing (see ReleaseValues).
  ~List();
  List(const List&) = delete;
  List& operator=(const List&) = delete;

  size_t Size() const;
  // False when `i` is out of range.
  bool Get(size_t i, Value* out) const;
  bool Set(size_t i, Value v);
  void Append(Value v);
  // REQUIRES for success: i <= Size(). Returns false otherwise.
  bool Insert(size_t i, Value v);
  // Removes item `i`; false when out of range.
  bool Erase(size_t i);
  // A copy of the items at this moment.
  std::vector<Value> Snapshot() const;
  // The same appended to `out`, so that joining lists copies each item once.
  void AppendSnapshotTo(std::vector<Value>* out) const;
  // True when an item equals `v` (Value::Equals) at this moment: the items
  // are compared in place, under the list's lock. REQUIRES: `v` is neither a
  // list nor a map (comparing those takes other containers' locks).
  bool ContainsFlat(const Value& v) const;
  void Replace(std::vector<Value> items);
  // Empties the list and hands its items over in their storage, for code
  // that keeps the storage of lists it made to fill the next one.
  std::vector<Value> TakeItems();
  // True when the list holds exactly `items` at this moment, in this order:
  // numbers with the same bits, the very same texts, lists, maps and objects.
  bool SameItems(std::span<const Value> items) const;
  // How many times the list has been changed so far. Every change (a store,
  // even of the value already there, an append, an insert, an erase, a
  // replace) counts, reads do not: a list that shows the same count twice
  // held the same items in between, so code that worked something out from
  // a snapshot can tell in one step that it still holds.
  uint64_t Changes() const { return changes_.load(std::memory_order_acquire); }
  // Snapshot together with the count of changes it was taken at.
  std::vector<Value> Snapshot(uint64_t* changes) const;

 private:
  friend void ReleaseValues(std::vector<Value>* pending);
  // Counts one change. REQUIRES: mu_ held.
  void Changed() {
    changes_.store(changes_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }
  mutable SpinLock mu_;
  std::vector<Value> items_;  // GUARDED_BY(mu_)
  // Written under mu_, read without it (see Changes).
  std::atomic<uint64_t> changes_{0};
};

// An unordered set of entries key to value; keys are values of any kind and
// are found by language equality (so the number 1 and the text 1 are two
// different keys). NaN keys equal nothing: each one stored is a new entry that
// no lookup finds. Every method takes the map's own lock for that operation.
class Map {
 public:
  Map() = default;
  ~Map();
  Map(const Map&) = delete;
  Map& operator=(const Map&) = delete;

  size_t Size() const;
  bool Get(const Value& key, Value* out) const;
  bool Contains(const Value& key) const;
  // Stores `val` under `key`, replacing an equal key's value.
  void Set(const Value& key, Value val);
  // Get and Set of the text key `key`, given by its bytes: the key's text
  // value is made only when a new entry is stored.
  bool GetText(std::string_view key, Value* out) const;
  void SetText(std::string_view key, Value val);
  // Makes room for `n` entries in all, so that filling a new map of known
  // size grows its storage once.
  void Reserve(size_t n);
  // Replaces all entries by `entries`, in their order, taking their storage:
  // one step for a map filled from entries known to be distinct.
  // REQUIRES: no two keys of `entries` are equal.
  void Assign(std::vector<std::pair<Value, Value>> entries);
  // Empties the map and hands its entries over in their storage, for code
  // that keeps the storage of maps it made to fill the next one.
  std::vector<std::pair<Value, Value>> TakeEntries();
  // Removes the entry of `key`; false when there is none.
  bool Erase(const Value& key);
  // The entries at this moment, in no particular order.
  std::vector<std::pair<Value, Value>> Snapshot() const;
  // The same into `out` (emptied first), whose storage is reused, for code
  // that copies maps over and over.
  void SnapshotInto(std::vector<std::pair<Value, Value>>* out) const;
  // True when the map holds exactly `entries` at this moment, in this order,
  // keys and values alike the very same as List::SameItems compares them.
  bool SameEntries(std::span<const std::pair<Value, Value>> entries) const;
  // How many times the map has been changed so far, counted as for
  // List::Changes: any store, assign or erase counts, reads do not.
  uint64_t Changes() const { return changes_.load(std::memory_order_acquire); }
  // Snapshot together with the count of changes it was taken at.
  std::vector<std::pair<Value, Value>> Snapshot(uint64_t* changes) const;
  // The entries at this moment in ascending `KeyLess` order.
  std::vector<std::pair<Value, Value>> SortedSnapshot() const;
  std::vector<Value> Keys() const;

 private:
  friend void ReleaseValues(std::vector<Value>* pending);
  // The entry of `key`, or entries_.size() when there is none.
  // REQUIRES: mu_ held; `key` is not NaN.
  size_t FindLocked(const Value& key) const;
  // The same for a text key. A small map looks at the entries whose tag
  // matches the key's first, comparing addresses only.
  // REQUIRES: mu_ held; `key` is a text.
  inline size_t FindTextKeyLocked(const Value& key) const;
  // The same for a key that is no text, out of line so that the text keys'
  // search stays small. REQUIRES: mu_ held; `key` is not NaN.
  [[gnu::noinline]] size_t FindOtherLocked(const Value& key) const;
  // True when `key` cannot be in the map (NaN, or no text while the map
  // holds texts only); needs no lock.
  bool NoSuchKey(const Value& key) const;
  // The same for the text key `key`, by its bytes. REQUIRES: mu_ held.
  size_t FindTextLocked(std::string_view key) const;
  // The entry whose key `matches`, `hash` being the key's hash for the index.
  template <typename Matches>
  size_t FindWith(uint64_t hash, Matches&& matches) const;
  // Stores `val` in the entry `entry`, moving the value it held to `*old`
  // (to be let go of after the lock). REQUIRES: mu_ held; `*old` is null.
  void ReplaceLocked(size_t entry, Value&& val, Value* old);
  // Adds the entry (key, val) for a key that the map lacks, as entry
  // `entry`. REQUIRES: mu_ held; entry is entries_.size().
  template <typename Key>
  void AddLocked(size_t entry, Key&& key, Value&& val);
  // Get of a key that is no text, out of the text keys' way.
  // REQUIRES: !NoSuchKey(key).
  [[gnu::noinline]] bool GetOther(const Value& key, Value* out) const;
  // Stores a key that is no text (out of the text keys' way).
  [[gnu::noinline]] void SetOther(const Value& key, Value val);
  // Adds the new entry `entry` to the index. REQUIRES: mu_ held.
  void IndexAdd(size_t entry);
  // Makes the index over all entries, sized for their number.
  void IndexRebuild();
  // The index position holding `entry`. REQUIRES: the entry is indexed.
  size_t IndexPosition(size_t entry) const;
  // Empties index position `pos`, moving later entries of its probe run up.
  void IndexRemoveAt(size_t pos);
  // Writes the tag of entry `entry`'s key. REQUIRES: mu_ held; no index.
  void SetTag(size_t entry);
  // Writes the tags of all entries and counts the kinds of their keys.
  // REQUIRES: mu_ held.
  void Recount();
  // Counts one change. REQUIRES: mu_ held.
  void Changed() {
    changes_.store(changes_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }

  mutable SpinLock mu_;
  // Entries in insertion order. Small maps are searched linearly; once a map
  // outgrows that, `index_` (open addressing, linear probing, a power of two
  // in size, at most half full) finds every non-NaN key's entry: a position
  // holds (32 hash bits << 32) | (entry + 1), or 0 when empty.
  std::vector<std::pair<Value, Value>> entries_;  // GUARDED_BY(mu_)
  std::vector<uint64_t> index_;                   // GUARDED_BY(mu_)
  // While the map has no index, byte i is a tag of entry i's key (a byte
  // of a text key's address, anything for other keys): a text key's search
  // compares the key of each entry whose tag matches, eight tags in one
  // step, instead of every key in turn.
  uint64_t tags_ = 0;  // GUARDED_BY(mu_)
  // The entry that a text key given by its bytes was found at last (any
  // number once that entry has gone): looked at first by the next such
  // search, as a key is mostly read and then written (m[k] := m[k] + 1).
  // Written by reads too, under mu_.
  mutable size_t lastFound_ = 0;  // GUARDED_BY(mu_)
  // The number of keys that are no texts, changed under mu_ and read
  // without it: a map filled through variable paths holds text keys only,
  // and reading a number index from it (m[1] tries the number first) then
  // needs neither the lock nor a search.
  std::atomic<size_t> otherKeys_{0};
  // The number of text keys not made by Value::KeyText (or made once its
  // texts were no longer known by address). While it is 0, a small map
  // misses a KeyText key after comparing addresses only.
  size_t unsharedTextKeys_ = 0;  // GUARDED_BY(mu_)
  // Written under mu_, read without it (see Changes).
  std::atomic<uint64_t> changes_{0};
};

}  // namespace ovra

#endif  // OVRA_VALUE_VALUE_H_
