// The event pump: a small in-process publish/subscribe hub.
//
// Observers register a callback for a message name and a message source;
// posting a message calls, synchronously in the posting thread, every
// callback registered for that name and that source, then every callback
// registered for the empty name (all messages) and that source. Within one
// delivery the observers of the message's own source and those registered
// for every source run interleaved in registration order.
//
// Layout: registrations are kept per message name, and under a name per
// source in a hash map plus one list for "every source". A post therefore
// looks at exactly two lists per name, whatever the number of other sources
// registered (the engine registers one source per running cascade, so there
// can be thousands). The lists are immutable and shared: a post takes its
// snapshot by copying two pointers under the lock and runs the callbacks
// after releasing it, so callbacks may register, remove and post freely.
// Removing the last registration of a source or name drops its entry, so
// the pump does not grow with the number of cascades it has seen.
//
// Thread-safe: any thread may register, remove and post at any time.
#ifndef OVRA_ENGINE_PUBSUB_EVENT_PUMP_H_
#define OVRA_ENGINE_PUBSUB_EVENT_PUMP_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/pool/sync.h"
#include "value/error.h"
#include "value/value.h"

namespace ovra::engine::pubsub {

// Who a message comes from. An engine object (held by shared pointer) is
// compared by identity; a language value by value, except lists, maps and
// objects, which are compared by identity. A default-constructed source, or
// one made from a null pointer, is absent: when registering it stands for
// every source. A source keeps its object alive while it is registered, so
// an address can never be mistaken for a later object's.
class EventSource {
 public:
  EventSource() = default;
  template <typename T>
  EventSource(std::shared_ptr<T> object)  // NOLINT: sources are passed as their objects
      : object_(std::move(object)) {}
  explicit EventSource(Value value) : value_(std::move(value)), is_value_(true) {}

  bool IsAbsent() const { return !is_value_ && object_ == nullptr; }
  // The object's address, or null for values and absent sources.
  const void* Identity() const { return object_.get(); }
  // The value of a value source; null otherwise.
  const Value& AsValue() const { return value_; }

  bool operator==(const EventSource& other) const;
  size_t Hash() const;

 private:
  std::shared_ptr<const void> object_;
  Value value_;
  bool is_value_ = false;
};

// Called with the message name (empty for observers of every message) and
// the source of the posted message.
using EventCallback = std::function<void(const std::string& event, const EventSource& source)>;

class EventPump {
 public:
  EventPump() = default;
  EventPump(const EventPump&) = delete;
  EventPump& operator=(const EventPump&) = delete;

  // Registers `callback` for messages named `event` (empty: every message)
  // from `source` (absent: every source). Does nothing when the callback is
  // empty. The same callback may be registered twice and then runs twice.
  void AddObserver(std::string_view event, const EventSource& source, EventCallback callback);

  // Delivers the message to the observers of (event, source) and of (every
  // source), then to the observers of the empty name for that source and
  // every source, which receive the empty text as the name. Each of the two
  // deliveries works on the registrations present when it starts.
  // Fails, delivering nothing, with "Posting an event requires the event and
  // its source" when the event is empty or the source absent.
  Error PostEvent(std::string_view event, const EventSource& source);

  // Whether some observer is registered: a poster with nothing to say to
  // nobody can skip building its message (a post changes nothing then).
  bool HasObservers() const { return !empty_.load(std::memory_order_acquire); }

  // Removes registrations:
  //   empty name, absent source: everything;
  //   name, absent source: every registration of that name, for any source;
  //   name, source: the registrations of exactly that pair;
  //   empty name, source: the registrations of that source under every name.
  void RemoveObservers(std::string_view event, const EventSource& source);

  // Number of name entries plus source entries currently held. Diagnostics:
  // it is 0 once every registration has been removed.
  size_t EntryCount() const;

 private:
  struct Observer {
    uint64_t seq;  // registration order across all lists
    EventCallback callback;
  };
  using ObserverList = std::vector<Observer>;
  using ObserverListPtr = std::shared_ptr<const ObserverList>;
  struct SourceHash {
    size_t operator()(const EventSource& s) const { return s.Hash(); }
  };
  struct NameEntry {
    ObserverListPtr any_source;
    std::unordered_map<EventSource, ObserverListPtr, SourceHash> by_source;
  };

  // Hashing and comparing by string_view, so that a post looks its name up
  // without building a text.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  using NameMap = std::unordered_map<std::string, NameEntry, NameHash, std::equal_to<>>;

  void Deliver(std::string_view name, const EventSource& source) const EXCLUDES(mu_);
  void removeLocked(std::string_view event, const EventSource& source) REQUIRES(mu_);

  mutable pool::Mutex mu_;
  NameMap observers_ GUARDED_BY(mu_);
  // Whether observers_ is empty, readable without the lock: the engine posts
  // a message for every finished cascade, and most have no observer, so a
  // post to an empty pump takes no lock. A registration made concurrently
  // with a post may miss that post, as it may under the lock.
  std::atomic<bool> empty_{true};
  uint64_t next_seq_ GUARDED_BY(mu_) = 0;
};

// A pump without observers.
std::shared_ptr<EventPump> NewEventPump();

}  // namespace ovra::engine::pubsub

#endif  // OVRA_ENGINE_PUBSUB_EVENT_PUMP_H_
