// Function declarations, return statements and the running of user
// functions.
#include <atomic>
#include <typeinfo>

#include "common/stringutil/json.h"
#include "interpreter/base_runtime.h"
#include "interpreter/call_checks.h"
#include "interpreter/components.h"
#include "interpreter/depth_guard.h"
#include "interpreter/function.h"
#include "interpreter/function_run.h"
#include "interpreter/identifier.h"
#include "interpreter/interrupt.h"
#include "interpreter/operand.h"
#include "interpreter/rt_return.h"
#include "interpreter/step_budget.h"
#include "scope/name.h"
#include "scope/varsscope.h"
#include "value/format.h"
#include "value/text.h"

namespace ovra::interpreter {

namespace {

// The name a "function" node declares: its first child's token text when
// that is an identifier, empty otherwise.
std::string DeclaredName(const parser::ASTNode& declaration) {
  const auto& kids = declaration.Children;
  if (!kids.empty() && kids[0]->Kind == parser::NodeKind::kIdentifier && kids[0]->Token) {
    return kids[0]->Token->Val;
  }
  return std::string();
}

// "function": makes a function value; a named one is also stored under its
// name in the current scope.
class funcRuntime final : public baseRuntime {
 public:
  using baseRuntime::baseRuntime;

  // Validates the declaration, then lets the returns written as statements
  // of the body hand their value on beside (see Result).
  Error Validate() override;

  Result Eval(parser::Scope& vs, parser::InstanceState&) const override {
    std::string name = DeclaredName(*node_);
    auto fn = std::make_shared<function>(name, node_->shared_from_this());
    Value v = Value::FromObject(fn);
    if (!name.empty()) (void)vs.SetValue(name, v);  // a failed store is ignored
    return v;
  }

  // The declaration's shape, made by Validate; null before.
  const CallShape* shape() const { return shape_.get(); }

 private:
  std::unique_ptr<CallShape> shape_;  // written by Validate only
};

// Marks the returns among the statements of `list` and, through the blocks
// of conditionals, the bodies of loops and the protected blocks of try
// statements, those of the statements below. Guards, loop headers,
// expressions, except and finally blocks and nested function declarations
// are not entered: what they hand on is not always a whole result, or it
// belongs to another function.
void MarkStatementReturns(parser::ASTNode& list) {
  if (list.Kind != parser::NodeKind::kStatements) return;
  for (const auto& c : list.Children) {
    switch (c->Kind) {
      case parser::NodeKind::kReturn:
        if (auto* r = dynamic_cast<returnRuntime*>(c->Runtime.get())) r->SetBeside();
        break;
      case parser::NodeKind::kIf:
        for (size_t i = 1; i < c->Children.size(); i += 2) MarkStatementReturns(*c->Children[i]);
        break;
      case parser::NodeKind::kLoop:
        if (c->Children.size() >= 2) MarkStatementReturns(*c->Children[1]);
        break;
      case parser::NodeKind::kTry:
        if (!c->Children.empty()) MarkStatementReturns(*c->Children[0]);
        break;
      default:
        break;
    }
  }
}

Error funcRuntime::Validate() {
  OVRA_RETURN_IF_ERROR(baseRuntime::Validate());
  const auto& kids = node_->Children;
  size_t first = (!kids.empty() && kids[0]->Kind == parser::NodeKind::kIdentifier) ? 1 : 0;
  if (kids.size() >= first + 2) MarkStatementReturns(*kids[first + 1]);
  if (!shape_) shape_ = CallShape::Of(*node_);  // function values point to it
  return nullptr;
}

}  // namespace

Error returnRuntime::Validate() {
  OVRA_RETURN_IF_ERROR(baseRuntime::Validate());
  site_ = returnValue::MakeSite(erp_->Name, *node_);
  expression_ = node_->Children.empty() ? nullptr : node_->Children[0].get();
  quick_ = node_->Children.size() == 1 ? QuickOperand::Of(*expression_) : QuickOperand();
  arithmetic_ =
      node_->Children.size() == 1 ? InlineArithmetic::Of(*expression_) : InlineArithmetic();
  return nullptr;
}

Result returnRuntime::WithCarrier(parser::Scope& vs, parser::InstanceState& is) const {
  Value v;
  if (!node_->Children.empty()) {
    OVRA_TRY_ASSIGN(v, EvalNode(*node_->Children[0], vs, is));
  }
  if (!site_) return returnValue::Make(returnValue::MakeSite(erp_->Name, *node_), std::move(v));
  if (beside_) return returnValue::Beside(*site_, std::move(v));
  return returnValue::Make(site_, std::move(v));
}

namespace {

// The name a parameter node `id` (an identifier) binds: a validated
// identifier carries it made once.
CallShape::Param ParamOf(size_t index, const parser::ASTNode& id, const parser::ASTNode* preset) {
  CallShape::Param p{index, nullptr, std::string(), preset};
  const parser::Runtime* rt = id.Runtime.get();
  if (rt != nullptr && typeid(*rt) == typeid(identifierRuntime)) {
    p.name = static_cast<const identifierRuntime*>(rt)->name();
  }
  if (p.name == nullptr && id.Token) p.text = id.Token->Val;
  return p;
}

}  // namespace

std::unique_ptr<CallShape> CallShape::Of(const parser::ASTNode& declaration) {
  auto shape = std::make_unique<CallShape>();
  // Never 0, never the same for two shapes.
  static std::atomic<uint64_t> lastId{0};
  shape->id = lastId.fetch_add(1, std::memory_order_relaxed) + 1;
  shape->scopeName = &scope::BlockName(Format("func: %v", DeclaredName(declaration)));
  const auto& kids = declaration.Children;
  size_t first = (!kids.empty() && kids[0]->Kind == parser::NodeKind::kIdentifier) ? 1 : 0;
  if (kids.size() < first + 2) return shape;  // not a complete declaration
  shape->body = kids[first + 1].get();
  const parser::Runtime* rt = shape->body->Runtime.get();
  if (shape->body->Kind == parser::NodeKind::kStatements && rt != nullptr &&
      rt->Constant() == nullptr) {
    shape->bodyRuntime = rt;
  }
  const auto& params = kids[first]->Children;
  for (size_t i = 0; i < params.size(); ++i) {
    const parser::ASTNode& p = *params[i];
    if (p.Kind == parser::NodeKind::kIdentifier) {
      shape->params.push_back(ParamOf(i, p, nullptr));
    } else if (p.Kind == parser::NodeKind::kPreset && p.Children.size() >= 2) {
      shape->params.push_back(ParamOf(i, *p.Children[0], p.Children[1].get()));
    }
  }
  const scope::VarName* kThis = scope::Intern("this");
  const scope::VarName* kSuper = scope::Intern("super");
  shape->distinct = true;
  for (size_t i = 0; i < shape->params.size() && shape->distinct; ++i) {
    const scope::VarName* n = shape->params[i].name;
    shape->distinct = n != nullptr && n != kThis && n != kSuper;
    for (size_t j = 0; j < i && shape->distinct; ++j) shape->distinct = shape->params[j].name != n;
  }
  shape->inPlace = shape->distinct;
  for (size_t i = 0; i < shape->params.size(); ++i) {
    shape->inPlace = shape->inPlace && shape->params[i].index == i;
  }
  shape->paramCount = shape->params.size();
  return shape;
}

function::function(std::string name, std::shared_ptr<const parser::ASTNode> declaration)
    : name_(std::move(name)), declaration_(std::move(declaration)) {
  const parser::Runtime* rt = declaration_->Runtime.get();
  if (rt != nullptr && typeid(*rt) == typeid(funcRuntime)) {
    shape_ = static_cast<const funcRuntime*>(rt)->shape();
  }
  if (shape_ == nullptr) {
    ownShape_ = CallShape::Of(*declaration_);
    shape_ = ownShape_.get();
  }
}

function::function(SharedDeclaration, const ObjectPtr& from) {
  // A copy of a copy refers to the same unbound function, which keeps the
  // declaration alive: the copy holds no count of its own on the node.
  const function& fn = static_cast<const function&>(*from);
  origin_ = fn.origin_ ? fn.origin_ : from;
  names_ = static_cast<const function*>(origin_.get());
  // The shape belongs to the declaration's component or to the origin, which
  // origin_ keeps.
  shape_ = fn.shape_;
}

namespace {

// The unbound function a copy of `from` refers to: `from` itself, or the
// one `from` was copied from.
const ObjectPtr& OriginOf(const ObjectPtr& from) {
  const ObjectPtr& origin = static_cast<const function&>(*from).origin();
  return origin ? origin : from;
}

}  // namespace

// Every member made in place, as it is to stay: `new` makes one of these for
// every method and constructor of every object.
function::function(SharedDeclaration, const ObjectPtr& from, const Value& thisValue,
                   std::optional<Value> super)
    : origin_(OriginOf(from)),
      names_(static_cast<const function*>(origin_.get())),
      shape_(static_cast<const function&>(*from).shape_),
      hasThis_(true),
      hasSuper_(super.has_value()),
      thisMap_(thisValue.IsMap() ? std::weak_ptr<Map>(thisValue.AsMap()) : std::weak_ptr<Map>()),
      thisOther_(thisValue.IsMap() ? Value() : thisValue),
      super_(std::move(super)) {}

std::shared_ptr<function> function::WithThis(const ObjectPtr& from, const Value& thisValue,
                                             std::optional<Value> super) {
  // `new` makes one copy per method and object: the copy takes the names
  // already made instead of formatting them again.
  auto copy = std::make_shared<function>(SharedDeclaration{}, from);
  copy->BindThis(thisValue);
  copy->hasSuper_ = super.has_value();
  copy->super_ = std::move(super);
  return copy;
}

void function::BindThis(const Value& thisValue) {
  hasThis_ = true;
  if (thisValue.IsMap()) {
    thisMap_ = thisValue.AsMap();
  } else {
    thisOther_ = thisValue;
  }
}

Value function::thisValue() const {
  if (!hasThis_) return Value();
  if (MapPtr m = thisMap_.lock()) return Value::FromMap(std::move(m));
  return thisOther_;
}

Value function::superValue() const { return super_ ? *super_ : Value(); }

std::string function::positionText() const {
  int line = 0;
  int pos = 0;
  const parser::ASTNode& decl = *declaration();
  if (decl.Token) {
    line = decl.Token->Lline;
    pos = decl.Token->Lpos;
  }
  return Format("Line %v, Pos %v", line, pos);
}

Result function::DocString() const {
  const parser::ASTNode& decl = *declaration();
  if (!decl.Meta.empty()) return Value::Text(std::string(TrimSpace(decl.Meta[0]->Value())));
  return Value::Text(Format("Declared function: %v (%v)", name(), positionText()));
}

std::string function::String() const {
  return Format("ovra.function: %v (%v)", name(), positionText());
}

bool function::JSON(std::string* out) const {
  common::stringutil::AppendJSONString(String(), out);
  return true;
}

namespace {

// The error that stops a call before its body runs, in the order the checks
// are made; null when the call may go ahead after all (a step budget with
// steps left). Out of line: the common call never needs it.
[[gnu::noinline]] Error RefusedCall(const DepthGuard& guard, parser::Scope& scope,
                                    parser::InstanceState& is) {
  OVRARuntimeProvider* erp = ProviderOf(is);
  if (InterruptRequested())
    return InterruptedError(erp ? erp->Name : std::string(), is.astnode, scope);
  if (!guard.ok()) {
    // Passed through every enclosing call unchanged (it is a raised-style
    // error), so the message is not wrapped once per level on the way out.
    return NestingLimitError(
        erp ? erp->Name : std::string(),
        Format("Maximum call depth reached (more than %d nested calls, or the thread's stack "
               "is used up)",
               kMaxCallDepth),
        is.astnode, scope);
  }
  if (!TakeStep()) return StepBudgetError(erp ? erp->Name : std::string(), is.astnode, scope);
  return nullptr;
}

}  // namespace

namespace {

// Stores `v` in `fs` under the name of parameter `p`.
inline void BindParameter(scope::varsScope& fs, const CallShape::Param& p, Value v) {
  if (p.name != nullptr) [[likely]] {
    fs.SetLocal(*p.name, std::move(v));
  } else if (!p.text.empty()) {
    fs.SetLocal(p.text, std::move(v));
  }
}

// Evaluates the default expression of a missing argument in the caller's
// scope with the caller's instance state.
[[gnu::noinline]] Error EvalDefault(const parser::ASTNode& preset, parser::Scope& scope,
                                    parser::InstanceState& is, Value* out) {
  Result d = EvalNode(preset, scope, is);
  if (d.error) return std::move(d.error);
  *out = std::move(d.value);
  return nullptr;
}

}  // namespace

void function::BindThisAndSuper(scope::varsScope& fs) const {
  // Under their names made once: a method binds them on every call, first
  // of all in the run's fresh scope, so neither needs a search.
  static const scope::VarName& kThis = *scope::Intern("this");
  static const scope::VarName& kSuper = *scope::Intern("super");
  if (hasThis_) {
    // The object is looked up once and its reference moved into the scope.
    if (MapPtr m = thisMap_.lock()) {
      fs.AppendLocal(kThis, Value::FromMap(std::move(m)));
    } else {
      fs.AppendLocal(kThis, Value(thisOther_));
    }
  }
  if (hasSuper_) {
    // `new` binds a list: its reference is copied without a look at the kind.
    fs.AppendLocal(kSuper, !super_            ? Value()
                           : super_->IsList() ? Value::FromList(ListPtr(super_->AsList()))
                                              : Value(*super_));
  }
}

template <class Arg>
[[gnu::always_inline]] inline Result function::Enter(parser::Scope& scope,
                                                     parser::InstanceState& is,
                                                     std::span<Arg> args) const {
  DepthGuard guard;
  if (!guard.ok() || !NothingPending()) [[unlikely]] {
    if (Error err = RefusedCall(guard, scope, is)) return err;
  }
  const CallShape& shape = *shape_;
  if (shape.body == nullptr) return Value();  // not a complete declaration

  // Given back when the run ends (see Frame): nothing kept it in the usual
  // run, and the next run at this depth takes it again as it is.
  const bool inPlace = InPlace(args.size());
  scope::Frame fs(*shape.scopeName, true, inPlace ? shape.id : 0);
  if (inPlace) [[likely]] {
    // Moved when the caller gave its arguments up, copied otherwise.
    if (fs.HasParameters()) [[likely]] {
      for (size_t i = 0; i < shape.paramCount; ++i) fs.Parameter(i) = static_cast<Arg&&>(args[i]);
    } else {
      for (size_t i = 0; i < shape.paramCount; ++i) {
        fs->AppendLocal(*shape.params[i].name, Value(static_cast<Arg&&>(args[i])));
      }
      fs.KeepParameters(shape.id);
    }
  } else {
    if (hasThis_ || hasSuper()) BindThisAndSuper(*fs);
    for (const CallShape::Param& p : shape.params) {
      Value v;
      if (p.index < args.size()) {
        v = static_cast<Arg&&>(args[p.index]);
      } else if (p.preset != nullptr) {
        if (Error err = EvalDefault(*p.preset, scope, is, &v)) return err;
      }
      if (shape.distinct) {
        fs->AppendLocal(*p.name, std::move(v));
      } else {
        BindParameter(*fs, p, std::move(v));
      }
    }
  }

  // The run's scope stays on this thread: the caller's chain is not marked
  // shared for it (a sink declared in the body marks it). The caller
  // outlives the run, so the scope only points to it until RecycleScope.
  fs->AttachToCaller(scope);
  // Nobody lists the function scope, so its block children would keep it
  // (and each other) alive through their parent links: the frame lets them
  // go when it ends, and the scope with them unless something kept it.
  return RunBody(shape, *fs, is, KeepError{});
}

void BindParameterNames(const CallShape& shape, scope::Frame& fs) {
  for (size_t i = 0; i < shape.paramCount; ++i) fs->AppendLocal(*shape.params[i].name, Value());
  fs.KeepParameters(shape.id);
}

Result function::Run(const std::string&, parser::Scope& scope, parser::InstanceState& is,
                     std::span<const Value> args) const {
  return Enter(scope, is, args);
}

Result function::Call(parser::Scope& scope, parser::InstanceState& is,
                      std::span<Value> args) const {
  return Enter(scope, is, args);
}

namespace {

// The thread's spare carrier (see returnValue).
std::shared_ptr<returnValue>& SpareCarrier() {
  thread_local std::shared_ptr<returnValue> spare;
  return spare;
}

// True when nobody but the thread's spare holds `spare`. The count is read
// relaxed; the fence orders what a holder on another thread did before it
// let go before what this thread does next (carriers rarely leave their
// thread, but a reported error may).
bool OnlySpareHolds(const std::shared_ptr<returnValue>& spare, long others) {
  if (spare.use_count() != 1 + others) return false;
  std::atomic_thread_fence(std::memory_order_acquire);
  return true;
}

}  // namespace

std::shared_ptr<const returnValue::Site> returnValue::MakeSite(const std::string& source,
                                                               const parser::ASTNode& node) {
  if (!node.Token) return std::make_shared<Site>(source, 0, 0, nullptr);
  return std::make_shared<Site>(source, node.Token->Lline, node.Token->Lpos, node.Token->Source);
}

Result returnValue::Beside(const Site& site, Value value) {
  return Result(std::move(value), BesideSignal(site));
}

Result returnValue::AsCarrier(Result&& r) {
  if (r.signal() != Signal::kReturnBeside) return std::move(r);
  const auto& site = static_cast<const Site&>(*r.error);
  return Make(site.shared_from_this(), std::move(r.value));
}

Error returnValue::Make(const std::shared_ptr<const Site>& site, Value value) {
  std::shared_ptr<returnValue>& spare = SpareCarrier();
  if (spare && OnlySpareHolds(spare, 0)) {
    // A recursive function returns from the same statement again and again.
    if (spare->site_ != site) spare->site_ = site;
    spare->value_ = std::move(value);
  } else {
    spare = std::make_shared<returnValue>(site, std::move(value));
  }
  return spare;
}

Value returnValue::Take(Error&& err, const returnValue& ret) {
  std::shared_ptr<returnValue>& spare = SpareCarrier();
  if (spare.get() != &ret || !OnlySpareHolds(spare, 1)) return ret.ReturnedValue();
  err.reset();
  // The site stays: it holds no tree, and the next return is likely the same.
  Value v = std::move(spare->value_);
  spare->value_ = Value();
  return v;
}

Error returnValue::Site::RuntimeError(const Value& value) const {
  return std::make_shared<util::RuntimeError>(source_, AsError(util::ErrReturn),
                                              Format("Return value: %v", value), nullptr, line_,
                                              pos_, origin_);
}

std::string returnValue::Site::Text() const { return RuntimeError(Value())->Text(); }

std::string returnValue::Text() const { return RuntimeError()->Text(); }

void RegisterFunctionComponents(ProviderMap& map) {
  map["function"] = &NewComponent<funcRuntime>;
  map["return"] = &NewComponent<returnRuntime>;
}

}  // namespace ovra::interpreter
