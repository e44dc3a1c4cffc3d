/*
 * Maps the names of inbuilt functions to shared function objects, in one table that is filled once
 * and then searched by name.
 */
#include "interpreter/func_provider.h"

#include "interpreter/func_event.h"
#include "interpreter/func_inbuilt.h"

namespace ovra::interpreter {

namespace {

// Registration order of the table; "addEvent" and "addEventAndWait" join it
// with the event functions.
InbuildFuncTable buildInbuildFuncMap() {
  InbuildFuncTable table;
  // One object per name serves all calls, so state between calls belongs elsewhere: range keeps
  // its position in the loop's instance state.
  table["range"] = std::make_shared<rangeFunc>();
  table["new"] = std::make_shared<newFunc>();
  table["len"] = std::make_shared<lenFunc>();
  table["del"] = std::make_shared<delFunc>();
  table["add"] = std::make_shared<addFunc>();
  table["concat"] = std::make_shared<concatFunc>();
  table["dumpenv"] = std::make_shared<dumpenvFunc>();
  table["doc"] = std::make_shared<docFunc>();
  table["raise"] = std::make_shared<raiseFunc>();
  table["addEvent"] = std::make_shared<addEventFunc>();
  table["addEventAndWait"] = std::make_shared<addEventAndWaitFunc>();
  return table;
}

}  // namespace

const InbuildFuncTable& InbuildFuncMap() {
  static const InbuildFuncTable table = buildInbuildFuncMap();
  return table;
}

std::shared_ptr<const util::OVRAFunction> LookupInbuildFunc(std::string_view name) {
  const InbuildFuncTable& table = InbuildFuncMap();
  // The map's transparent std::less<> compares the string_view directly, so no temporary
  // std::string is built.
  auto it = table.find(name);
  return it == table.end() ? nullptr : it->second;
}

}  // namespace ovra::interpreter
