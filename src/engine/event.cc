/*
 * Builds events and renders them as text. Both constructors end with a shared kind: one wraps a
 * fresh vector, the other adopts the caller's pointer. The NewEvent overloads mirror them.
 */
#include "engine/event.h"

#include "common/stringutil/convert.h"
#include "engine/util.h"
#include "value/format.h"

namespace ovra::engine {

Event::Event(std::string name, std::vector<std::string> kind, MapPtr state)
    : name_(std::move(name)),
      kind_(std::make_shared<const std::vector<std::string>>(std::move(kind))),
      state_(std::move(state)) {}

Event::Event(std::string name, KindPtr kind, MapPtr state)
    : name_(std::move(name)), kind_(std::move(kind)), state_(std::move(state)) {}

std::string Event::KindString() const { return Join(*kind_, "."); }

std::string Event::String() const {
  // A missing state is rendered as a default Value. The text is built anew on each call, so it
  // shows the map as it is then.
  Value state = state_ ? Value::FromMap(state_) : Value();
  return Format("Event: %v %v %v", name_, KindString(), common::stringutil::ConvertToString(state));
}

EventPtr NewEvent(std::string name, std::vector<std::string> kind, MapPtr state) {
  return std::make_shared<const Event>(std::move(name), std::move(kind), std::move(state));
}

EventPtr NewEvent(std::string name, KindPtr kind, MapPtr state) {
  return std::make_shared<const Event>(std::move(name), std::move(kind), std::move(state));
}

}  // namespace ovra::engine
