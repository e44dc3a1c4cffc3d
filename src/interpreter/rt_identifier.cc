#include <algorithm>
#include <charconv>
#include <cmath>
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

// The text of a node without token. Made before any evaluation, so reading
// it takes no initialisation check: TokenText stays small enough to inline
// at every call site.
const std::string kNoTokenText;

inline const std::string& TokenText(const parser::ASTNode& n) {
  return n.Token ? n.Token->Val : kNoTokenText;
}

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

QuickOperand QuickOperand::Of(const parser::ASTNode& n) {
  QuickOperand q;
  const parser::Runtime* rt = n.Runtime.get();
  if (rt == nullptr) return q;
  if ((q.constant_ = rt->Constant()) != nullptr) return q;
  if (n.Kind == parser::NodeKind::kIdentifier && typeid(*rt) == typeid(identifierRuntime)) {
    const auto* id = static_cast<const identifierRuntime*>(rt);
    if (id->plain_) {
      q.name_ = id->name_;
      q.hint_ = &id->hint_;
    }
  }
  return q;
}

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
    if (c.Kind == parser::NodeKind::kCompAccess) {
      if (c.Children.empty()) continue;
      Result idx = EvalNode(*c.Children[0], vs, is);
      if (idx.error) {
        out.error = std::move(idx.error);
        return out;
      }
      out.path.push_back('.');
      idx.value.AppendString(&out.path);
      if (i + 1 < kids.size() && kids[i + 1]->Kind == parser::NodeKind::kFuncCall) {
        out.callSignal = true;
        return out;
      }
    } else if (c.Kind == parser::NodeKind::kIdentifier) {
      // The path grows in place: this level's result is the deeper one.
      out.path.push_back('.');
      out.path.append(TokenText(c));
      if (!c.Children.empty() && c.Children[0]->Kind == parser::NodeKind::kFuncCall) {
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

namespace {

// The scope as a varsScope when it is exactly one (the usual case).
[[gnu::always_inline]] inline scope::varsScope* AsVarsScope(parser::Scope& vs) {
  return typeid(vs) == typeid(scope::varsScope) ? static_cast<scope::varsScope*>(&vs) : nullptr;
}

}  // namespace

Result identifierRuntime::Eval(parser::Scope& vs, parser::InstanceState& is) const {
  // A plain read is the most common node of all: it goes straight to the
  // scope, exactly as Resolve would take it. A name that no scope holds
  // reads null.
  // Each way ends in a call whose result is this one's, made in place. A
  // call of a plain name, the next most common, as EvalOther takes it, is
  // looked at first: it needs nothing of this frame, so it leaves with a
  // jump before anything is saved for the read.
  if (directCall_) {
    if (scope::varsScope* vars = AsVarsScope(vs)) [[likely]]
      return CallDirect(*vars, is);
  } else if (plain_) {
    if (scope::varsScope* vars = AsVarsScope(vs)) return ReadPlain(*vars);
  } else if (fixed_) {
    // So is a member read or method call (this.x, o.m(...)).
    if (scope::varsScope* vars = AsVarsScope(vs)) [[likely]]
      return EvalFixed(*vars, is);
  }
  return EvalOther(vs, is);
}

[[gnu::always_inline]] inline Result identifierRuntime::ReadPlain(scope::varsScope& vs) const {
  Result r;
  vs.ReadHinted(*name_, hint_, &r.value);
  return r;
}

[[gnu::noinline]] Result identifierRuntime::EvalOther(parser::Scope& vs,
                                                      parser::InstanceState& is) const {
  // A member read or method call is taken here, ahead of the general
  // resolution and its larger frame, exactly as Resolve would take it; so
  // are an indexed call (super[0](...)) and a call of a plain name (each
  // excludes the others), which Eval leaves here only outside a varsScope.
  if (fixed_) {
    if (scope::varsScope* vars = AsVarsScope(vs)) [[likely]]
      return EvalFixed(*vars, is);
  } else if (callIndex_ != nullptr) {
    return CallIndexed(vs, is);
  } else if (directCall_) {
    if (scope::varsScope* vars = AsVarsScope(vs)) [[likely]]
      return CallDirect(*vars, is);
  }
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
    if (c.Kind == parser::NodeKind::kFuncCall && n != &top) {
      *holder = n;
      return path;
    }
    if (c.Kind != parser::NodeKind::kIdentifier || !c.Token) return std::string();
    path.push_back('.');
    path.append(c.Token->Val);
    n = &c;
  }
  return n == &top ? std::string() : path;
}

// True when evaluating `n` neither reads nor writes the instance state: a
// literal that is a constant, a plain variable read, or an arithmetic,
// comparison or logic operator on such operands (those hand the state on
// to their operands and use none of it themselves). Anything holding a
// call, an index, a field, a text or another construct is not.
bool LeavesStateAlone(const parser::ASTNode& n) {
  if (n.Runtime && n.Runtime->Constant() != nullptr) return true;
  if (n.Kind == parser::NodeKind::kIdentifier) return n.Children.empty();
  if (!parser::IsArithmeticOrLogic(n.Kind) || n.Children.empty()) return false;
  for (const auto& c : n.Children) {
    if (!LeavesStateAlone(*c)) return false;
  }
  return true;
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
    if (scope::varsScope* vars = AsVarsScope(vs)) return CallDirect(*vars, is);
  }
  if (fixed_ && &n == node_) {
    if (scope::varsScope* vars = AsVarsScope(vs)) return EvalFixed(*vars, is);
  }
  if (index_ != nullptr && &n == node_) return ReadIndexed(vs, is);
  if (callIndex_ != nullptr && &n == node_) return CallIndexed(vs, is);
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
    if (holder.Children[i]->Kind == parser::NodeKind::kFuncCall) lastCall = i + 1;
  }
  if (lastCall >= holder.Children.size()) return called;
  std::string restName = ap.path;
  std::replace(restName.begin(), restName.end(), '.', '>');
  parser::LexToken tok;
  if (n.Token) {
    tok = *n.Token;
  }
  tok.Val = restName;
  auto rest = std::make_shared<parser::ASTNode>(parser::NodeKind::kIdentifier, std::move(tok));
  rest->Children.assign(holder.Children.begin() + lastCall, holder.Children.end());
  auto fr = scope::NewScope("funcresult");
  fr->SetLocal(restName, std::move(called.value));
  Result r = Resolve(*rest, *fr, is);
  fr->ReleaseChildren();
  return r;
}

namespace {

// One index of `name[index]` as a path part: the index's text form, the text
// key to use for it (the index itself when it is a text) and, when the text
// holds a ".", the whole path to be split as written.
struct IndexPart {
  IndexPart(const std::string& name, const Value& index) {
    if (index.IsText()) {
      text = &index.AsText();
      keys[1] = index;
    } else {
      index.AppendString(&own);
      text = &own;
    }
    if (text->find('.') != std::string::npos) {
      dotted = name;
      dotted.push_back('.');
      dotted.append(*text);
    }
    parts[0] = name;
    parts[1] = *text;
  }
  // The text keys for ReadPath and WritePath, when the index is a text.
  const Value* Keys() const { return keys[1].IsText() ? keys : nullptr; }
  // The path as one text, to be split at every ".".
  std::string Path() const { return dotted.empty() ? std::string(parts[0]) + "." + *text : dotted; }

  std::string own;
  const std::string* text = nullptr;
  std::string dotted;  // empty unless the text holds a "."
  std::string_view parts[2];
  Value keys[2];
};

// A number index whose text form is a plain decimal integer (integral, not
// negative, below 10^6, not -0): the position it names and that text. Any
// other index takes the general way (`ok` false).
struct PlainIndex {
  explicit PlainIndex(const Value& index) {
    if (!index.IsNumber()) return;
    const double d = index.AsNumber();
    if (!(d >= 0 && d < 1e6) || std::signbit(d)) return;
    pos = static_cast<size_t>(d);
    if (static_cast<double>(pos) != d) return;  // not integral
    ok = true;
  }
  // The index as a map key's text, written on first need (a list index
  // needs none).
  std::string_view Digits() {
    auto res = std::to_chars(buf, buf + sizeof(buf), pos);
    return std::string_view(buf, static_cast<size_t>(res.ptr - buf));
  }
  bool ok = false;
  size_t pos = 0;
  char buf[8];
};

// Reads `root[index]` for a plain number index into a list or a map, the
// common cases that need no path: a list item, or a map entry under the
// number or else under its text. False when the general way must decide
// (and report).
bool ReadPlain(const Value& root, const Value& index, Value* out) {
  PlainIndex plain(index);
  if (!plain.ok) return false;
  if (root.IsList()) return root.AsList()->Get(plain.pos, out);
  if (!root.IsMap()) return false;
  const MapPtr& m = root.AsMap();
  if (!m->Get(index, out) && !m->GetText(plain.Digits(), out)) *out = Value();
  return true;
}

// Writes `root[index]` for a plain number index: a list item in place, a
// map entry under the index's text. False when the general way must decide.
bool WritePlain(const Value& root, const Value& index, const Value& value) {
  PlainIndex plain(index);
  if (!plain.ok) return false;
  if (root.IsList()) return root.AsList()->Set(plain.pos, value);
  if (!root.IsMap()) return false;
  root.AsMap()->SetText(plain.Digits(), value);
  return true;
}

}  // namespace

namespace {

// True when `obj` is a user function: its type record is found by address
// first, and by name only when the address differs (as it may for a record
// copied into another binary).
[[gnu::always_inline]] inline bool IsUserFunction(const Object& obj) {
  const std::type_info& t = typeid(obj);
  return &t == &typeid(function) || t == typeid(function);
}

}  // namespace

// The function a value holds (fn null when it is not callable), and the user
// function it is, if it is one.
[[gnu::always_inline]] inline identifierRuntime::Callee identifierRuntime::CalleeOf(
    const Value& value) {
  if (!value.IsObject()) return Callee{};
  const ObjectPtr& obj = value.AsObject();
  // User functions are by far the most common callable values.
  if (IsUserFunction(*obj)) {
    const auto* user = static_cast<const function*>(obj.get());
    return Callee{user, user};
  }
  return Callee{dynamic_cast<const util::OVRAFunction*>(obj.get()), nullptr};
}

namespace {

// The path handed on with a callable value read by index, which needs none.
const std::string kCalledValuePath = ".";

}  // namespace

namespace {

// Reads `name[index]` in `vs` into `out` (null when the variable is not set).
// With `hint`, the variable is read as ReadHinted reads it, and a list or
// map at hand where the hint says is read in place, with no copy of its
// handle.
Error ReadIndexedValue(parser::Scope& vs, const scope::VarName& name, const Value& index,
                       Value* out, scope::ReadHint* hint = nullptr) {
  scope::varsScope* vars = AsVarsScope(vs);
  if (vars == nullptr) {
    parser::ScopeValue sv = vs.GetValue(IndexPart(name.text(), index).Path());
    *out = std::move(sv.value);
    return sv.error;
  }
  if (hint != nullptr) {
    const Value* in = vars->PeekHinted(name, *hint);
    if (in != nullptr && ReadPlain(*in, index, out)) [[likely]]
      return nullptr;
  }
  Value root;
  const bool found =
      hint != nullptr ? vars->ReadHinted(name, *hint, &root) : vars->Read(name, &root);
  if (!found || ReadPlain(root, index, out)) return nullptr;
  IndexPart part(name.text(), index);
  if (!part.dotted.empty()) {
    parser::ScopeValue sv = vs.GetValue(part.dotted);
    *out = std::move(sv.value);
    return sv.error;
  }
  return scope::ReadPath(part.parts, std::move(root), out, part.Keys());
}

// Writes `value` at `name[index]` in `vs`, the variable read as ReadHinted
// reads it with `hint`. A list or map at hand where the hint says is written
// in place: the variable keeps it alive while it stores, and letting go of
// the item it replaces frees values only, never storing a variable.
Error WriteIndexedValue(parser::Scope& vs, const scope::VarName& name, const Value& index,
                        Value value, scope::ReadHint& hint) {
  scope::varsScope* vars = AsVarsScope(vs);
  if (vars == nullptr) return vs.SetValue(IndexPart(name.text(), index).Path(), std::move(value));
  if (const Value* in = vars->PeekHinted(name, hint); in != nullptr) [[likely]] {
    if (WritePlain(*in, index, value)) [[likely]]
      return nullptr;
  }
  parser::ScopeValue root;
  root.found = vars->ReadHinted(name, hint, &root.value);
  if (!root.found) return NewError(Format("Variable %v is not a container", name.text()));
  if (WritePlain(root.value, index, value)) return nullptr;
  IndexPart part(name.text(), index);
  if (!part.dotted.empty()) return vs.SetValue(part.dotted, std::move(value));
  return scope::WritePath(part.parts, std::move(root.value), std::move(value), part.Keys());
}

}  // namespace

Result identifierRuntime::ReadIndexed(parser::Scope& vs, parser::InstanceState& is) const {
  Result idx = EvalNode(*index_, vs, is);
  if (idx.error) return idx.error;
  Value out;
  if (Error err = ReadIndexedValue(vs, *name_, idx.value, &out, &hint_)) return err;
  is.erp = erp_;
  is.astnode = node_;
  return out;
}

Result identifierRuntime::CallIndexed(parser::Scope& vs, parser::InstanceState& is) const {
  // The function is held by `fn` for the whole call: the list may change
  // while it runs.
  Value fn;
  Callee callee;
  if (callIndexAt_ != kNoPosition) [[likely]] {
    // The usual super[0](...): a constant position in a list held by a
    // variable at hand where the last call found it, read in place. The
    // constant needs no evaluation; anything else (a position the list
    // lacks, an item that is not callable) takes the general way.
    scope::varsScope* vars = AsVarsScope(vs);
    const Value* in = vars != nullptr ? vars->PeekHinted(*name_, hint_) : nullptr;
    if (in != nullptr && in->IsList() && in->AsList()->Get(callIndexAt_, &fn)) [[likely]] {
      callee = CalleeOf(fn);
    }
  }
  if (callee.fn == nullptr) [[unlikely]] {
    fn = Value();
    Result idx = EvalNode(*callIndex_, vs, is);
    if (idx.error) return idx.error;
    if (Error err = ReadIndexedValue(vs, *name_, idx.value, &fn, &hint_)) return err;
    // The path only names a library function to look up for a value that
    // is not callable, and holding a "." it never names a logging call: a
    // callable value is called without making it.
    callee = CalleeOf(fn);
    if (callee.fn == nullptr) {
      return ResolveCall(*node_, IndexPart(name_->text(), idx.value).Path(), std::move(fn), vs, is);
    }
  }
  // As ResolveCall takes it: the call is the node's second child.
  is.erp = erp_;
  is.astnode = node_;
  return Invoke(*node_, *node_->Children[1], callee, kCalledValuePath,
                memberArgsStateless_ != nullptr, quick_, std::move(fn), vs, is);
}

Error identifierRuntime::WriteIndexed(parser::Scope& vs, parser::InstanceState& is,
                                      Value value) const {
  Result idx = EvalNode(*index_, vs, is);
  if (idx.error) return idx.error;
  return WriteIndexedValue(vs, *name_, idx.value, std::move(value), hint_);
}

namespace {

// Evaluates an argument expression in a clean state of its own.
[[gnu::noinline]] Result EvalInFreshState(const parser::ASTNode& a, parser::Scope& vs,
                                          const parser::InstanceState& is) {
  parser::InstanceState fresh = is.Fresh();
  return EvalNode(a, vs, fresh);
}

}  // namespace

void identifierRuntime::Log(std::string_view path, std::span<Value> args) const {
  if (!erp_->Logger) return;
  for (Value& a : args) {
    if (!a.IsText()) a = Value::Text(common::stringutil::ConvertToPrettyString(a));
  }
  std::span<const Value> items = args;
  if (path == "log") {
    erp_->Logger->LogInfo(items);
  } else if (path == "error") {
    erp_->Logger->LogError(items);
  } else {
    erp_->Logger->LogDebug(items);
  }
}

[[gnu::always_inline]] inline Result identifierRuntime::Invoke(
    const parser::ASTNode& n, const parser::ASTNode& call, Callee callee, std::string_view path,
    bool stateless, const QuickArgument* quick, Value&& value, parser::Scope& vs,
    parser::InstanceState& is) const {
  const auto& kids = call.Children;
  ArgumentList args(kids.size());
  for (size_t i = 0; i < kids.size(); ++i) {
    if (quick != nullptr && quick[i].AddTo(vs, args)) [[likely]]
      continue;
    Result r = stateless ? EvalNode(*kids[i], vs, is) : EvalInFreshState(*kids[i], vs, is);
    if (r.error) [[unlikely]]
      return std::move(r.error);
    args.Add(std::move(r.value));
  }

  if (callee.fn == nullptr) [[unlikely]] {  // a logging call
    Log(path, args.items());
    return std::move(value);
  }

  // A user function takes the arguments over; any other callable reads them.
  Result r = callee.user != nullptr ? callee.user->Call(vs, is, args.items())
                                    : callee.fn->Run(instanceID_, vs, is, args.items());
  if (r.error) [[unlikely]]
    r.error = WrapCalleeError(r.error, n);
  return r;
}

Result identifierRuntime::ResolveCall(const parser::ASTNode& n, const std::string& path,
                                      Value&& value, parser::Scope& vs,
                                      parser::InstanceState& is) const {
  is.erp = erp_;
  is.astnode = node_;
  const parser::ASTNode* call = nullptr;
  for (const auto& c : n.Children) {
    if (c->Kind == parser::NodeKind::kFuncCall) {
      call = c.get();
      break;
    }
  }
  if (call == nullptr) return std::move(value);

  const bool logging = IsLoggingName(path);
  // The callee is read in place: `value` holds a callable value for the
  // whole call, the component holds its library function, and `found` one
  // looked up by path.
  Callee callee;
  std::shared_ptr<const util::OVRAFunction> found;
  if (!logging) {
    callee = CalleeOf(value);
    // The library tables never change: the function under this site's own
    // name or fixed path was looked up once.
    const bool ownPath = (directCall_ && &path == &TokenText(*node_)) ||
                         (fixed_ != nullptr && &path == &fixed_->text());
    if (!callee.fn && ownPath) {
      callee.fn = library_.get();
    } else if (!callee.fn) {
      found = stdlib::GetStdlibFunc(path);
      if (!found) found = LookupInbuildFunc(path);
      callee.fn = found.get();
    }
    if (!callee.fn) return UnknownFunction(n);
  }
  // Each argument starts from a clean state; one that leaves the state
  // alone is evaluated in the caller's, with the same outcome.
  const bool stateless = (directArgsStateless_ && call == node_->Children[0].get()) ||
                         (memberArgsStateless_ != nullptr && call == memberArgsStateless_);
  return Invoke(n, *call, callee, path, stateless, nullptr, std::move(value), vs, is);
}

Result identifierRuntime::EvalFixed(scope::varsScope& vs, parser::InstanceState& is) const {
  // As Resolve's general way, with no constant to consider and no index to
  // evaluate. The member (this.x) or the method (o.m) comes straight into
  // the value that holds it for the caller or for the call.
  Result r;
  if (Error err = vs.ReadFixedPath(*fixed_, hint_, &r.value)) [[unlikely]]
    return err;
  is.erp = erp_;
  is.astnode = node_;
  if (fixedHolder_ == nullptr) return r;
  // As ResolveCall takes it: the call is the holder's one child, a path
  // holding a "." is never a logging call, and the library function under
  // the path was looked up once. The method is held by `r.value` for the
  // whole call: the member may change while it runs.
  Callee callee = CalleeOf(r.value);
  if (!callee.fn) callee.fn = library_.get();
  if (!callee.fn) [[unlikely]]
    return UnknownFunction(*fixedHolder_);
  return Invoke(*fixedHolder_, *fixedHolder_->Children[0], callee, fixed_->text(),
                memberArgsStateless_ != nullptr, quick_, std::move(r.value), vs, is);
}

Result identifierRuntime::CallHeld(const ObjectPtr& fn, scope::varsScope& vs,
                                   parser::InstanceState& is) const {
  // The function itself is held for the whole call (the variable may
  // change while it runs), not a copy of the value.
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): a count of its own
  const ObjectPtr held = fn;
  const auto* user = static_cast<const function*>(held.get());
  // The path only names a logging call, which this is not.
  return Invoke(*node_, *directArgs_, Callee{user, user}, std::string_view(), directArgsStateless_,
                quick_, Value(), vs, is);
}

Result identifierRuntime::CallDirectRead(scope::varsScope& vs, parser::InstanceState& is) const {
  // A library or inbuilt function under a name that no variable has.
  if (!directLogging_ && library_ != nullptr && vs.NoneHolds(*name_)) {
    is.erp = erp_;
    is.astnode = node_;
    return Invoke(*node_, *directArgs_, Callee{library_.get(), nullptr}, TokenText(*node_),
                  directArgsStateless_, quick_, Value(), vs, is);
  }
  // The callee's value is held for the whole call: the variable may change
  // while the function runs. A name that no scope holds reads null.
  Value value;
  vs.ReadHinted(*name_, hint_, &value);
  is.erp = erp_;
  is.astnode = node_;
  Callee callee;
  if (!directLogging_) [[likely]] {
    callee = CalleeOf(value);
    if (!callee.fn) callee.fn = library_.get();
    if (!callee.fn) [[unlikely]]
      return UnknownFunction(*node_);
  }
  return Invoke(*node_, *directArgs_, callee, TokenText(*node_), directArgsStateless_, quick_,
                std::move(value), vs, is);
}

Error identifierRuntime::UnknownFunction(const parser::ASTNode& n) const {
  return NewRuntimeError(util::ErrUnknownConstruct, Format("Unknown function: %v", TokenText(n)),
                         &n);
}

namespace {

// The bare kinds an iterator function signals with, in the order of
// identifierRuntime::signals_.
const ErrorKind* const kCalleeSignals[3] = {&util::ErrIsIterator, &util::ErrEndOfIteration,
                                            &util::ErrContinueIteration};

}  // namespace

Error identifierRuntime::WrapCalleeError(const Error& err, const parser::ASTNode& n) const {
  // Iterators signal every step with a bare kind: those are compared first,
  // by address, so a step costs no look at the error's type. The wrapped
  // signal of this call site was made by Validate.
  for (int i = 0; i < 3; ++i) {
    if (IsKind(err, *kCalleeSignals[i])) {
      if (&n == node_ && signals_[i]) return signals_[i];
      return NewRuntimeError(*kCalleeSignals[i], err->Text(), &n);
    }
  }
  // Raised errors keep their own kind and text.
  if (dynamic_cast<const util::RuntimeErrorWithDetail*>(err.get()) != nullptr) {
    return util::WithCallSite(err, n);
  }
  // The wrapper keeps the callee's error, so a report can point at the code
  // that failed and not only at this call.
  return util::NewRuntimeError(erp_->Name, util::ErrRuntimeError, err->Text(), &n, err);
}

Error identifierRuntime::Validate() {
  OVRA_RETURN_IF_ERROR(baseRuntime::Validate());
  name_ = scope::PlainName(TokenText(*node_));
  plain_ = name_ != nullptr && node_->Children.empty();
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
  memberWrite_ =
      fixed_ && fixedHolder_ == nullptr && fixed_->member() != nullptr && fixed_->head() != nullptr;
  index_ = nullptr;
  callIndex_ = nullptr;
  callIndexAt_ = kNoPosition;
  const auto& kids = node_->Children;
  if (name_ != nullptr && (kids.size() == 1 || kids.size() == 2)) {
    const parser::ASTNode& c = *kids[0];
    const bool called = kids.size() == 2 && kids[1]->Kind == parser::NodeKind::kFuncCall;
    if (c.Kind == parser::NodeKind::kCompAccess && c.Children.size() == 1 &&
        (kids.size() == 1 || called)) {
      const std::vector<std::string> packages = stdlib::PackageNames();
      if (std::find(packages.begin(), packages.end(), TokenText(*node_)) == packages.end()) {
        (called ? callIndex_ : index_) = c.Children[0].get();
        // A constant list position, read as ReadPlain reads it.
        const parser::Runtime* rt = c.Children[0]->Runtime.get();
        if (const Value* k = rt != nullptr ? rt->Constant() : nullptr; called && k != nullptr) {
          if (PlainIndex plain(*k); plain.ok) callIndexAt_ = plain.pos;
        }
      }
    }
  }
  bool call = false;
  bool onlyCalls = !node_->Children.empty();
  for (const auto& c : node_->Children) {
    call = call || c->Kind == parser::NodeKind::kFuncCall;
    onlyCalls = onlyCalls && c->Kind == parser::NodeKind::kFuncCall;
  }
  directCall_ = name_ != nullptr && onlyCalls;
  library_ = nullptr;
  directArgsStateless_ = false;
  atHand_ = false;
  quickCount_ = 0;
  quickArgs_.clear();
  quick_ = nullptr;
  directLogging_ = directCall_ && IsLoggingName(TokenText(*node_));
  directArgs_ = directCall_ ? kids[0].get() : nullptr;
  if (directCall_) {
    const auto& args = kids[0]->Children;
    directArgsStateless_ =
        std::all_of(args.begin(), args.end(), [](const auto& a) { return LeavesStateAlone(*a); });
    if (directArgsStateless_) {
      for (const auto& a : args) quickArgs_.push_back(QuickArgument::Of(*a));
      if (!quickArgs_.empty()) quick_ = quickArgs_.data();
      quickCount_ = quickArgs_.size();
      atHand_ = !directLogging_ && std::all_of(quickArgs_.begin(), quickArgs_.end(),
                                               [](const QuickArgument& q) { return q.quick(); });
    }
    library_ = stdlib::GetStdlibFunc(TokenText(*node_));
    if (!library_) library_ = LookupInbuildFunc(TokenText(*node_));
  } else if (fixed_ && fixedHolder_ != nullptr) {
    library_ = stdlib::GetStdlibFunc(fixed_->text());
    if (!library_) library_ = LookupInbuildFunc(fixed_->text());
  }
  memberArgsStateless_ = nullptr;
  const parser::ASTNode* memberCall = nullptr;
  if (fixed_ && fixedHolder_ != nullptr) {
    memberCall = fixedHolder_->Children[0].get();
  } else if (callIndex_ != nullptr) {
    memberCall = kids[1].get();
  }
  if (memberCall != nullptr && std::all_of(memberCall->Children.begin(), memberCall->Children.end(),
                                           [](const auto& a) { return LeavesStateAlone(*a); })) {
    memberArgsStateless_ = memberCall;
    // A method's arguments at hand are taken in place, as a direct call's;
    // so are those of an indexed call.
    {
      for (const auto& a : memberCall->Children) quickArgs_.push_back(QuickArgument::Of(*a));
      if (!quickArgs_.empty()) quick_ = quickArgs_.data();
    }
  }
  if (call) {
    for (int i = 0; i < 3; ++i) {
      signals_[i] = util::NewDetachedRuntimeError(erp_->Name, *kCalleeSignals[i],
                                                  kCalleeSignals[i]->Text(), *node_);
    }
  }
  return nullptr;
}

[[gnu::noinline]] Error identifierRuntime::SetOther(parser::Scope& vs, parser::InstanceState& is,
                                                    Value value) const {
  // A member write (this.x := v) first: a fixed path without call has
  // children.
  if (fixed_ && fixedHolder_ == nullptr) {
    if (scope::varsScope* vars = AsVarsScope(vs))
      return vars->SetPath(*fixed_, hint_, std::move(value));
  }
  const std::string& name = TokenText(*node_);
  if (node_->Children.empty()) {
    scope::varsScope* vars = name_ != nullptr ? AsVarsScope(vs) : nullptr;
    return vars != nullptr ? vars->SetName(*name_, std::move(value))
                           : vs.SetValue(name, std::move(value));
  }
  if (index_ != nullptr) return WriteIndexed(vs, is, std::move(value));
  AccessPath ap = buildAccessString(*erp_, vs, is, *node_, name);
  if (Error err = ap.Failure(*erp_)) return err;
  return vs.SetValue(ap.path, std::move(value));
}

void RegisterIdentifierComponents(ProviderMap& map) {
  map["identifier"] = &NewComponent<identifierRuntime>;
  RegisterAssignComponents(map);
}

}  // namespace ovra::interpreter
