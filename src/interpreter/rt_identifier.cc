#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "common/stringutil/convert.h"
#include "interpreter/argument_list.h"
#include "interpreter/components.h"
#include "interpreter/func_provider.h"
#include "interpreter/function.h"
#include "interpreter/identifier.h"
#include "scope/varsscope.h"
#include "stdlib/stdlib.h"
#include "util/ovra_function.h"
#include "value/format.h"

namespace ovra::interpreter {

namespace {

const std::string& TokenText(const parser::ASTNode& n) {
  static const std::string empty;
  return n.Token ? n.Token->Val : empty;
}

bool IsNamed(const parser::ASTNode& n, std::string_view name) { return n.Name == name; }

// "log", "error" or "debug": calls that go to the logger, checked before
// any function lookup. Every call site asks, so the test compares lengths
// first and fixed-length bytes after.
bool IsLoggingName(std::string_view p) {
  if (p.size() == 3) return std::memcmp(p.data(), "log", 3) == 0;
  if (p.size() == 5) {
    return std::memcmp(p.data(), "error", 5) == 0 || std::memcmp(p.data(), "debug", 5) == 0;
  }
  return false;
}

}  // namespace

Error AccessPath::Failure(const OVRARuntimeProvider& erp) const {
  if (!callSignal) return error;
  return erp.NewRuntimeError(util::ErrInvalidConstruct, "Unexpected construct", last);
}

AccessPath buildAccessString(const OVRARuntimeProvider& erp, parser::Scope& vs,
                             parser::InstanceState& is, const parser::ASTNode& node,
                             std::string prefix) {
  AccessPath out;
  out.last = &node;
  out.path = std::move(prefix);
  const auto& kids = node.Children;
  for (size_t i = 0; i < kids.size(); ++i) {
    const parser::ASTNode& c = *kids[i];
    if (IsNamed(c, parser::kNodeCompAccess)) {
      if (c.Children.empty()) continue;
      Result idx = EvalNode(*c.Children[0], vs, is);
      if (idx.error) {
        out.error = std::move(idx.error);
        return out;
      }
      out.path.push_back('.');
      idx.value.AppendString(&out.path);
      if (i + 1 < kids.size() && IsNamed(*kids[i + 1], parser::kNodeFuncCall)) {
        out.callSignal = true;
        return out;
      }
    } else if (IsNamed(c, parser::kNodeIdentifier)) {
      // The path grows in place: this level's result is the deeper one.
      out.path.push_back('.');
      out.path.append(TokenText(c));
      if (!c.Children.empty() && IsNamed(*c.Children[0], parser::kNodeFuncCall)) {
        out.callSignal = true;
        out.last = &c;
        return out;
      }
      return buildAccessString(erp, vs, is, c, std::move(out.path));
    }
    // "funccall" directly on the name: handled by call resolution.
  }
  return out;
}

Result identifierRuntime::Eval(parser::Scope& vs, parser::InstanceState& is) const {
  return Resolve(*node_, vs, is);
}

namespace {

// The path of a name followed by field names only ("a.b.c"), optionally
// called once at the end ("a.b.m(...)"), or the empty text for any other
// shape (an index, several calls, more than one child on some level). Sets
// `*holder` to the node holding the call, or null without call.
std::string FixedPathText(const parser::ASTNode& top, const parser::ASTNode** holder) {
  *holder = nullptr;
  std::string path = TokenText(top);
  const parser::ASTNode* n = &top;
  while (!n->Children.empty()) {
    if (n->Children.size() != 1) return std::string();
    const parser::ASTNode& c = *n->Children[0];
    if (IsNamed(c, parser::kNodeFuncCall) && n != &top) {
      *holder = n;
      return path;
    }
    if (!IsNamed(c, parser::kNodeIdentifier) || !c.Token) return std::string();
    path.push_back('.');
    path.append(c.Token->Val);
    n = &c;
  }
  return n == &top ? std::string() : path;
}

// The scope as a varsScope when it is exactly one (the usual case).
scope::varsScope* AsVarsScope(parser::Scope& vs) {
  return typeid(vs) == typeid(scope::varsScope) ? static_cast<scope::varsScope*>(&vs) : nullptr;
}

}  // namespace

Result identifierRuntime::Resolve(const parser::ASTNode& n, parser::Scope& vs,
                                  parser::InstanceState& is) const {
  const std::string& name = TokenText(n);
  if (n.Children.empty()) {
    scope::varsScope* vars = name_ != nullptr && &n == node_ ? AsVarsScope(vs) : nullptr;
    parser::ScopeValue sv = vars != nullptr ? vars->GetName(*name_) : vs.GetValue(name);
    return Result(std::move(sv.value), std::move(sv.error));
  }
  if (directCall_ && &n == node_) {
    if (scope::varsScope* vars = AsVarsScope(vs)) {
      parser::ScopeValue sv = vars->GetName(*name_);
      if (sv.error) return sv.error;
      return ResolveCall(n, name, std::move(sv.value), vs, is);
    }
  }
  if (fixed_ && &n == node_) {
    if (scope::varsScope* vars = AsVarsScope(vs)) {
      // As below, with no constant to consider and no index to evaluate.
      parser::ScopeValue sv = vars->GetPath(*fixed_);
      if (sv.error) return sv.error;
      if (fixedHolder_ != nullptr) {
        return ResolveCall(*fixedHolder_, fixed_->text(), std::move(sv.value), vs, is);
      }
      is.erp = erp_;
      is.astnode = node_;
      return std::move(sv.value);
    }
  }
  AccessPath ap = buildAccessString(*erp_, vs, is, n, name);
  if (ap.path.find('.') != std::string::npos) {
    Value constant;
    if (erp_->LibraryConst(ap.path, &constant)) return Result(constant, ap.Failure(*erp_));
  }
  if (ap.error) return ap.error;
  parser::ScopeValue sv = vs.GetValue(ap.path);
  if (sv.error) return sv.error;
  if (!ap.callSignal) return ResolveCall(n, ap.path, std::move(sv.value), vs, is);

  const parser::ASTNode& holder = *ap.last;
  Result called = ResolveCall(holder, ap.path, std::move(sv.value), vs, is);
  if (called.error) return called;
  // The rest of the chain after the holder's last argument list reads from
  // the call's result, held alone in a "funcresult" scope.
  size_t lastCall = 0;
  for (size_t i = 0; i < holder.Children.size(); ++i) {
    if (IsNamed(*holder.Children[i], parser::kNodeFuncCall)) lastCall = i + 1;
  }
  if (lastCall >= holder.Children.size()) return called;
  std::string restName = ap.path;
  std::replace(restName.begin(), restName.end(), '.', '>');
  parser::LexToken tok;
  if (n.Token) {
    tok = *n.Token;
  }
  tok.Val = restName;
  auto rest = std::make_shared<parser::ASTNode>(std::string(parser::kNodeIdentifier), tok);
  rest->Children.assign(holder.Children.begin() + lastCall, holder.Children.end());
  auto fr = scope::NewScope("funcresult");
  fr->SetLocal(restName, std::move(called.value));
  Result r = Resolve(*rest, *fr, is);
  fr->ReleaseChildren();
  return r;
}

Result identifierRuntime::ResolveCall(const parser::ASTNode& n, const std::string& path,
                                      Value value, parser::Scope& vs,
                                      parser::InstanceState& is) const {
  is.erp = erp_;
  is.astnode = node_;
  const parser::ASTNode* call = nullptr;
  for (const auto& c : n.Children) {
    if (IsNamed(*c, parser::kNodeFuncCall)) {
      call = c.get();
      break;
    }
  }
  if (call == nullptr) return value;

  const bool logging = IsLoggingName(path);
  std::shared_ptr<const util::OVRAFunction> fn;
  if (!logging) {
    if (value.IsObject()) {
      const ObjectPtr& obj = value.AsObject();
      // User functions are by far the most common callable values.
      if (typeid(*obj) == typeid(function)) {
        fn = std::static_pointer_cast<const function>(obj);
      } else {
        fn = std::dynamic_pointer_cast<const util::OVRAFunction>(obj);
      }
    }
    if (!fn) fn = stdlib::GetStdlibFunc(path);
    if (!fn) fn = LookupInbuildFunc(path);
    if (!fn) {
      return NewRuntimeError(util::ErrUnknownConstruct,
                             Format("Unknown function: %v", TokenText(n)), &n);
    }
  }

  ArgumentList lease;
  std::vector<Value>& args = lease.args;
  args.reserve(call->Children.size());
  for (const auto& a : call->Children) {
    parser::InstanceState fresh = is.Fresh();
    Result r = EvalNode(*a, vs, fresh);
    if (r.error) return r.error;
    args.push_back(std::move(r.value));
  }

  if (logging) {
    if (erp_->Logger) {
      for (Value& a : args) {
        if (!a.IsText()) a = Value::Text(common::stringutil::ConvertToPrettyString(a));
      }
      if (path == "log") {
        erp_->Logger->LogInfo(std::span<const Value>(args));
      } else if (path == "error") {
        erp_->Logger->LogError(std::span<const Value>(args));
      } else {
        erp_->Logger->LogDebug(std::span<const Value>(args));
      }
    }
    return value;
  }

  Result r = fn->Run(instanceID_, vs, is, args);
  if (r.error) r.error = WrapCalleeError(r.error, n);
  return r;
}

Error identifierRuntime::WrapCalleeError(const Error& err, const parser::ASTNode& n) const {
  // Raised errors keep their own kind and text. Iterators signal every step
  // with a bare kind, which is never a raised error: the exact type test
  // spares those steps the hierarchy search.
  if (typeid(*err) != typeid(ErrorKind) &&
      dynamic_cast<const util::RuntimeErrorWithDetail*>(err.get()) != nullptr) {
    return util::WithCallSite(err, n);
  }
  static const ErrorKind* const kSignals[3] = {&util::ErrIsIterator, &util::ErrEndOfIteration,
                                               &util::ErrContinueIteration};
  for (int i = 0; i < 3; ++i) {
    if (IsKind(err, *kSignals[i])) {
      if (&n == node_ && signals_[i]) return signals_[i];
      return NewRuntimeError(*kSignals[i], err->Text(), &n);
    }
  }
  // The wrapper keeps the callee's error, so a report can point at the code
  // that failed and not only at this call.
  return util::NewRuntimeError(erp_->Name, util::ErrRuntimeError, err->Text(), &n, err);
}

Error identifierRuntime::Validate() {
  OVRA_RETURN_IF_ERROR(baseRuntime::Validate());
  name_ = scope::PlainName(TokenText(*node_));
  fixed_.reset();
  fixedHolder_ = nullptr;
  const parser::ASTNode* holder = nullptr;
  if (std::string path = FixedPathText(*node_, &holder); !path.empty()) {
    Value constant;
    if (!stdlib::GetStdlibConst(path, &constant)) {
      fixed_ = std::make_unique<scope::FixedPath>(path);
      fixedHolder_ = holder;
    }
  }
  bool call = false;
  bool onlyCalls = !node_->Children.empty();
  for (const auto& c : node_->Children) {
    call = call || IsNamed(*c, parser::kNodeFuncCall);
    onlyCalls = onlyCalls && IsNamed(*c, parser::kNodeFuncCall);
  }
  directCall_ = name_ != nullptr && onlyCalls;
  if (call) {
    // The prepared errors do not hold the node: the node owns this component,
    // and an owning link back would keep the tree alive forever.
    int line = node_->Token ? node_->Token->Lline : 0;
    int pos = node_->Token ? node_->Token->Lpos : 0;
    const ErrorKind* kinds[3] = {&util::ErrIsIterator, &util::ErrEndOfIteration,
                                 &util::ErrContinueIteration};
    for (int i = 0; i < 3; ++i) {
      signals_[i] = std::make_shared<util::RuntimeError>(
          erp_->Name, AsError(*kinds[i]), kinds[i]->Text(), nullptr, line, pos,
          node_->Token ? node_->Token->Source : nullptr);
    }
  }
  return nullptr;
}

Error identifierRuntime::Set(parser::Scope& vs, parser::InstanceState& is, Value value) const {
  const std::string& name = TokenText(*node_);
  if (node_->Children.empty()) {
    scope::varsScope* vars = name_ != nullptr ? AsVarsScope(vs) : nullptr;
    return vars != nullptr ? vars->SetName(*name_, std::move(value))
                           : vs.SetValue(name, std::move(value));
  }
  if (fixed_ && fixedHolder_ == nullptr) {
    if (scope::varsScope* vars = AsVarsScope(vs)) return vars->SetPath(*fixed_, std::move(value));
  }
  AccessPath ap = buildAccessString(*erp_, vs, is, *node_, name);
  if (Error err = ap.Failure(*erp_)) return err;
  return vs.SetValue(ap.path, std::move(value));
}

void RegisterIdentifierComponents(ProviderMap& map) {
  map["identifier"] = &NewComponent<identifierRuntime>;
  RegisterAssignComponents(map);
}

}  // namespace ovra::interpreter
