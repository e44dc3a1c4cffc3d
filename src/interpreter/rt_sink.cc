// Sink declarations ("sink" and its clause nodes) and the action of the rule
// a sink becomes.
#include "interpreter/rt_sink.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/processor.h"
#include "interpreter/base_runtime.h"
#include "interpreter/components.h"
#include "interpreter/depth_guard.h"
#include "interpreter/func_event.h"
#include "interpreter/function.h"
#include "interpreter/out_of_memory.h"
#include "interpreter/step_budget.h"
#include "scope/varsscope.h"
#include "util/runtime_error.h"
#include "value/format.h"
#include "value/text.h"

namespace ovra::interpreter {

namespace {

// The kind of value a clause's expression must yield.
enum class ValType { kList, kMap, kNumber };

ValType valTypeOf(std::string_view nodeName) {
  if (nodeName == parser::kNodeStateMatch) return ValType::kMap;
  if (nodeName == parser::kNodePriority) return ValType::kNumber;
  return ValType::kList;  // kindmatch, scopematch, suppresses
}

bool isClause(std::string_view nodeName) {
  return nodeName == parser::kNodeKindMatch || nodeName == parser::kNodeScopeMatch ||
         nodeName == parser::kNodeStateMatch || nodeName == parser::kNodePriority ||
         nodeName == parser::kNodeSuppresses;
}

// The elements of a list clause as texts; an empty list counts as absent.
std::optional<std::vector<std::string>> listTexts(const Value& v) {
  std::vector<Value> items = v.AsList()->Snapshot();
  if (items.empty()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const Value& item : items) out.push_back(item.String());
  return out;
}

// The priority rounded down. Numbers beyond the integer range are clamped
// and NaN counts as 0, so no declared value can make the conversion
// undefined.
int64_t priorityOf(const Value& v) {
  if (v.IsInteger()) return v.AsInteger();
  double d = std::floor(v.AsNumber());
  if (std::isnan(d)) return 0;
  if (d <= static_cast<double>(std::numeric_limits<int64_t>::min())) {
    return std::numeric_limits<int64_t>::min();
  }
  if (d >= static_cast<double>(std::numeric_limits<int64_t>::max())) {
    return std::numeric_limits<int64_t>::max();
  }
  return static_cast<int64_t>(d);
}

// "kindmatch", "scopematch", "statematch", "priority", "suppresses": the
// value of the clause's single expression, checked for its kind.
class sinkDetailRuntime final : public baseRuntime {
 public:
  sinkDetailRuntime(OVRARuntimeProvider* erp, parser::ASTNode* node)
      : baseRuntime(erp, node), valType_(valTypeOf(node->Name)) {}

  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override {
    Value v;
    if (!node_->Children.empty()) {
      OVRA_TRY_ASSIGN(v, EvalNode(*node_->Children[0], vs, is));
    }
    switch (valType_) {
      case ValType::kList:
        if (!v.IsList()) {
          return NewRuntimeError(util::ErrInvalidConstruct, "Expected a list as value");
        }
        break;
      case ValType::kMap:
        if (!v.IsMap()) {
          return NewRuntimeError(util::ErrInvalidConstruct, "Expected a map as value");
        }
        break;
      case ValType::kNumber:
        if (!v.IsNumber() && !v.IsInteger()) {
          return NewRuntimeError(util::ErrInvalidConstruct, "Expected a number as value");
        }
        break;
    }
    return v;
  }

 private:
  const ValType valType_;
};

// "sink" identifier clause* statements: files a rule with the processor.
class sinkRuntime final : public baseRuntime {
 public:
  using baseRuntime::baseRuntime;

  Error Validate() override {
    OVRA_RETURN_IF_ERROR(baseRuntime::Validate());
    const auto& kids = node_->Children;
    for (size_t i = 1; i < kids.size(); ++i) {
      const parser::ASTNode& k = *kids[i];
      if (isClause(k.Name) || k.Name == parser::kNodeStatements) continue;
      return NewRuntimeError(util::ErrInvalidConstruct,
                             Format("Unknown expression in sink declaration %v",
                                    k.Token ? k.Token->Val : std::string()),
                             &k);
    }
    return nullptr;
  }

  Result Eval(parser::Scope& vs, parser::InstanceState& is) const override {
    const auto& kids = node_->Children;
    auto rule = std::make_shared<engine::Rule>();
    if (!kids.empty() && kids[0]->Token) rule->Name = kids[0]->Token->Val;
    if (!node_->Meta.empty()) {
      const parser::MetaData& m = *node_->Meta[0];
      std::string type = m.Type();
      if (type == "MetaDataPreComment" || type == "MetaDataPostComment") {
        rule->Desc = std::string(TrimSpace(m.Value()));
      }
    }
    // A sink without a scope clause may run in every cascade.
    rule->ScopeMatch = std::vector<std::string>();

    std::shared_ptr<const parser::ASTNode> body;
    for (size_t i = 1; i < kids.size(); ++i) {
      const parser::ASTNode& k = *kids[i];
      if (k.Name == parser::kNodeStatements) {
        body = kids[i];
        continue;
      }
      Value v;
      OVRA_TRY_ASSIGN(v, EvalNode(k, vs, is));
      if (k.Name == parser::kNodeKindMatch) {
        rule->KindMatch = listTexts(v).value_or(std::vector<std::string>());
      } else if (k.Name == parser::kNodeScopeMatch) {
        rule->ScopeMatch = listTexts(v);
      } else if (k.Name == parser::kNodeSuppresses) {
        rule->SuppressionList = listTexts(v).value_or(std::vector<std::string>());
      } else if (k.Name == parser::kNodePriority) {
        rule->Priority = priorityOf(v);
      } else if (k.Name == parser::kNodeStateMatch) {
        engine::StateMatchMap conditions;
        for (auto& [key, val] : v.AsMap()->Snapshot()) conditions[key.String()] = std::move(val);
        rule->StateMatch = std::move(conditions);
      }
    }

    rule->Action = NewSinkAction(erp_, rule->Name, std::move(body), vs.shared_from_this());
    if (Error err = erp_->Processor->AddRule(std::move(rule))) {
      return NewRuntimeError(util::ErrInvalidState, err->Text());
    }
    return Value();
  }
};

// What a sink's rule runs: the bound name, body and declaring scope; every
// run makes its own scope, instance state and error.
class sinkAction {
 public:
  sinkAction(OVRARuntimeProvider* erp, std::string name,
             std::shared_ptr<const parser::ASTNode> body,
             std::shared_ptr<parser::Scope> declaringScope)
      : erp_(erp),
        scopeName_(Format("sink: %v", name)),
        body_(std::move(body)),
        declaringScope_(std::move(declaringScope)) {}

  // Runs on a worker thread, where nothing may throw: running out of memory
  // is the run's failure like any other.
  Error Run(const engine::MonitorPtr& monitor, const engine::EventPtr& event) const {
    return CatchOutOfMemory(erp_->Name, body_.get(), [&] { return RunBody(monitor, event); });
  }

 private:
  Error RunBody(const engine::MonitorPtr& monitor, const engine::EventPtr& event) const {
    auto ss = std::make_shared<scope::varsScope>(scopeName_);
    if (!TakeStep()) return StepBudgetError(erp_->Name, body_.get(), *ss);
    // A sink that adds and waits for its own kind nests on the worker's
    // stack; the guard ends such a chain with an error before the stack does.
    DepthGuard guard;
    if (!guard.ok()) {
      return NestingLimitError(
          erp_->Name,
          Format("Maximum call depth reached (more than %d nested calls, or the thread's stack "
                 "is used up)",
                 kMaxCallDepth),
          body_.get(), *ss);
    }

    parser::InstanceState is;
    is.erp = erp_;
    is.monitor = monitor.get();

    OVRA_RETURN_IF_ERROR(ss->SetValue("event", EventMap(event)));
    // Marked shared when the sink was declared.
    ss->SetParentUnmarked(declaringScope_);

    Error err;
    if (body_) {
      err = CatchOutOfMemory(erp_->Name, body_.get(),
                             [&] { return EvalNode(*body_, *ss, is).error; });
    }
    // Nobody lists the run's scope, so its block children would keep it (and
    // each other) alive through their parent links: let them go.
    ss->ReleaseChildren();
    if (!err) return nullptr;
    return asSinkError(err, ss);
  }

  // The error the processor records for a failed run: always a runtime error
  // with detail whose environment is the run's scope.
  Error asSinkError(const Error& err, const std::shared_ptr<scope::varsScope>& ss) const {
    // `return` written directly in a sink body ends the run early, as it
    // ends a function; it is not a failure.
    if (AsReturnValue(err)) return nullptr;
    if (auto* withDetail = dynamic_cast<const util::RuntimeErrorWithDetail*>(err.get())) {
      return std::make_shared<util::RuntimeErrorWithDetail>(
          static_cast<const util::RuntimeError&>(*withDetail), ss, withDetail->Data());
    }
    if (const util::RuntimeError* rt = util::AsRuntimeError(err)) {
      return std::make_shared<util::RuntimeErrorWithDetail>(*rt, ss, Value());
    }
    // Any other error is reported in the same form, with its text as detail.
    Error wrapped = erp_->NewRuntimeError(util::ErrRuntimeError, err->Text(), body_.get());
    return std::make_shared<util::RuntimeErrorWithDetail>(*util::AsRuntimeError(wrapped), ss,
                                                          Value());
  }

  OVRARuntimeProvider* const erp_;
  const std::string scopeName_;
  const std::shared_ptr<const parser::ASTNode> body_;
  const std::shared_ptr<parser::Scope> declaringScope_;
};

}  // namespace

engine::RuleAction NewSinkAction(OVRARuntimeProvider* erp, std::string name,
                                 std::shared_ptr<const parser::ASTNode> body,
                                 std::shared_ptr<parser::Scope> declaringScope) {
  // The runs read and write the declaring scope and its ancestors from worker
  // threads: from here on those take their locks.
  scope::MarkShared(*declaringScope);
  auto action = std::make_shared<const sinkAction>(erp, std::move(name), std::move(body),
                                                   std::move(declaringScope));
  return [action](engine::Processor&, const engine::MonitorPtr& monitor,
                  const engine::EventPtr& event) { return action->Run(monitor, event); };
}

void RegisterSinkComponents(ProviderMap& map) {
  map["sink"] = &NewComponent<sinkRuntime>;
  map["kindmatch"] = &NewComponent<sinkDetailRuntime>;
  map["scopematch"] = &NewComponent<sinkDetailRuntime>;
  map["statematch"] = &NewComponent<sinkDetailRuntime>;
  map["priority"] = &NewComponent<sinkDetailRuntime>;
  map["suppresses"] = &NewComponent<sinkDetailRuntime>;
}

}  // namespace ovra::interpreter
