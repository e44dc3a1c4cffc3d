#include "value/value.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <set>
#include <span>

#include "value/block_reuse.h"
#include "value/text.h"

namespace ovra {

// The payload is chosen by the tag alone, and two places rely on the order
// of the kinds: HoldsPointer() takes every kind from kText on as a shared
// pointer, and MovePointerFrom() takes a pointer kind it does not name as
// an object. Reordering Kind must fail here, not in a copy at run time.
namespace {
using K = Value::Kind;
constexpr bool HoldsPointerByTag(K k) {
  switch (k) {
    case K::kText:
    case K::kList:
    case K::kMap:
    case K::kObject:
      return true;
    case K::kNull:
    case K::kBool:
    case K::kNumber:
    case K::kInteger:
      return false;
  }
  return false;
}
constexpr bool KindOrderAgrees() {
  for (K k :
       {K::kNull, K::kBool, K::kNumber, K::kInteger, K::kText, K::kList, K::kMap, K::kObject}) {
    if ((k >= K::kText) != HoldsPointerByTag(k)) return false;
    if (HoldsPointerByTag(k) && k > K::kObject) return false;
  }
  return true;
}
static_assert(KindOrderAgrees(), "the pointer kinds must follow the plain ones, kObject last");
}  // namespace

namespace {

// The shared state of a text (its reference counts and its string) lives in
// one block of a single size. Each thread keeps a few blocks it let go of
// and hands them to the next texts it makes: a program making and dropping
// a text per step (a loop building one by interpolation) then spends a few
// instructions on that block instead of a trip through the general
// allocator each way. A block freed by another thread than the one that made
// it joins the freeing thread's blocks. The address sanitizer build takes
// every block from the general allocator, so that it still sees each use
// after release.
constexpr size_t kTextBlockSize = 64;
constexpr uint32_t kKeptTextBlocks = 64;

struct KeptBlocks {
  void* head;  // each kept block starts with the address of the next
  uint32_t count;
  bool closed;  // the thread is ending: blocks go back to the allocator
};
// Trivially destructible, so it can still be read while the thread's other
// objects (which may hold texts) are destroyed.
thread_local KeptBlocks tKept{nullptr, 0, false};

// Gives the kept blocks back when the thread ends.
struct KeptBlocksCloser {
  ~KeptBlocksCloser() {
    tKept.closed = true;
    while (tKept.head != nullptr) {
      void* next = *static_cast<void**>(tKept.head);
      ::operator delete(tKept.head);
      tKept.head = next;
    }
    tKept.count = 0;
  }
};
thread_local KeptBlocksCloser tKeptCloser;

constexpr bool kKeepTextBlocks = kReuseBlocks;

void* NewTextBlock() {
  if (kKeepTextBlocks && tKept.head != nullptr) {
    void* block = tKept.head;
    tKept.head = *static_cast<void**>(block);
    --tKept.count;
    return block;
  }
  return ::operator new(kTextBlockSize);
}

void FreeTextBlock(void* block) {
  if (kKeepTextBlocks && !tKept.closed && tKept.count < kKeptTextBlocks) {
    if (tKept.count == 0) (void)&tKeptCloser;  // made (once) so that it runs at thread end
    *static_cast<void**>(block) = tKept.head;
    tKept.head = block;
    ++tKept.count;
    return;
  }
  ::operator delete(block);
}

// An allocator of texts' shared states: what `Source` takes (Take gives
// null for what it does not) comes from it and goes back to it (Give tells
// whether it took `p`), anything else from the general allocator.
template <typename T, typename Source>
struct SourceAllocator {
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = SourceAllocator<U, Source>;
  };
  SourceAllocator() = default;
  template <typename U>
  explicit SourceAllocator(const SourceAllocator<U, Source>&) noexcept {}
  T* allocate(size_t n) {
    if (alignof(T) <= alignof(std::max_align_t)) {
      if (void* p = Source::Take(n * sizeof(T))) return static_cast<T*>(p);
    }
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) noexcept {
    if (!Source::Give(p, n * sizeof(T))) std::allocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(const SourceAllocator<U, Source>&) const noexcept {
    return true;
  }
};

// Single objects of at most a block come from the kept blocks.
struct TextBlocks {
  static void* Take(size_t bytes) { return bytes <= kTextBlockSize ? NewTextBlock() : nullptr; }
  static bool Give(void* p, size_t bytes) {
    if (bytes > kTextBlockSize) return false;
    FreeTextBlock(p);
    return true;
  }
};
template <typename T>
using TextAllocator = SourceAllocator<T, TextBlocks>;

}  // namespace

Value Value::Text(std::string s) {
  return Text(std::allocate_shared<const std::string>(TextAllocator<std::string>(), std::move(s)));
}

namespace {

// Member names are short: longer texts are never shared as keys.
constexpr size_t kLongestKeyText = 64;

bool IsKeyText(std::string_view s) {
  if (s.empty() || s.size() > kLongestKeyText) return false;
  for (char c : s) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || static_cast<unsigned char>(c) >= 0x80;
    if (!word) return false;
  }
  return true;
}

// The texts KeyText shares live in one block of their own, so that a text
// can be told to be one of them by its address alone (see IsSharedKey).
// Nothing is ever taken back from the block; once it is full, further names
// are made as other texts are, shared as well but not known by address.
constexpr size_t kKeyTextBytes = size_t{1} << 18;
alignas(std::max_align_t) unsigned char keyTextBlock[kKeyTextBytes];
size_t keyTextUsed = 0;  // GUARDED_BY(the KeyText table's lock)

bool InKeyTextBlock(const void* p) {
  return reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(keyTextBlock) < kKeyTextBytes;
}

// The block's room in order; what it holds is never given back.
// REQUIRES (Take): the KeyText table's lock held.
struct KeyTextBlock {
  static void* Take(size_t bytes) {
    constexpr size_t align = alignof(std::max_align_t);
    bytes = (bytes + align - 1) / align * align;
    if (bytes > kKeyTextBytes - keyTextUsed) return nullptr;
    void* p = keyTextBlock + keyTextUsed;
    keyTextUsed += bytes;
    return p;
  }
  static bool Give(void* p, size_t) { return InKeyTextBlock(p); }
};

// True when `v` is a text made by KeyText and known by its address: no
// other text value holds the same bytes with such an address.
inline bool IsSharedKey(const Value& v) {
  return v.IsText() && InKeyTextBlock(v.AsTextPtr().get());
}

}  // namespace

Value Value::KeyText(std::string_view s) {
  if (!IsKeyText(s)) return Text(s);
  // Made from program text only (component validation), so the table grows
  // with the program, not with its run, and is never emptied: its texts are
  // shared by maps and paths that may outlive any one program.
  static std::mutex mu;
  static auto* table = new std::unordered_map<std::string_view, Value>();
  std::lock_guard<std::mutex> lock(mu);
  auto it = table->find(s);
  if (it != table->end()) return it->second;
  Value v = Text(
      std::allocate_shared<const std::string>(SourceAllocator<std::string, KeyTextBlock>(), s));
  table->emplace(std::string_view(v.AsText()), v);
  return v;
}

void Value::ThrowWrongKind() { throw std::bad_variant_access(); }

void Value::CopyPointerFrom(const Value& other) {
  switch (other.kind_) {
    case Kind::kText:
      new (&u_.text) TextPtr(other.u_.text);
      break;
    case Kind::kList:
      new (&u_.list) ListPtr(other.u_.list);
      break;
    case Kind::kMap:
      new (&u_.map) MapPtr(other.u_.map);
      break;
    case Kind::kObject:
      new (&u_.object) ObjectPtr(other.u_.object);
      break;
    default:
      u_.scalar = other.u_.scalar;
      break;
  }
}

void Value::Release() noexcept {
  switch (kind_) {
    case Kind::kText:
      u_.text.~TextPtr();
      break;
    case Kind::kList:
      u_.list.~ListPtr();
      break;
    case Kind::kMap:
      u_.map.~MapPtr();
      break;
    case Kind::kObject:
      u_.object.~ObjectPtr();
      break;
    default:
      break;
  }
  kind_ = Kind::kNull;
  u_.scalar = 0;
}

Value Value::NewList(std::vector<Value> items) {
  return FromList(std::make_shared<List>(std::move(items)));
}

Value Value::NewMap() { return FromMap(std::make_shared<Map>()); }

// --- text form -------------------------------------------------------------

namespace {

// Containers currently being written, so that a list that contains itself
// prints "[...]" instead of recursing without end. Nesting deeper than
// kMaxTextDepth also prints "[...]": the text form recurses once per level,
// and a program can build a list nested a million levels deep in a loop.
constexpr size_t kMaxTextDepth = 1000;

struct TextGuard {
  std::vector<const void*> open;
  bool Enter(const void* p) {
    if (open.size() >= kMaxTextDepth) return false;
    if (std::find(open.begin(), open.end(), p) != open.end()) return false;
    open.push_back(p);
    return true;
  }
  void Leave() { open.pop_back(); }
};

void AppendText(const Value& v, std::string* out, TextGuard* guard) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      out->append("<nil>");
      return;
    case Value::Kind::kBool:
      out->append(v.AsBool() ? "true" : "false");
      return;
    case Value::Kind::kNumber:
      AppendNumber(v.AsNumber(), out);
      return;
    case Value::Kind::kInteger:
      out->append(std::to_string(v.AsInteger()));
      return;
    case Value::Kind::kText:
      out->append(v.AsText());
      return;
    case Value::Kind::kList: {
      if (!guard->Enter(v.AsList().get())) {
        out->append("[...]");
        return;
      }
      out->push_back('[');
      bool first = true;
      for (const Value& item : v.AsList()->Snapshot()) {
        if (!first) out->push_back(' ');
        first = false;
        AppendText(item, out, guard);
      }
      out->push_back(']');
      guard->Leave();
      return;
    }
    case Value::Kind::kMap: {
      if (!guard->Enter(v.AsMap().get())) {
        out->append("map[...]");
        return;
      }
      out->append("map[");
      bool first = true;
      for (const auto& [key, val] : v.AsMap()->SortedSnapshot()) {
        if (!first) out->push_back(' ');
        first = false;
        AppendText(key, out, guard);
        out->push_back(':');
        AppendText(val, out, guard);
      }
      out->push_back(']');
      guard->Leave();
      return;
    }
    case Value::Kind::kObject:
      out->append(v.AsObject()->String());
      return;
  }
}

}  // namespace

void Value::AppendString(std::string* out) const {
  switch (kind()) {
    case Kind::kText:
      out->append(AsText());
      return;
    case Kind::kNumber:
      AppendNumber(AsNumber(), out);
      return;
    default: {
      TextGuard guard;
      AppendText(*this, out, &guard);
    }
  }
}

std::string Value::String() const {
  if (IsText()) return AsText();
  std::string out;
  AppendString(&out);
  return out;
}

std::string Value::TypeName() const {
  switch (kind()) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "bool";
    case Kind::kNumber:
      return "number";
    case Kind::kInteger:
      return "integer";
    case Kind::kText:
      return "string";
    case Kind::kList:
      return "list";
    case Kind::kMap:
      return "map";
    case Kind::kObject:
      return AsObject()->TypeName();
  }
  return "unknown";
}

// --- equality --------------------------------------------------------------
//
// Containers are compared with an explicit work list rather than recursion,
// so a list nested a million levels deep compares without exhausting the
// stack. A pair of containers met again is taken as equal: whatever differs
// between them is found on another pair, which makes self-containing values
// terminate.

namespace {

bool FlatEquals(const Value& a, const Value& b) {
  switch (a.kind()) {
    case Value::Kind::kNull:
      return true;
    case Value::Kind::kBool:
      return a.AsBool() == b.AsBool();
    case Value::Kind::kNumber:
      return a.AsNumber() == b.AsNumber();
    case Value::Kind::kInteger:
      return a.AsInteger() == b.AsInteger();
    case Value::Kind::kText:
      return a.AsTextPtr() == b.AsTextPtr() || a.AsText() == b.AsText();
    case Value::Kind::kObject:
      return a.AsObject() == b.AsObject();
    default:
      return false;
  }
}

}  // namespace

bool Value::Equals(const Value& other) const {
  if (kind() != other.kind()) return false;
  if (!IsList() && !IsMap()) return FlatEquals(*this, other);
  std::vector<std::pair<Value, Value>> work;
  work.emplace_back(*this, other);
  std::set<std::pair<const void*, const void*>> seen;
  while (!work.empty()) {
    auto [a, b] = std::move(work.back());
    work.pop_back();
    if (a.kind() != b.kind()) return false;
    if (a.IsList()) {
      if (a.AsList() == b.AsList()) continue;
      if (!seen.emplace(a.AsList().get(), b.AsList().get()).second) continue;
      std::vector<Value> x = a.AsList()->Snapshot();
      std::vector<Value> y = b.AsList()->Snapshot();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); i++) work.emplace_back(std::move(x[i]), std::move(y[i]));
    } else if (a.IsMap()) {
      if (a.AsMap() == b.AsMap()) continue;
      if (!seen.emplace(a.AsMap().get(), b.AsMap().get()).second) continue;
      auto x = a.AsMap()->Snapshot();
      if (x.size() != b.AsMap()->Size()) return false;
      for (auto& [key, val] : x) {
        Value theirs;
        if (!b.AsMap()->Get(key, &theirs)) return false;
        work.emplace_back(std::move(val), std::move(theirs));
      }
    } else if (!FlatEquals(a, b)) {
      return false;
    }
  }
  return true;
}

bool Value::Identical(const Value& other) const {
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case Kind::kList:
      return AsList() == other.AsList();
    case Kind::kMap:
      return AsMap() == other.AsMap();
    case Kind::kObject:
      return AsObject() == other.AsObject();
    default:
      return Equals(other);
  }
}

size_t Value::Hash() const {
  const size_t salt = static_cast<size_t>(kind()) * 0x9E3779B97F4A7C15ull;
  switch (kind()) {
    case Kind::kNull:
      return salt;
    case Kind::kBool:
      return salt ^ (AsBool() ? 1 : 2);
    case Kind::kNumber: {
      double d = AsNumber();
      if (d == 0) d = 0;  // -0 and 0 are equal keys
      return salt ^ std::hash<double>()(d);
    }
    case Kind::kInteger:
      return salt ^ std::hash<int64_t>()(AsInteger());
    case Kind::kText:
      return salt ^ std::hash<std::string_view>()(AsText());
    // Content equality of containers: every list (map) key shares one bucket
    // chain. Programs are refused such keys in literals; this only keeps
    // lookups correct for whoever stores one anyway.
    case Kind::kList:
    case Kind::kMap:
      return salt;
    case Kind::kObject:
      return salt ^ std::hash<const void*>()(AsObject().get());
  }
  return 0;
}

bool KeyLess(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return a.kind() < b.kind();
  switch (a.kind()) {
    case Value::Kind::kNull:
      return false;
    case Value::Kind::kBool:
      return !a.AsBool() && b.AsBool();
    case Value::Kind::kNumber: {
      double x = a.AsNumber(), y = b.AsNumber();
      if (std::isnan(x)) return !std::isnan(y);
      if (std::isnan(y)) return false;
      return x < y;
    }
    case Value::Kind::kInteger:
      return a.AsInteger() < b.AsInteger();
    case Value::Kind::kText:
      return a.AsText() < b.AsText();
    case Value::Kind::kList:
      return std::less<const void*>()(a.AsList().get(), b.AsList().get());
    case Value::Kind::kMap:
      return std::less<const void*>()(a.AsMap().get(), b.AsMap().get());
    case Value::Kind::kObject:
      return std::less<const void*>()(a.AsObject().get(), b.AsObject().get());
  }
  return false;
}

// --- releasing deep values ---------------------------------------------------
//
// Dropping the last reference to a list nested a million levels deep would
// run a million nested destructors. Instead a container that dies hands its
// items to a work list, and items that are themselves the last reference to
// a container are emptied into that list before they die, so destruction
// runs in a loop with a flat stack.

namespace {

// True when `v` holds the last reference to a list or map: dropping it would
// run that container's destructor, one level deeper.
inline bool HoldsLastContainer(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kList:
      return v.AsList().use_count() == 1;
    case Value::Kind::kMap:
      return v.AsMap().use_count() == 1;
    default:
      return false;
  }
}

// Moves the values among `items` that hold the last reference to a container
// into `pending`; the others stay where they are and die with `items`. A
// container of plain values thus never touches `pending`, which allocates
// nothing until the first nested container is met.
void DeferContainers(std::span<Value> items, std::vector<Value>* pending) {
  for (Value& item : items) {
    if (HoldsLastContainer(item)) pending->push_back(std::move(item));
  }
}

void DeferContainers(std::span<std::pair<Value, Value>> entries, std::vector<Value>* pending) {
  for (auto& [key, val] : entries) {
    if (HoldsLastContainer(key)) pending->push_back(std::move(key));
    if (HoldsLastContainer(val)) pending->push_back(std::move(val));
  }
}

}  // namespace

void ReleaseValues(std::vector<Value>* pending) {
  while (!pending->empty()) {
    Value v = std::move(pending->back());
    pending->pop_back();
    if (v.IsList() && v.AsList().use_count() == 1) {
      List& l = *v.AsList();
      std::lock_guard<SpinLock> lock(l.mu_);
      DeferContainers(l.items_, pending);
      l.items_.clear();
      l.Changed();
    } else if (v.IsMap() && v.AsMap().use_count() == 1) {
      Map& m = *v.AsMap();
      std::lock_guard<SpinLock> lock(m.mu_);
      m.index_.clear();
      DeferContainers(m.entries_, pending);
      m.entries_.clear();
      m.unsharedTextKeys_ = 0;
      m.otherKeys_.store(0, std::memory_order_release);
      m.Changed();
    }
    // `v` dies here; a container it held last is already empty.
  }
}

// A container of plain values (the common case) is released in place; only
// nested containers it held last go through the work list.
List::~List() {
  std::vector<Value> pending;
  DeferContainers(items_, &pending);
  items_.clear();
  if (!pending.empty()) ReleaseValues(&pending);
}

Map::~Map() {
  // One pass over the entries in place: a map mostly holds no container of
  // which it has the last reference (an object's methods, fields, a shared
  // super list), and then nothing is moved.
  std::vector<Value> pending;
  for (auto& [key, val] : entries_) {
    if (HoldsLastContainer(key)) [[unlikely]]
      pending.push_back(std::move(key));
    if (HoldsLastContainer(val)) [[unlikely]]
      pending.push_back(std::move(val));
  }
  entries_.clear();
  if (!pending.empty()) [[unlikely]]
    ReleaseValues(&pending);
}

// --- List ------------------------------------------------------------------

size_t List::Size() const {
  std::lock_guard<SpinLock> l(mu_);
  return items_.size();
}

bool List::Get(size_t i, Value* out) const {
  std::lock_guard<SpinLock> l(mu_);
  if (i >= items_.size()) return false;
  *out = items_[i];
  return true;
}

bool List::Set(size_t i, Value v) {
  Value old;  // released outside the lock
  std::lock_guard<SpinLock> l(mu_);
  if (i >= items_.size()) return false;
  old = std::move(items_[i]);
  items_[i] = std::move(v);
  Changed();
  return true;
}

void List::Append(Value v) {
  std::lock_guard<SpinLock> l(mu_);
  items_.push_back(std::move(v));
  Changed();
}

bool List::Insert(size_t i, Value v) {
  std::lock_guard<SpinLock> l(mu_);
  if (i > items_.size()) return false;
  items_.insert(items_.begin() + static_cast<ptrdiff_t>(i), std::move(v));
  Changed();
  return true;
}

bool List::Erase(size_t i) {
  Value old;
  std::lock_guard<SpinLock> l(mu_);
  if (i >= items_.size()) return false;
  old = std::move(items_[i]);
  items_.erase(items_.begin() + static_cast<ptrdiff_t>(i));
  Changed();
  return true;
}

std::vector<Value> List::Snapshot() const {
  std::lock_guard<SpinLock> l(mu_);
  return items_;
}

std::vector<Value> List::Snapshot(uint64_t* changes) const {
  std::lock_guard<SpinLock> l(mu_);
  *changes = changes_.load(std::memory_order_relaxed);
  return items_;
}

void List::AppendSnapshotTo(std::vector<Value>* out) const {
  std::lock_guard<SpinLock> l(mu_);
  out->insert(out->end(), items_.begin(), items_.end());
}

bool List::ContainsFlat(const Value& v) const {
  std::lock_guard<SpinLock> l(mu_);
  for (const Value& item : items_) {
    if (item.kind() == v.kind() && FlatEquals(item, v)) return true;
  }
  return false;
}

void List::Replace(std::vector<Value> items) {
  std::vector<Value> old;
  std::lock_guard<SpinLock> l(mu_);
  old.swap(items_);
  items_ = std::move(items);
  Changed();
}

std::vector<Value> List::TakeItems() {
  std::lock_guard<SpinLock> l(mu_);
  Changed();
  return std::exchange(items_, std::vector<Value>());
}

namespace {

// The very same value: one kind, and the same bits of a plain value or the
// same shared text, list, map or object (texts by identity, not content).
bool ExactlySame(const Value& a, const Value& b) {
  if (a.IsNumber() && b.IsNumber()) {
    return std::bit_cast<uint64_t>(a.AsNumber()) == std::bit_cast<uint64_t>(b.AsNumber());
  }
  if (a.IsText() && b.IsText()) return a.AsTextPtr() == b.AsTextPtr();
  return a.Identical(b);  // the same containers and objects, equal other plain values
}

}  // namespace

bool List::SameItems(std::span<const Value> items) const {
  std::lock_guard<SpinLock> l(mu_);
  if (items.size() != items_.size()) return false;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!ExactlySame(items_[i], items[i])) return false;
  }
  return true;
}

// --- Map -------------------------------------------------------------------
//
// Lookups compare keys with `Value::Equals`, which for container keys takes
// those containers' own locks. That never touches this map's lock unless a
// map holds itself as a key, which the interpreter refuses.

namespace {
bool IsNaNKey(const Value& v) { return v.IsNumber() && std::isnan(v.AsNumber()); }
}  // namespace

size_t Map::Size() const {
  std::lock_guard<SpinLock> l(mu_);
  return entries_.size();
}

namespace {

// Maps up to this many entries are searched without an index; their tags
// fill one 64-bit word.
constexpr size_t kLinearEntries = 8;

// The index files keys under a hash of its own, consistent with Equals like
// Hash() and cheaper for the common keys: short texts (field names, digits)
// and numbers.
uint64_t MixBits(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  return x;
}

// The bytes of a text of 1 to 8 bytes in one word, in order, the rest zero
// (the word a little-endian load of just those bytes gives). Read by two
// overlapping words or three single bytes that together cover each byte:
// where they overlap they hold the same bytes, so or-ing them is exact.
inline uint64_t ShortTextWord(const char* p, size_t n) {
  if (n >= 4) {
    uint32_t first, last;
    std::memcpy(&first, p, sizeof(first));
    std::memcpy(&last, p + n - 4, sizeof(last));
    return first | (static_cast<uint64_t>(last) << (8 * (n - 4)));
  }
  return static_cast<uint64_t>(static_cast<unsigned char>(p[0])) |
         static_cast<uint64_t>(static_cast<unsigned char>(p[n / 2])) << (8 * (n / 2)) |
         static_cast<uint64_t>(static_cast<unsigned char>(p[n - 1])) << (8 * (n - 1));
}

// The same for the bytes of a stored text of 1 to 8 bytes. The standard
// library here keeps a short string in a 16-byte buffer of its own and a
// longer one in a block of more than 16 bytes, so the first eight bytes of
// any string's storage can be read at once and the ones past its end masked.
inline uint64_t StoredTextWord(const std::string& s) {
  const size_t n = s.size();
#if defined(__GLIBCXX__)
  uint64_t word;
  std::memcpy(&word, s.data(), sizeof(word));
  return word & (~uint64_t{0} >> (64 - 8 * n));
#else
  return ShortTextWord(s.data(), n);
#endif
}

constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;

[[gnu::noinline]] uint64_t LongTextKeyHash(std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  uint64_t h = 0xcbf29ce484222325ull ^ (n * kGolden);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, sizeof(word));
    h = MixBits(h ^ word);
  }
  if (i < n) {
    // The last 1 to 7 bytes, read as the last eight (which overlap bytes
    // already mixed in, so that they stay in the text).
    uint64_t word;
    std::memcpy(&word, p + n - 8, sizeof(word));
    h = MixBits(h ^ word ^ 0x5bd1e995u);
  }
  return h;
}

inline uint64_t TextKeyHash(std::string_view text) {
  const size_t n = text.size();
  // Keys of up to 8 bytes (names, digits) are one word, mixed once.
  if (n > 8) return LongTextKeyHash(text);
  return MixBits((n == 0 ? 0 : ShortTextWord(text.data(), n)) ^ (n * kGolden));
}

uint64_t KeyHash(const Value& key) {
  switch (key.kind()) {
    case Value::Kind::kText:
      return TextKeyHash(key.AsText());
    case Value::Kind::kNumber: {
      double d = key.AsNumber();
      if (d == 0) d = 0;  // -0 and 0 are equal keys
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof(bits));
      return MixBits(bits ^ kGolden);
    }
    default:
      return MixBits(key.Hash());
  }
}

// The index's 32 bits of a key's hash: its upper half, which the last
// multiplication of MixBits has mixed best.
inline uint32_t IndexHashOf(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

uint32_t IndexHash(const Value& key) { return IndexHashOf(KeyHash(key)); }

// Whether the first and the last sizeof(Word) bytes of `a` and `b` agree:
// for sizeof(Word) <= n <= 2 * sizeof(Word), every byte of both.
template <typename Word>
inline bool SameEnds(const char* a, const char* b, size_t n) {
  Word a0, a1, b0, b1;
  std::memcpy(&a0, a, sizeof(Word));
  std::memcpy(&b0, b, sizeof(Word));
  std::memcpy(&a1, a + n - sizeof(Word), sizeof(Word));
  std::memcpy(&b1, b + n - sizeof(Word), sizeof(Word));
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// Whether the map key `entry` is the text `text`. Maps are mostly keyed by
// texts (fields, methods, digits): those compare in place, without the
// general equality's dispatch.
inline bool IsTextKey(const Value& entry, std::string_view text) {
  if (!entry.IsText()) return false;
  const std::string& t = entry.AsText();
  const size_t n = t.size();
  if (n != text.size()) return false;
  const char* a = t.data();
  const char* b = text.data();
  if (n > 16) return std::memcmp(a, b, n) == 0;
  // Keys are mostly short: compared in place rather than by a call, by
  // overlapping reads that together cover every byte.
  if (n > 8) return SameEnds<uint64_t>(a, b, n);
  if (n == 0) return true;
  return StoredTextWord(t) == ShortTextWord(b, n);
}

// The tag of a key held in a small map: one byte of a text's address
// (texts are at least 16 bytes apart, so the byte above the lowest four
// bits tells neighbours apart), 0 for other keys.
inline uint64_t AddressTag(const void* p) { return (reinterpret_cast<uintptr_t>(p) >> 4) & 0xff; }
inline uint64_t KeyTag(const Value& key) {
  return key.IsText() ? AddressTag(key.AsTextPtr().get()) : 0;
}

constexpr uint64_t kLowBytes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// The high bit of each of the first `n` bytes of `tags` (1 <= n <= 8) that
// equals `tag`. A byte just above a match may be marked as well, never a
// match left out: the caller checks the entry of every mark.
inline uint64_t TagMatches(uint64_t tags, uint64_t tag, size_t n) {
  const uint64_t x = tags ^ (tag * kLowBytes);
  return (x - kLowBytes) & ~x & (kHighBits >> (8 * (kLinearEntries - n)));
}

}  // namespace

inline size_t Map::FindTextKeyLocked(const Value& key) const {
  const std::string* text = key.AsTextPtr().get();
  const size_t n = entries_.size();
  if (index_.empty()) {
    // Keys made by Value::KeyText are shared by the map and the member
    // paths that look them up: a small map finds them by the text's
    // address, looking only at entries whose tag is the address's.
    if (n != 0) {
      for (uint64_t marks = TagMatches(tags_, AddressTag(text), n); marks != 0;
           marks &= marks - 1) {
        const size_t i = static_cast<size_t>(std::countr_zero(marks)) / 8;
        const Value& k = entries_[i].first;
        if (k.IsText() && k.AsTextPtr().get() == text) return i;
      }
    }
    // A shared key's bytes are in no other shared text: among shared keys
    // only, missing its address is missing the key.
    if (unsharedTextKeys_ == 0 && IsSharedKey(key)) return n;
  }
  return FindTextLocked(*text);
}

size_t Map::FindLocked(const Value& key) const {
  return key.IsText() ? FindTextKeyLocked(key) : FindOtherLocked(key);
}

template <typename Matches>
size_t Map::FindWith(uint64_t keyHash, Matches&& matches) const {
  if (index_.empty()) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (matches(entries_[i].first)) return i;
    }
    return entries_.size();
  }
  const uint64_t hash = IndexHashOf(keyHash);
  const size_t mask = index_.size() - 1;
  for (size_t pos = hash & mask;; pos = (pos + 1) & mask) {
    const uint64_t slot = index_[pos];
    if (slot == 0) return entries_.size();
    if ((slot >> 32) == hash) {
      const size_t entry = (slot & 0xffffffffu) - 1;
      if (matches(entries_[entry].first)) return entry;
    }
  }
}

size_t Map::FindOtherLocked(const Value& key) const {
  // Small maps never need the hash.
  const uint64_t hash = index_.empty() ? 0 : KeyHash(key);
  return FindWith(hash, [&key](const Value& entry) { return entry.Equals(key); });
}

size_t Map::FindTextLocked(std::string_view key) const {
  const size_t n = entries_.size();
  const size_t len = key.size();
  // A key of 1 to 8 bytes (names, digits) is one word, made once: its hash
  // and each comparison start from it.
  const bool oneWord = len - 1 < 8;
  const uint64_t word = oneWord ? ShortTextWord(key.data(), len) : 0;
  auto same = [key, len, oneWord, word](const Value& entry) {
    if (!entry.IsText()) return false;
    const std::string& t = entry.AsText();
    if (t.size() != len) return false;
    if (oneWord) return StoredTextWord(t) == word;
    return IsTextKey(entry, key);
  };
  // A key is mostly read and then written (m[k] := m[k] + 1): the entry
  // found last is looked at first.
  if (lastFound_ < n && same(entries_[lastFound_].first)) return lastFound_;
  size_t found = n;
  if (index_.empty()) {
    for (size_t i = 0; i < n; ++i) {
      if (same(entries_[i].first)) {
        found = i;
        break;
      }
    }
  } else {
    const uint32_t hash = IndexHashOf(oneWord ? MixBits(word ^ (len * kGolden)) : TextKeyHash(key));
    const size_t mask = index_.size() - 1;
    for (size_t pos = hash & mask;; pos = (pos + 1) & mask) {
      const uint64_t slot = index_[pos];
      if (slot == 0) break;
      if ((slot >> 32) == hash) {
        const size_t entry = (slot & 0xffffffffu) - 1;
        if (same(entries_[entry].first)) {
          found = entry;
          break;
        }
      }
    }
  }
  if (found != n) lastFound_ = found;
  return found;
}

void Map::SetTag(size_t entry) {
  const unsigned shift = static_cast<unsigned>(8 * entry);
  tags_ = (tags_ & ~(uint64_t{0xff} << shift)) | (KeyTag(entries_[entry].first) << shift);
}

void Map::Recount() {
  size_t others = 0;
  size_t unshared = 0;
  uint64_t tags = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Value& key = entries_[i].first;
    if (!key.IsText()) {
      ++others;
      continue;
    }
    const std::string* text = key.AsTextPtr().get();
    unshared += InKeyTextBlock(text) ? 0 : 1;
    if (i < kLinearEntries) tags |= AddressTag(text) << (8 * i);
  }
  tags_ = tags;
  unsharedTextKeys_ = unshared;
  otherKeys_.store(others, std::memory_order_release);
}

void Map::IndexAdd(size_t entry) {
  if (index_.empty()) {
    if (entries_.size() > kLinearEntries) {
      IndexRebuild();
    } else {
      SetTag(entry);
    }
    return;
  }
  if (2 * entries_.size() > index_.size()) {
    IndexRebuild();
    return;
  }
  const uint64_t hash = IndexHash(entries_[entry].first);
  const size_t mask = index_.size() - 1;
  size_t pos = hash & mask;
  while (index_[pos] != 0) pos = (pos + 1) & mask;
  index_[pos] = (hash << 32) | (entry + 1);
}

void Map::IndexRebuild() {
  size_t size = 16;
  while (size < 2 * entries_.size()) size *= 2;
  index_.assign(size, 0);
  const size_t mask = size - 1;
  for (size_t entry = 0; entry < entries_.size(); ++entry) {
    if (IsNaNKey(entries_[entry].first)) continue;
    const uint64_t hash = IndexHash(entries_[entry].first);
    size_t pos = hash & mask;
    while (index_[pos] != 0) pos = (pos + 1) & mask;
    index_[pos] = (hash << 32) | (entry + 1);
  }
}

size_t Map::IndexPosition(size_t entry) const {
  const uint64_t hash = IndexHash(entries_[entry].first);
  const size_t mask = index_.size() - 1;
  size_t pos = hash & mask;
  while ((index_[pos] & 0xffffffffu) != entry + 1) pos = (pos + 1) & mask;
  return pos;
}

void Map::IndexRemoveAt(size_t pos) {
  const size_t mask = index_.size() - 1;
  size_t hole = pos;
  for (size_t next = (pos + 1) & mask; index_[next] != 0; next = (next + 1) & mask) {
    const size_t home = (index_[next] >> 32) & mask;
    // An entry whose home lies cyclically in (hole, next] is still reachable.
    const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (stays) continue;
    index_[hole] = index_[next];
    hole = next;
  }
  index_[hole] = 0;
}

namespace {

// Copies `from` into `*out` for a read. The reader's value is mostly empty:
// then the copy is built in place, without a temporary.
[[gnu::noinline]] void AssignOut(const Value& from, Value* out) { *out = from; }

inline void CopyOut(const Value& from, Value* out) {
  if (out->kind() <= Value::Kind::kInteger) [[likely]] {
    new (out) Value(from);  // what `out` held has nothing to let go of
  } else {
    AssignOut(from, out);
  }
}

}  // namespace

bool Map::NoSuchKey(const Value& key) const {
  return IsNaNKey(key) || (!key.IsText() && otherKeys_.load(std::memory_order_acquire) == 0);
}

bool Map::Get(const Value& key, Value* out) const {
  if (!key.IsText()) [[unlikely]]
    return !NoSuchKey(key) && GetOther(key, out);
  std::lock_guard<SpinLock> l(mu_);
  const size_t entry = FindTextKeyLocked(key);
  if (entry == entries_.size()) return false;
  CopyOut(entries_[entry].second, out);
  return true;
}

bool Map::GetOther(const Value& key, Value* out) const {
  std::lock_guard<SpinLock> l(mu_);
  const size_t entry = FindOtherLocked(key);
  if (entry == entries_.size()) return false;
  CopyOut(entries_[entry].second, out);
  return true;
}

bool Map::Contains(const Value& key) const {
  if (NoSuchKey(key)) return false;
  std::lock_guard<SpinLock> l(mu_);
  return FindLocked(key) != entries_.size();
}

void Map::ReplaceLocked(size_t entry, Value&& val, Value* old) {
  Changed();
  // The value replaced goes with `old`, after the lock. Moved from, the
  // entry's value holds no pointer: it is built over in place.
  Value& slot = entries_[entry].second;
  new (old) Value(std::move(slot));
  // NOLINTNEXTLINE(bugprone-use-after-move): built over the moved-from slot
  new (&slot) Value(std::move(val));
}

template <typename Key>
void Map::AddLocked(size_t entry, Key&& key, Value&& val) {
  Changed();
  entries_.emplace_back(std::forward<Key>(key), std::move(val));
  const Value& added = entries_[entry].first;
  if (added.IsText() && !IsSharedKey(added)) ++unsharedTextKeys_;
  if (index_.empty() && entry < kLinearEntries) {
    SetTag(entry);
  } else {
    IndexAdd(entry);
  }
}

void Map::Set(const Value& key, Value val) {
  if (!key.IsText()) [[unlikely]] {
    SetOther(key, std::move(val));
    return;
  }
  Value old;  // released outside the lock
  std::lock_guard<SpinLock> l(mu_);
  const size_t entry = FindTextKeyLocked(key);
  if (entry != entries_.size()) [[likely]] {
    ReplaceLocked(entry, std::move(val), &old);
  } else {
    AddLocked(entry, key, std::move(val));
  }
}

void Map::SetOther(const Value& key, Value val) {
  Value old;  // released outside the lock
  std::lock_guard<SpinLock> l(mu_);
  if (IsNaNKey(key)) {
    // A NaN key is never indexed: no lookup finds it.
    Changed();
    entries_.emplace_back(key, std::move(val));
    otherKeys_.fetch_add(1, std::memory_order_release);
    if (index_.empty()) IndexAdd(entries_.size() - 1);
    return;
  }
  const size_t entry = FindOtherLocked(key);
  if (entry != entries_.size()) {
    ReplaceLocked(entry, std::move(val), &old);
    return;
  }
  otherKeys_.fetch_add(1, std::memory_order_release);
  AddLocked(entry, key, std::move(val));
}

bool Map::GetText(std::string_view key, Value* out) const {
  std::lock_guard<SpinLock> l(mu_);
  const size_t entry = FindTextLocked(key);
  if (entry == entries_.size()) return false;
  CopyOut(entries_[entry].second, out);
  return true;
}

void Map::SetText(std::string_view key, Value val) {
  Value old;  // released outside the lock
  std::lock_guard<SpinLock> l(mu_);
  const size_t entry = FindTextLocked(key);
  if (entry != entries_.size()) {
    ReplaceLocked(entry, std::move(val), &old);
  } else {
    AddLocked(entry, Value::Text(key), std::move(val));
  }
}

void Map::Reserve(size_t n) {
  std::lock_guard<SpinLock> l(mu_);
  entries_.reserve(n);
}

void Map::Assign(std::vector<std::pair<Value, Value>> entries) {
  std::lock_guard<SpinLock> l(mu_);
  entries_.swap(entries);  // the old entries go when `entries` does, after the lock
  Changed();
  index_.clear();
  if (entries_.size() > kLinearEntries) IndexRebuild();
  Recount();
}

std::vector<std::pair<Value, Value>> Map::TakeEntries() {
  std::lock_guard<SpinLock> l(mu_);
  Changed();
  index_.clear();
  unsharedTextKeys_ = 0;
  otherKeys_.store(0, std::memory_order_release);
  return std::exchange(entries_, std::vector<std::pair<Value, Value>>());
}

bool Map::Erase(const Value& key) {
  if (NoSuchKey(key)) return false;
  std::pair<Value, Value> old;
  std::lock_guard<SpinLock> l(mu_);
  const size_t entry = FindLocked(key);
  if (entry == entries_.size()) return false;
  const size_t last = entries_.size() - 1;
  if (!index_.empty()) {
    IndexRemoveAt(IndexPosition(entry));
    if (entry != last && !IsNaNKey(entries_[last].first)) {
      index_[IndexPosition(last)] =
          (static_cast<uint64_t>(IndexHash(entries_[last].first)) << 32) | (entry + 1);
    }
  }
  Changed();
  if (entries_[entry].first.IsText() && !IsSharedKey(entries_[entry].first)) --unsharedTextKeys_;
  old = std::move(entries_[entry]);
  if (entry != last) entries_[entry] = std::move(entries_[last]);
  entries_.pop_back();
  if (index_.empty() && entry != last) SetTag(entry);
  if (!key.IsText()) otherKeys_.fetch_sub(1, std::memory_order_release);
  return true;
}

std::vector<std::pair<Value, Value>> Map::Snapshot() const {
  std::lock_guard<SpinLock> l(mu_);
  return entries_;
}

std::vector<std::pair<Value, Value>> Map::Snapshot(uint64_t* changes) const {
  std::lock_guard<SpinLock> l(mu_);
  *changes = changes_.load(std::memory_order_relaxed);
  return entries_;
}

void Map::SnapshotInto(std::vector<std::pair<Value, Value>>* out) const {
  out->clear();
  std::lock_guard<SpinLock> l(mu_);
  out->assign(entries_.begin(), entries_.end());
}

bool Map::SameEntries(std::span<const std::pair<Value, Value>> entries) const {
  std::lock_guard<SpinLock> l(mu_);
  if (entries.size() != entries_.size()) return false;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!ExactlySame(entries_[i].first, entries[i].first) ||
        !ExactlySame(entries_[i].second, entries[i].second)) {
      return false;
    }
  }
  return true;
}

std::vector<std::pair<Value, Value>> Map::SortedSnapshot() const {
  auto entries = Snapshot();
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return KeyLess(a.first, b.first); });
  return entries;
}

std::vector<Value> Map::Keys() const {
  std::lock_guard<SpinLock> l(mu_);
  std::vector<Value> keys;
  keys.reserve(entries_.size());
  for (const auto& e : entries_) keys.push_back(e.first);
  return keys;
}

}  // namespace ovra
