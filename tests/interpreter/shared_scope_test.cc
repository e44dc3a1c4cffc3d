// Sinks declared inside function runs and blocks. Their runs on the worker
// threads read and write the scopes the sinks were declared in while the
// console's thread keeps reading the same variables; those scopes, unlike
// the scopes of other function runs and blocks, must take their locks (the
// sanitizer build runs this with several workers).
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "config/config.h"
#include "engine/processor.h"
#include "program_fixture.h"

namespace ovra::interpreter {
namespace {

using testing::Program;

struct Placement {
  const char* name;
  // Declares the sink `hit` where this placement puts it, adds 50 events of
  // kind t.hit and evaluates to "<runs> <sum of i> <last written> <fresh>"
  // once every run has been seen.
  const char* program;
  // `last == 'global'` afterwards: whether the global of that name was
  // left alone (the function runs have a parameter `last` nearer to the
  // sink; at the top level the global is the one the sink writes).
  const char* globalKept;
};

// The sink appends each event's number to `seen` and stores it in `last`,
// both variables of the declaring scope's chain, and makes a new variable
// `fresh`, which stays in the run's own scope. The console waits for all
// runs by reading `seen` and `last` over and over while the workers write.
#define OVRA_HIT_SINK                                                                             \
  "sink hit kindmatch ['t.hit'] { add(seen, event.state.i) ; last := event.state.i ; fresh := 1 " \
  "}\n"
#define OVRA_ADD_AND_WAIT                                        \
  "for i in range(0, 49) { addEvent('e', 't.hit', {'i': i}) }\n" \
  "for len(seen) < 50 { probe := last }\n"                       \
  "total := 0\n"                                                 \
  "for v in seen { total := total + v }\n"
#define OVRA_REPORT "'{{len(seen)}} {{total}} {{last != -1}} {{fresh}}'"

const Placement kPlacements[] = {
    {"FunctionScope",
     "func watch(last) {\n seen := []\n " OVRA_HIT_SINK OVRA_ADD_AND_WAIT " return " OVRA_REPORT
     "\n}\nwatch(-1)",
     "true"},
    {"BlockInFunction",
     "func watch(last) {\n seen := []\n if true {\n " OVRA_HIT_SINK " }\n " OVRA_ADD_AND_WAIT
     " return " OVRA_REPORT "\n}\nwatch(-1)",
     "true"},
    {"BlockAtTopLevel",
     "out := null\nfor k in [1] {\n seen := [] ; last := -1\n " OVRA_HIT_SINK OVRA_ADD_AND_WAIT
     " out := " OVRA_REPORT "\n}\nout",
     "false"},
};

class SinkInNestedScopeTest : public ::testing::TestWithParam<std::tuple<int, Placement>> {
 protected:
  void SetUp() override {
    config::Set(config::kWorkerCount, Value::Integer(std::get<0>(GetParam())));
  }
  void TearDown() override { config::Reset(); }
};

TEST_P(SinkInNestedScopeTest, RunsWriteTheDeclaringScopesWhileTheConsoleReads) {
  Program p;
  ASSERT_EQ(p.erp().Processor->Workers(), std::get<0>(GetParam()));
  const Placement& place = std::get<1>(GetParam());
  // A global of the same name: the runs must write the nearest `last`.
  ASSERT_FALSE(p.Run("last := 'global'").error);
  EXPECT_EQ(p.Text(place.program), "50 1225 true <nil>");
  EXPECT_EQ(p.Text("last == 'global'"), place.globalKept);
  EXPECT_EQ(p.Text("fresh"), "<nil>");
}

INSTANTIATE_TEST_SUITE_P(WorkersAndPlacements, SinkInNestedScopeTest,
                         ::testing::Combine(::testing::Values(1, 2, 3, 4),
                                            ::testing::ValuesIn(kPlacements)),
                         [](const ::testing::TestParamInfo<std::tuple<int, Placement>>& param) {
                           return std::string(std::get<1>(param.param).name) + "With" +
                                  std::to_string(std::get<0>(param.param)) + "Workers";
                         });

// A sink declared in a loop's body makes the loop's scope shared while the
// loop runs: from then on the loop stores its variable under the scope's
// lock, while the runs on the workers read it through their chain.
TEST(SinkInLoopBody, RunsReadTheLoopVariableWhileTheLoopStoresIt) {
  for (int workers = 1; workers <= 4; ++workers) {
    config::Set(config::kWorkerCount, Value::Integer(workers));
    Program p;
    EXPECT_EQ(p.Text("seen := []\n"
                     "for i in range(1, 40) {\n"
                     " if i == 1 { sink watch kindmatch ['t.loop'] { add(seen, i) } }\n"
                     " addEvent('e', 't.loop', {})\n"
                     "}\n"
                     "for len(seen) < 40 { probe := len(seen) }\n"
                     "outside := 0\n"
                     "for v in seen { if v < 1 { outside := outside + 1 }; if v > 40 { outside "
                     ":= outside + 1 } }\n"
                     "[len(seen) outside]"),
              "[40 0]")
        << workers << " workers";
    EXPECT_NE(p.global().String().find("        i (float64) : 40\n"), std::string::npos)
        << p.global().String();
    config::Reset();
  }
}

}  // namespace
}  // namespace ovra::interpreter
