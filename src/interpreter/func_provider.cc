#include "interpreter/func_provider.h"

namespace ovra::interpreter {

namespace {

InbuildFuncTable buildInbuildFuncMap() {
  InbuildFuncTable table;
  // Entries are added here as the inbuilt functions are written, e.g.
  //   table["len"] = std::make_shared<lenFunc>();
  return table;
}

}  // namespace

const InbuildFuncTable& InbuildFuncMap() {
  static const InbuildFuncTable table = buildInbuildFuncMap();
  return table;
}

std::shared_ptr<const util::OVRAFunction> LookupInbuildFunc(std::string_view name) {
  const InbuildFuncTable& table = InbuildFuncMap();
  auto it = table.find(name);
  return it == table.end() ? nullptr : it->second;
}

}  // namespace ovra::interpreter
