/*
 * Keeps callbacks filed by event name and source, and runs the matching ones on the posting
 * thread. Registration and removal change the tables under mu_, while delivery copies list
 * pointers under that lock and runs the callbacks after releasing it. The flag empty_ mirrors
 * whether any observer is filed, so that posting to an empty pump takes no lock.
 */
#include "engine/pubsub/event_pump.h"

#include <functional>

#include "value/error.h"

namespace ovra::engine::pubsub {

bool EventSource::operator==(const EventSource& other) const {
  if (is_value_ != other.is_value_) return false;
  if (!is_value_) return object_ == other.object_;
  return value_.Identical(other.value_);
}

// Lists and maps hash by address, so changing their contents does not move a source to another
// bucket.
size_t EventSource::Hash() const {
  if (!is_value_) return std::hash<const void*>()(object_.get());
  switch (value_.kind()) {
    case Value::Kind::kList:
      return std::hash<const void*>()(value_.AsList().get());
    case Value::Kind::kMap:
      return std::hash<const void*>()(value_.AsMap().get());
    default:
      return value_.Hash() ^ 0x5bd1e995u;
  }
}

void EventPump::AddObserver(std::string_view event, const EventSource& source,
                            EventCallback callback) {
  // Deliver calls each stored callback without checking it, so an empty one must not get in.
  if (!callback) return;
  pool::MutexLock lock(mu_);
  NameEntry& entry = observers_[std::string(event)];
  ObserverListPtr& list = source.IsAbsent() ? entry.any_source : entry.by_source[source];
  // Lists are shared with snapshots of running deliveries, so a change makes
  // a new list rather than touching the old one.
  auto grown = std::make_shared<ObserverList>();
  if (list) {
    grown->reserve(list->size() + 1);
    *grown = *list;
  }
  // The counter is shared by all names and advanced under mu_, so every list is in ascending seq
  // order, which the merge in Deliver relies on.
  grown->push_back(Observer{next_seq_++, std::move(callback)});
  list = std::move(grown);
  empty_.store(false, std::memory_order_release);
}

Error EventPump::PostEvent(std::string_view event, const EventSource& source) {
  if (event.empty() || source.IsAbsent()) {
    return NewError("Posting an event requires the event and its source");
  }
  if (empty_.load(std::memory_order_acquire)) return nullptr;
  // Observers of this name run before those filed under the empty name, whichever registered
  // first.
  Deliver(event, source);
  Deliver(std::string_view(), source);
  return nullptr;
}

void EventPump::Deliver(std::string_view name, const EventSource& source) const {
  ObserverListPtr specific;
  ObserverListPtr any;
  {
    // Callbacks run after this block, so they may call the pump again; one removed meanwhile still
    // runs if this snapshot holds it.
    pool::MutexLock lock(mu_);
    auto it = observers_.find(name);
    if (it == observers_.end()) return;
    any = it->second.any_source;
    auto src = it->second.by_source.find(source);
    if (src != it->second.by_source.end()) specific = src->second;
  }
  if (!specific && !any) return;
  const std::string text(name);
  // Merge the two lists by registration order.
  static const ObserverList kNone;
  const ObserverList& a = specific ? *specific : kNone;
  const ObserverList& b = any ? *any : kNone;
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    // With seqs 1 and 4 in a and 2 in b, the calls go 1, 2, 4.
    if (j >= b.size() || (i < a.size() && a[i].seq < b[j].seq)) {
      a[i++].callback(text, source);
    } else {
      b[j++].callback(text, source);
    }
  }
}

void EventPump::RemoveObservers(std::string_view event, const EventSource& source) {
  pool::MutexLock lock(mu_);
  removeLocked(event, source);
  empty_.store(observers_.empty(), std::memory_order_release);
}

void EventPump::removeLocked(std::string_view event, const EventSource& source) {
  if (source.IsAbsent()) {
    if (event.empty()) {
      observers_.clear();
      observers_.rehash(0);
    } else {
      if (auto it = observers_.find(event); it != observers_.end()) observers_.erase(it);
    }
    return;
  }
  auto remove_from = [&](NameMap::iterator it) REQUIRES(mu_) {
    NameEntry& entry = it->second;
    entry.by_source.erase(source);
    // An entry left without observers must go, or empty_ would stay false. Observers for any
    // source survive the removal of a single source.
    if (entry.by_source.empty() && !entry.any_source) {
      observers_.erase(it);
    } else if (entry.by_source.empty()) {
      // Give back the bucket array of a source map that once held many
      // cascades at the same time.
      entry.by_source.rehash(0);
    }
  };
  if (!event.empty()) {
    auto it = observers_.find(event);
    if (it != observers_.end()) remove_from(it);
    return;
  }
  for (auto it = observers_.begin(); it != observers_.end();) {
    // Taken first, because remove_from may erase the entry that it points to.
    auto next = std::next(it);
    remove_from(it);
    it = next;
  }
}

// Counts names plus name and source pairs, not callbacks: one name with two sources gives 3,
// however many observers each has.
size_t EventPump::EntryCount() const {
  pool::MutexLock lock(mu_);
  size_t n = observers_.size();
  for (const auto& [name, entry] : observers_) n += entry.by_source.size();
  return n;
}

std::shared_ptr<EventPump> NewEventPump() { return std::make_shared<EventPump>(); }

}  // namespace ovra::engine::pubsub
