// Interrupting an evaluation: the checks at loop passes and calls, what the
// global scope keeps, and that threads which do not take interrupts (the
// engine's workers) are never stopped.
#include "interpreter/interrupt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>

#include "interpreter/step_budget.h"
#include "program_fixture.h"

namespace ovra::interpreter {
namespace {

using testing::Program;

constexpr const char* kInterrupted = "Evaluation interrupted";

// Each test starts and ends with no request and an interruptible thread.
class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearInterrupt();
    SetInterruptible(true);
  }
  void TearDown() override {
    ClearInterrupt();
    SetInterruptible(false);
  }
};

TEST_F(InterruptTest, PendingRequestStopsAtTheFirstLoopPassOrCall) {
  struct Case {
    const char* name;
    const char* code;
    const char* var;   // a global set before the check
    const char* want;  // its value afterwards
  };
  const Case cases[] = {
      {"condition loop", "x := 1; for true { x := 2 }", "x", "1"},
      {"for-in over a list", "x := 1; for i in [5, 6] { x := i }", "x", "1"},
      {"for-in over an iterator", "x := 1; for i in range(3) { x := i }", "x", "1"},
      {"function call", "func f() { 7 }; x := 3; x := f()", "x", "3"},
      {"call inside an expression", "func g(a) { a }; x := 4; x := 1 + g(2)", "x", "4"},
      // The request outlives the try that caught it: the next loop pass
      // outside the try ends the evaluation.
      {"caught then stopped again",
       "x := 0; try { for true { } } except { x := 5 }; for true { x := 6 }", "x", "5"},
  };
  for (const Case& c : cases) {
    Program p;
    ClearInterrupt();
    // Declarations run before the request; only the program text is checked.
    RequestInterrupt();
    Result r = p.Run(c.code);
    ASSERT_NE(r.error, nullptr) << c.name;
    EXPECT_NE(r.error->Text().find(kInterrupted), std::string::npos)
        << c.name << ": " << r.error->Text();
    EXPECT_EQ(p.Var(c.var).String(), c.want) << c.name;
  }
}

TEST_F(InterruptTest, ErrorTextIsNotWrappedByEnclosingCalls) {
  Program p;
  ASSERT_EQ(p.Text("func inner() { for true { } }"), "ovra.function: inner (Line 1, Pos 1)");
  ASSERT_EQ(p.Text("func outer() { inner() }"), "ovra.function: outer (Line 1, Pos 1)");
  // Interrupt while inner's loop runs: one error, at the loop.
  std::thread t([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    RequestInterrupt();
  });
  std::string text = p.Text("outer()");
  t.join();
  EXPECT_EQ(text,
            "OVRA error in OVRA console: Runtime error (Evaluation interrupted) (Line:1 Pos:16)");
}

TEST_F(InterruptTest, RequestFromAnotherThreadStopsARunningLoopAndKeepsItsWork) {
  Program p;
  // The watching thread reads the global scope while the loop writes it:
  // handing a scope to another thread marks it shared, as a sink does.
  scope::MarkShared(p.global());
  // Runs until interrupted: the request is made only once the loop has
  // visibly made progress, so no timing is assumed.
  std::thread t([&p] {
    while (!p.Var("n").IsNumber() || p.Var("n").AsNumber() < 100) std::this_thread::yield();
    RequestInterrupt();
  });
  Result r = p.Run("n := 0; for true { n := n + 1 }");
  t.join();
  ASSERT_NE(r.error, nullptr);
  EXPECT_NE(r.error->Text().find(kInterrupted), std::string::npos) << r.error->Text();
  EXPECT_GE(p.Var("n").AsNumber(), 100);
  // Once the request is withdrawn the next input runs normally.
  ClearInterrupt();
  EXPECT_EQ(p.Text("for i in range(3) { n := i }; n"), "3");  // range counts to its end
}

// Loops whose body is one number update run their passes without any
// general evaluation once the first pass has found the variables; they
// still stop at a pass, with every completed pass's work kept. The globals
// are not shared (nothing else reads them while the loop runs), so the
// request comes after a pause; whenever it comes, the values must agree
// with the number of passes made.
TEST_F(InterruptTest, RequestStopsANumberUpdateLoop) {
  struct Case {
    const char* name;
    const char* code;  // endless in practice; the loop starts at Line 1 Pos 19
    // Whether the globals `i` and `s` agree with the passes made.
    bool (*consistent)(double i, double s);
  };
  const Case cases[] = {
      {"range", "i := 0 ; s := 0 ; for i in range(1, 1000000000000000000) { s := s + i }",
       [](double i, double s) { return s == i * (i + 1) / 2; }},
      {"condition", "i := 0 ; s := 0 ; for s < 1000000000000000000 { s := s + 2 }",
       [](double i, double s) { return i == 0 && s >= 0 && std::fmod(s, 2) == 0; }},
  };
  for (const Case& c : cases) {
    Program p;
    ClearInterrupt();
    std::thread t([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      RequestInterrupt();
    });
    std::string text = p.Text(c.code);
    t.join();
    EXPECT_EQ(text,
              "OVRA error in OVRA console: Runtime error (Evaluation interrupted) (Line:1 Pos:19)")
        << c.name;
    ASSERT_TRUE(p.Var("i").IsNumber() && p.Var("s").IsNumber()) << c.name;
    EXPECT_TRUE(c.consistent(p.Var("i").AsNumber(), p.Var("s").AsNumber()))
        << c.name << ": i=" << p.Var("i").String() << " s=" << p.Var("s").String();
  }
}

TEST_F(InterruptTest, ThreadsThatTakeNoInterruptsRunOn) {
  Program p;
  RequestInterrupt();
  std::string text;
  // A fresh thread is not interruptible, like the engine's workers.
  std::thread worker([&] { text = p.Text("s := 0; for i in range(4) { s := s + i }; s"); });
  worker.join();
  EXPECT_EQ(text, "10");
  SetInterruptible(false);
  EXPECT_FALSE(InterruptRequested());
  SetInterruptible(true);
  EXPECT_TRUE(InterruptRequested());
}

TEST_F(InterruptTest, SinksOnWorkersAreNotStopped) {
  Program p;
  ASSERT_FALSE(p.Run("count := 0").error);
  ASSERT_FALSE(
      p.Run("sink s kindmatch ['k'] { for i in range(1, 200) { count := count + 1 } }").error);
  RequestInterrupt();
  // The console thread only waits in the inbuilt call; the sink's loop runs
  // on a worker, which takes no interrupts.
  Result r = p.Run("addEventAndWait('e', 'k', {})");
  ASSERT_EQ(r.error, nullptr) << r.error->Text();
  EXPECT_EQ(r.value.String(), "[]") << "the cascade had no errors";
  EXPECT_EQ(p.Var("count").String(), "200");
}

// A call checks the interrupt before the step budget, and a pending request
// that the thread does not take lets calls run as if there were none.
TEST_F(InterruptTest, CallChecksTakeTheInterruptFirst) {
  Program p;
  ASSERT_FALSE(p.Run("func f(n) { if n > 0 { return f(n - 1) + 1 } ; 0 }").error);
  RequestInterrupt();
  SetStepBudget(0);
  std::string stopped = p.Text("f(3)");
  ClearStepBudget();
  EXPECT_EQ(stopped,
            "OVRA error in OVRA console: Runtime error (Evaluation interrupted) (Line:1 Pos:1)");

  std::string text;
  std::thread worker([&] { text = p.Text("f(30)"); });
  worker.join();
  EXPECT_EQ(text, "30");
}

}  // namespace
}  // namespace ovra::interpreter
