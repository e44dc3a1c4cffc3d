// addEvent and addEventAndWait.
#include "interpreter/func_event.h"

#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include "engine/event.h"
#include "engine/processor.h"
#include "engine/rule_scope.h"
#include "engine/task_queue.h"
#include "interpreter/provider.h"
#include "util/runtime_error.h"
#include "value/format.h"

namespace ovra::interpreter {

namespace {

// What both functions take from their arguments.
struct EventRequest {
  engine::EventPtr event;
  engine::RuleScopePtr scope;  // null: no rule scope argument
};

// The texts of a rule scope value that allow its path; every other value
// disallows it.
bool allowsPath(const Value& v) {
  std::string t = v.String();
  return t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True";
}

// The processor of the calling program, started on first use. Starting
// comes before any argument check, so even a failing call starts it.
engine::Processor* startedProcessor(const parser::InstanceState& is) {
  OVRARuntimeProvider* erp = ProviderOf(is);
  if (erp == nullptr || !erp->Processor) return nullptr;
  engine::Processor* p = erp->Processor.get();
  if (p->Stopped()) p->Start();
  return p;
}

Result readRequest(engine::Processor& p, std::span<const Value> args, EventRequest* out) {
  if (args.size() < 3) return NewError("Need at least three parameters: name, kind and state");
  Value state;
  OVRA_TRY_ASSIGN(state, inbuildBaseFunc::AssertMapParam(3, args[2]));
  // The kind's components are shared by all events of that kind.
  out->event = engine::NewEvent(args[0].String(), p.InternKind(args[1].String()), state.AsMap());
  if (args.size() >= 4) {
    Value scopeMap;
    OVRA_TRY_ASSIGN(scopeMap, inbuildBaseFunc::AssertMapParam(4, args[3]));
    std::map<std::string, bool> allows;
    for (const auto& [key, val] : scopeMap.AsMap()->Snapshot()) {
      allows[key.String()] = allowsPath(val);
    }
    out->scope = engine::NewRuleScope(allows);
  }
  return Value();
}

Error noProcessor() { return NewError("No event processor available"); }

// What both functions do first: start the processor, then read the
// arguments into a request.
Error prepareCall(const parser::InstanceState& is, std::span<const Value> args,
                  engine::Processor** p, EventRequest* req) {
  *p = startedProcessor(is);
  if (*p == nullptr) return noProcessor();
  return readRequest(**p, args, req).error;
}

Value errorMap(const Error& err) {
  Value m = Value::NewMap();
  Map& em = *m.AsMap();
  if (const util::RuntimeError* rt = util::AsRuntimeError(err)) {
    em.Set(Value::Text("error"), Value::Text(rt->Text()));
    em.Set(Value::Text("type"), Value::Text(rt->Type() ? rt->Type()->Text() : std::string()));
    em.Set(Value::Text("detail"), Value::Text(rt->Detail()));
    auto* withDetail = dynamic_cast<const util::RuntimeErrorWithDetail*>(rt);
    em.Set(Value::Text("data"), withDetail ? withDetail->Data() : Value());
  } else {
    // Sinks only report runtime errors; anything else is shown as a plain
    // runtime error whose detail is its text.
    std::string text = err ? err->Text() : std::string();
    em.Set(Value::Text("error"), Value::Text(text));
    em.Set(Value::Text("type"), Value::Text(util::ErrRuntimeError.Text()));
    em.Set(Value::Text("detail"), Value::Text(text));
    em.Set(Value::Text("data"), Value());
  }
  return m;
}

}  // namespace

Value EventMap(const engine::EventPtr& e) {
  Value m = Value::NewMap();
  if (!e) return m;
  m.AsMap()->Set(Value::Text("name"), Value::Text(e->Name()));
  m.AsMap()->Set(Value::Text("kind"), Value::Text(e->KindString()));
  m.AsMap()->Set(Value::Text("state"), e->State() ? Value::FromMap(e->State()) : Value());
  return m;
}

Value CascadeErrorList(const engine::RootMonitor& root) {
  Value list = Value::NewList();
  std::vector<engine::TaskErrorPtr> errors;
  // An unfinished cascade (its wait ended by a stop) has nothing to report.
  if (!root.CascadeFinished() || root.AllErrors(&errors)) return list;
  for (const engine::TaskErrorPtr& te : errors) {
    if (!te) continue;
    Value entry = Value::NewMap();
    entry.AsMap()->Set(Value::Text("event"), EventMap(te->Event));
    Value byRule = Value::NewMap();
    for (const auto& [rule, err] : te->ErrorMap) {
      byRule.AsMap()->Set(Value::Text(rule), errorMap(err));
    }
    entry.AsMap()->Set(Value::Text("errors"), std::move(byRule));
    list.AsList()->Append(std::move(entry));
  }
  return list;
}

Result addEventFunc::DocString() const {
  return Value::Text(
      "AddEvent adds an event to trigger sinks. This function will return immediately and not "
      "wait for the event cascade to finish.");
}

Result addEventFunc::Run(const std::string&, parser::Scope&, parser::InstanceState& is,
                         std::span<const Value> args) const {
  engine::Processor* p = nullptr;
  EventRequest req;
  OVRA_RETURN_IF_ERROR(prepareCall(is, args, &p, &req));

  engine::MonitorPtr monitor;
  if (!req.scope && is.monitor) {
    // Inside a sink: the event joins the running cascade.
    monitor = is.monitor->NewChildMonitor(0);
    if (!monitor) return NewError("Cannot add a monitor to a finished cascade");
  } else {
    monitor = p->NewRootMonitor(nullptr, req.scope);
  }
  return p->AddEvent(req.event, std::move(monitor)).error;
}

Result addEventAndWaitFunc::DocString() const {
  return Value::Text(
      "AddEventAndWait adds an event to trigger sinks. This function will return once the event "
      "cascade has finished.");
}

Result addEventAndWaitFunc::Run(const std::string&, parser::Scope&, parser::InstanceState& is,
                                std::span<const Value> args) const {
  engine::Processor* p = nullptr;
  EventRequest req;
  OVRA_RETURN_IF_ERROR(prepareCall(is, args, &p, &req));

  // Always a cascade of its own, also inside a sink: waiting on the running
  // cascade would wait for itself.
  engine::RootMonitorPtr root = p->NewRootMonitor(nullptr, req.scope);
  engine::AddEventResult r = p->AddEventAndWait(req.event, root);
  Value list = Value::NewList();
  if (r.monitor) {
    if (engine::RootMonitorPtr rm = r.monitor->RootMonitor()) list = CascadeErrorList(*rm);
  }
  return Result{std::move(list), std::move(r.error)};
}

}  // namespace ovra::interpreter
