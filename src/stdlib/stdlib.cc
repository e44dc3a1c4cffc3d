#include "stdlib/stdlib.h"

#include <numbers>

namespace ovra::stdlib {

namespace {

std::shared_ptr<Map> BuildTable() {
  auto table = std::make_shared<Map>();
  table->Set(Value::Text("math-synopsis"),
             Value::Text("Package math provides basic constants and mathematical functions."));
  Value consts = Value::NewMap();
  consts.AsMap()->Set(Value::Text("Pi"), Value::Number(std::numbers::pi));
  table->Set(Value::Text("math-const"), consts);
  table->Set(Value::Text("math-func"), Value::NewMap());
  table->Set(Value::Text("math-func-doc"), Value::NewMap());
  return table;
}

// Looks up `name` in the map stored under "<module><suffix>".
bool Lookup(std::string_view fullName, std::string_view suffix, Value* out) {
  auto [module, name] = splitModuleAndName(fullName);
  if (name.empty()) return false;
  std::string key(module);
  key.append(suffix);
  Value section;
  if (!StdlibTable().Get(Value::Text(key), &section) || !section.IsMap()) return false;
  return section.AsMap()->Get(Value::Text(name), out);
}

}  // namespace

const Map& StdlibTable() {
  static const std::shared_ptr<Map> table = BuildTable();
  return *table;
}

std::pair<std::string_view, std::string_view> splitModuleAndName(std::string_view fullName) {
  size_t dot = fullName.find('.');
  if (dot == std::string_view::npos) return {fullName, std::string_view()};
  return {fullName.substr(0, dot), fullName.substr(dot + 1)};
}

bool GetStdlibConst(std::string_view fullName, Value* out) {
  return Lookup(fullName, "-const", out);
}

std::shared_ptr<const util::OVRAFunction> GetStdlibFunc(std::string_view fullName) {
  Value v;
  if (!Lookup(fullName, "-func", &v) || !v.IsObject()) return nullptr;
  return std::dynamic_pointer_cast<const util::OVRAFunction>(v.AsObject());
}

}  // namespace ovra::stdlib
