// Events: what the processor reacts to.
//
// An event is immutable after construction and shared by reference between
// the adding thread, the task that processes it and the monitors that follow
// it. Its state map is the caller's own map (not a copy), so sinks see the
// very object the program passed in.
#ifndef OVRA_ENGINE_EVENT_H_
#define OVRA_ENGINE_EVENT_H_

#include <memory>
#include <string>
#include <vector>

#include "value/value.h"

namespace ovra::engine {

// A kind split into its components. Shared: the events of one kind can all
// refer to one copy (see Processor::InternKind), so a queued event costs no
// text of its kind.
using KindPtr = std::shared_ptr<const std::vector<std::string>>;

class Event {
 public:
  // REQUIRES: `kind` is the dotted kind already split into its components.
  // `state` may be null (no state).
  Event(std::string name, std::vector<std::string> kind, MapPtr state);
  // The same with a shared kind. REQUIRES: kind is not null.
  Event(std::string name, KindPtr kind, MapPtr state);

  const std::string& Name() const { return name_; }
  const std::vector<std::string>& Kind() const { return *kind_; }
  // The kind as shared by every event made with it.
  const KindPtr& SharedKind() const { return kind_; }
  const MapPtr& State() const { return state_; }

  // The kind components joined with ".".
  std::string KindString() const;

  // "Event: <name> <kind> <state>", the state in its compact text form.
  std::string String() const;

 private:
  std::string name_;
  KindPtr kind_;
  MapPtr state_;
};

using EventPtr = std::shared_ptr<const Event>;

// A new event; the caller splits a dotted kind on "." itself.
EventPtr NewEvent(std::string name, std::vector<std::string> kind, MapPtr state);
EventPtr NewEvent(std::string name, KindPtr kind, MapPtr state);

}  // namespace ovra::engine

#endif  // OVRA_ENGINE_EVENT_H_
