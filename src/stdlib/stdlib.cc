#include "stdlib/stdlib.h"

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "stdlib/lib_func.h"

namespace ovra::stdlib {

namespace {

// Every package, in no particular order: the table is read by name.
std::vector<PackageSpec> AllPackages() {
  std::vector<PackageSpec> all;
  all.push_back(MathPackage());
  all.push_back(StrPackage());
  all.push_back(ListPackage());
  all.push_back(MapPackage());
  all.push_back(IoPackage());
  all.push_back(OsPackage());
  all.push_back(TimePackage());
  all.push_back(JsonPackage());
  return all;
}

std::shared_ptr<Map> BuildTable() {
  auto table = std::make_shared<Map>();
  for (const PackageSpec& pkg : AllPackages()) {
    std::string module = pkg.name;
    table->Set(Value::Text(module + "-synopsis"), Value::Text(pkg.synopsis));
    Value consts = Value::NewMap();
    for (const auto& [name, value] : pkg.consts) consts.AsMap()->Set(Value::Text(name), value);
    Value funcs = Value::NewMap();
    Value docs = Value::NewMap();
    for (const FuncDef& def : pkg.funcs) {
      funcs.AsMap()->Set(Value::Text(def.name),
                         Value::FromObject(std::make_shared<libFunc>(module, def)));
      docs.AsMap()->Set(Value::Text(def.name), Value::Text(def.doc));
    }
    table->Set(Value::Text(module + "-const"), consts);
    table->Set(Value::Text(module + "-func"), funcs);
    table->Set(Value::Text(module + "-func-doc"), docs);
  }
  return table;
}

// The entries of every "<module><suffix>" section by full name
// ("<module>.<name>"), made once from the table: name resolution asks for
// every dotted name a program reads, so a lookup is one hash of the name as
// given, without building texts. Modules are never dotted (a full name is
// split at its first dot), and section keys are texts.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
struct Index {
  std::unordered_map<std::string, Value, NameHash, std::equal_to<>> byName;
  // The modules with at least one entry: most dotted names a program reads
  // are its own variables, ruled out here by a comparison or two instead of a
  // hash of the whole name.
  std::vector<std::string> modules;
};

Index BuildIndex(std::string_view suffix) {
  Index index;
  for (const auto& [key, section] : StdlibTable().Snapshot()) {
    if (!key.IsText() || !section.IsMap()) continue;
    std::string_view k = key.AsText();
    if (k.size() < suffix.size() || k.substr(k.size() - suffix.size()) != suffix) continue;
    std::string_view module = k.substr(0, k.size() - suffix.size());
    if (module.find('.') != std::string_view::npos) continue;
    for (const auto& [name, value] : section.AsMap()->Snapshot()) {
      if (!name.IsText()) continue;
      std::string full(module);
      full.push_back('.');
      full.append(name.AsText());
      index.byName.emplace(std::move(full), value);
      if (std::find(index.modules.begin(), index.modules.end(), module) == index.modules.end()) {
        index.modules.emplace_back(module);
      }
    }
  }
  return index;
}

// Looks up `fullName` in the index of the sections "<module><suffix>".
bool Lookup(const Index& index, std::string_view fullName, Value* out) {
  auto [module, name] = splitModuleAndName(fullName);
  if (name.empty()) return false;
  if (std::find(index.modules.begin(), index.modules.end(), module) == index.modules.end()) {
    return false;
  }
  auto it = index.byName.find(fullName);
  if (it == index.byName.end()) return false;
  *out = it->second;
  return true;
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
  static const Index index = BuildIndex("-const");
  return Lookup(index, fullName, out);
}

std::shared_ptr<const util::OVRAFunction> GetStdlibFunc(std::string_view fullName) {
  Value v;
  static const Index index = BuildIndex("-func");
  if (!Lookup(index, fullName, &v) || !v.IsObject()) return nullptr;
  return std::dynamic_pointer_cast<const util::OVRAFunction>(v.AsObject());
}

std::vector<std::string> PackageNames() {
  std::vector<std::string> names;
  const std::string_view suffix = "-synopsis";
  for (const auto& [key, value] : StdlibTable().SortedSnapshot()) {
    if (!key.IsText() || !key.AsText().ends_with(suffix)) continue;
    names.push_back(key.AsText().substr(0, key.AsText().size() - suffix.size()));
  }
  return names;
}

}  // namespace ovra::stdlib
