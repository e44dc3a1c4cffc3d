// The "import" statement.
#include "interpreter/rt_import.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "interpreter/base_runtime.h"
#include "interpreter/components.h"
#include "interpreter/depth_guard.h"
#include "interpreter/evaluate.h"
#include "interpreter/identifier.h"
#include "interpreter/out_of_memory.h"
#include "parser/ast.h"
#include "scope/varsscope.h"
#include "value/format.h"

namespace ovra::interpreter {

namespace {

thread_local int importDepth = 0;

// The real path of `p` with every link resolved; false when it does not
// exist or cannot be resolved.
bool RealPath(const std::string& p, std::string* out) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (r == nullptr) return false;
  *out = r;
  std::free(r);
  return true;
}

bool IsBelow(const std::string& root, const std::string& p) {
  if (p == root) return true;
  if (root == "/") return true;
  return p.size() > root.size() && p.compare(0, root.size(), root) == 0 && p[root.size()] == '/';
}

// "import" string "as" identifier
class importRuntime final : public baseRuntime {
 public:
  using baseRuntime::baseRuntime;

  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override {
    if (!erp_->ImportLocator) {
      return NewRuntimeError(util::ErrRuntimeError, "No import locator was specified");
    }
    const auto& kids = node_->Children;
    if (kids.size() < 2) return Result();  // the parser always gives both

    Value pathValue;
    OVRA_TRY_ASSIGN(pathValue, EvalNode(*kids[0], vs, is));
    const std::string path = pathValue.String();

    // Counted before anything is read, so a module that imports itself
    // stops at the limit with its own message instead of exhausting the
    // stack through parse and evaluation.
    struct DepthScope {
      DepthScope() { ++importDepth; }
      ~DepthScope() { --importDepth; }
    } depthScope;
    DepthGuard guard;
    if (importDepth > kMaxImportDepth || !guard.ok()) {
      return NewRuntimeError(
          util::ErrRuntimeError,
          Format("Imports nested more than %d levels deep: %v", kMaxImportDepth, path));
    }

    // Reports name a module by its file below the code root, which a user
    // can open from where the program was started.
    std::string file = path;
    if (const auto* files =
            dynamic_cast<const util::FileImportLocator*>(erp_->ImportLocator.get())) {
      if (Error refused = CheckImportFile(*files, path)) return util::AtNode(refused, node_);
      file = util::CleanPath(files->Root + "/" + path);
    }
    // A module that runs out of memory while it is read, parsed or run
    // fails this import.
    Value module;
    OVRA_TRY_ASSIGN(module,
                    CatchOutOfMemory(erp_->Name, node_, [&] { return Load(path, file, is); }));

    // The result of the assignment is ignored, as for any binding of a name.
    const parser::ASTNode& alias = *kids[1];
    if (const auto* id = dynamic_cast<const identifierRuntime*>(alias.Runtime.get())) {
      (void)id->Set(vs, is, std::move(module));
    } else if (alias.Token) {
      (void)vs.SetValue(alias.Token->Val, std::move(module));
    }
    return Result();
  }

 private:
  // Reads, parses and runs the module at `path` (whose reports name it
  // `file`); its value is the object of the module's variables.
  Result Load(const std::string& path, std::string file, parser::InstanceState& is) const {
    Result source = erp_->ImportLocator->Resolve(path);
    if (source.error) return util::AtNode(source.error, node_);

    auto text = std::make_shared<const parser::SourceText>(
        parser::SourceText{std::move(file), source.value.AsText()});
    // The module's own global scope: no parent and listed nowhere, so it
    // releases its block children once the module has run, also when it
    // ends by running out of memory.
    auto moduleScope = scope::NewScope("GlobalScope");
    struct Release {
      scope::varsScope* scope;
      ~Release() { scope->ReleaseChildren(); }
    } release{moduleScope.get()};
    Result r = Evaluate(*erp_, *moduleScope, path, std::move(text), is.Fresh());
    if (r.error) return r.error;
    return scope::ToObject(*moduleScope);
  }
};

}  // namespace

Error CheckImportFile(const util::FileImportLocator& locator, const std::string& path) {
  std::string realRoot;
  std::string realFile;
  if (!RealPath(locator.Root.empty() ? "." : locator.Root, &realRoot)) return nullptr;
  if (!RealPath(util::CleanPath(locator.Root + "/" + path), &realFile)) return nullptr;
  if (!IsBelow(realRoot, realFile)) {
    return NewError(Format("Import path is outside of code root: %v", path));
  }
  struct stat st;
  if (::stat(realFile.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return NewError(Format("Could not import path %v: not a regular file", path));
  }
  return nullptr;
}

void RegisterImportComponents(ProviderMap& map) { map["import"] = &NewComponent<importRuntime>; }

}  // namespace ovra::interpreter
