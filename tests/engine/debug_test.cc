/*
 * Checks the event tracer, which writes one report for each registered pattern that fits a
 * recorded event. The tracer is a shared object, so the fixture clears its patterns and sends its
 * output to a string stream, then points it back to standard output. Most tests register patterns
 * and call record directly; the last one runs a processor and compares its whole trace.
 */
#include "engine/debug.h"

#include <gtest/gtest.h>

#include <sstream>

#include "engine/processor.h"
#include "test_util.h"

namespace ovra::engine {
namespace {

using testing::MakeEvent;
using testing::MakeState;

class TraceTest : public ::testing::Test {
 protected:
  TraceTest() {
    EventTracer().Reset();
    EventTracer().SetOutput(&out_);
  }
  ~TraceTest() override {
    EventTracer().Reset();
    // Runs before out_ is destroyed, so the tracer is not left with a pointer to a dead stream.
    EventTracer().SetOutput(&std::cout);
  }
  std::ostringstream out_;
};

TEST_F(TraceTest, NothingWithoutPatterns) {
  EventTracer().record(*MakeEvent("e", "core.main"), "here", {"item"});
  EXPECT_EQ(out_.str(), "");
}

TEST_F(TraceTest, ReportLayout) {
  // A null template means that the state is not looked at and the kind alone decides.
  EventTracer().MonitorEvent("core", nullptr);
  auto e = MakeEvent("e", "core.main", std::make_shared<Map>());
  EventTracer().record(*e, "place", {"first", "second"});
  // An empty state prints as {}, an event without a state as null.
  EXPECT_EQ(out_.str(), "core place\n    first\n    second\n    Event: e core.main {}\n");
  out_.str("");
  EventTracer().record(*MakeEvent("w", "web"), "place", {"x"});
  EXPECT_EQ(out_.str(), "");
}

struct FitCase {
  const char* pattern;
  const char* kind;
  bool fits;
};

TEST_F(TraceTest, PatternFits) {
  // Patterns are searched for anywhere in the kind unless they are anchored, so main fits
  // core.main but ^core$ does not. The pattern a( is no valid regular expression: it fits the kind
  // a( itself but not xa(, where a search would have found it.
  const FitCase cases[] = {
      {"a.*", "xa", true},         {"^core$", "core", true}, {"^core$", "core.main", false},
      {"main", "core.main", true}, {"a(", "a(", true},       {"a(", "xa(", false},
      {"web", "core", false},
  };
  for (const FitCase& c : cases) {
    // Patterns add up until a reset, so an earlier one could otherwise produce the report.
    EventTracer().Reset();
    out_.str("");
    EventTracer().MonitorEvent(c.pattern, nullptr);
    EventTracer().record(*MakeEvent("e", c.kind), "p", {});
    EXPECT_EQ(!out_.str().empty(), c.fits) << c.pattern << " vs " << c.kind;
  }
}

TEST_F(TraceTest, StateTemplates) {
  // The template value is matched against the text of the state value, so the number 1 fits the
  // text 1. An event that lacks the key or has no state does not fit.
  EventTracer().MonitorEvent("k", MakeState({{"x", Value::Text("1")}}));
  EventTracer().record(*MakeEvent("n1", "k", MakeState({{"x", Value::Number(1)}})), "p", {});
  EventTracer().record(*MakeEvent("n2", "k", MakeState({{"y", Value::Number(1)}})), "p", {});
  EventTracer().record(*MakeEvent("n3", "k", nullptr), "p", {});
  EventTracer().record(*MakeEvent("n4", "k", MakeState({{"x", Value::Text("a1b")}})), "p", {});
  EventTracer().record(*MakeEvent("n5", "k", MakeState({{"x", Value::Number(2)}})), "p", {});
  std::string text = out_.str();
  EXPECT_NE(text.find("Event: n1 "), std::string::npos);
  EXPECT_EQ(text.find("Event: n2 "), std::string::npos);
  EXPECT_EQ(text.find("Event: n3 "), std::string::npos);
  EXPECT_NE(text.find("Event: n4 "), std::string::npos);  // unanchored search
  EXPECT_EQ(text.find("Event: n5 "), std::string::npos);
}

TEST_F(TraceTest, OneReportPerFittingPatternAndReset) {
  EventTracer().MonitorEvent("a", nullptr);
  EventTracer().MonitorEvent("a.b", nullptr);
  // The kind a.b fits both patterns, so one call writes two reports, each headed by its own
  // pattern.
  EventTracer().record(*MakeEvent("e", "a.b"), "p", {"i"});
  EXPECT_EQ(out_.str(), "a p\n    i\n    Event: e a.b null\na.b p\n    i\n    Event: e a.b null\n");
  EventTracer().Reset();
  out_.str("");
  EventTracer().record(*MakeEvent("e", "a.b"), "p", {"i"});
  EXPECT_EQ(out_.str(), "");
}

TEST_F(TraceTest, ProcessorTracePoints) {
  EventTracer().MonitorEvent("core", nullptr);
  auto p = NewProcessor(1);
  auto rule = testing::MakeRule("r", {"core.main"});
  // The failing action is there to bring out the error report at the end of the task.
  rule->Action = [](Processor&, const MonitorPtr&, const EventPtr&) { return NewError("boom"); };
  ASSERT_FALSE(p->AddRule(rule));
  p->Start();
  p->AddEventAndWait(MakeEvent("e", "core.main"), nullptr);
  // This kind fits the pattern but no rule, so it is traced as skipped. The web event after it
  // fits no pattern and leaves no trace.
  p->AddEventAndWait(MakeEvent("skip", "core.other"), nullptr);
  p->AddEventAndWait(MakeEvent("w", "web"), nullptr);
  p->Finish();
  const std::string ev = "    Event: e core.main null\n";
  // Each report starts with the pattern that fitted, which is why core.other is also listed under
  // core.
  const std::string expect =
      "core eventProcessor.AddEvent\n    Event added to the processor\n" + ev +
      "core eventProcessor.AddEvent\n    Adding task to thread pool\n" + ev +
      "core Task.Run\n    Running task\n" + ev +
      "core eventProcessor.ProcessEvent\n    Processing event\n" + ev +
      "core eventProcessor.ProcessEvent\n    Running rules: \n    [" + rule->String() + "]\n" + ev +
      "core Task.Run\n    Task had errors:map[r:boom]\n" + ev +
      "core eventProcessor.AddEvent\n    Event added to the processor\n"
      "    Event: skip core.other null\n"
      "core eventProcessor.AddEvent\n    Event was skipped\n    Event: skip core.other null\n";
  EXPECT_EQ(out_.str(), expect);
}

}  // namespace
}  // namespace ovra::engine
