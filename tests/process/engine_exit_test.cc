// The ovra binary as a process around its event engine: how the console
// and `run` end while cascades are still in flight, Ctrl+C during the wait
// of `run`, failed cascades nobody waited for, and OVRA_WORKERS. Every
// wait is bounded, so a hang fails a test instead of stalling the suite.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/pty_console.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Outcome {
  int status = -1;  // exit status, 128 + signal, or -1 when killed for hanging
  std::string out;
  std::string err;
  std::chrono::milliseconds took{0};
};

// A script file in the test's temporary directory.
std::string WriteScript(const std::string& name, const std::string& text) {
  std::string path = ::testing::TempDir() + name;
  std::ofstream(path) << text;
  return path;
}

// Runs the binary with `args`, `input` on standard input and `env` added to
// the environment. With `interrupt_after` > 0 it sends SIGINT once that much
// time has passed (and the child printed nothing yet to wait for). Kills
// the child after `limit`.
Outcome RunOvra(const std::vector<std::string>& args, const std::string& input,
                const std::vector<std::string>& env = {},
                std::chrono::milliseconds interrupt_after = 0ms,
                std::chrono::milliseconds limit = 15000ms) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
  const auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    unsetenv("TERM");
    unsetenv("OVRA_WORKERS");
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("ovra"));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(OVRA_BINARY, argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  Outcome o;
  bool interrupted = false;
  bool ended = false;
  int wstatus = 0;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  for (;;) {
    const auto now = Clock::now();
    if (!interrupted && interrupt_after > 0ms && now - start >= interrupt_after) {
      kill(pid, SIGINT);
      interrupted = true;
    }
    if (now - start >= limit) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      o.status = -1;
      break;
    }
    if (poll(fds, 2, 10) > 0) {
      for (int i = 0; i < 2; i++) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buf[4096];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) (i == 0 ? o.out : o.err).append(buf, static_cast<size_t>(n));
        if (n <= 0) fds[i].fd = -1;
      }
    }
    if (!ended && waitpid(pid, &wstatus, WNOHANG) == pid) ended = true;
    if (ended && fds[0].fd < 0 && fds[1].fd < 0) {
      o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
      break;
    }
    if (ended && Clock::now() - start >= limit) break;
  }
  close(out[0]);
  close(err[0]);
  o.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return o;
}

// A sink that re-adds the event it handles: a cascade that never ends.
constexpr char kEndless[] =
    "sink again kindmatch ['a.b'] { addEvent('e', 'a.b', {}) }\n"
    "addEvent('e', 'a.b', {})\n";

// A sink that never returns; the console waits until it has started.
constexpr char kStuck[] =
    "started := false\n"
    "sink stuck kindmatch ['a.b'] { started := true ; for true { } }\n"
    "addEvent('e', 'a.b', {})\n"
    "for not started { }\n";

TEST(EngineExit, ConsoleQuitsWhateverTheEngineDoes) {
  struct Case {
    const char* name;
    std::string lines;
    std::chrono::milliseconds at_most;
  };
  const Case cases[] = {
      {"EndlessCascadeThenQ", std::string(kEndless) + "q\n", 5000ms},
      {"EndlessCascadeThenEndOfInput", kEndless, 5000ms},
      {"StuckSinkThenQ", std::string(kStuck) + "q\n", 5000ms},
      {"StuckSinkThenEndOfInput", kStuck, 5000ms},
  };
  for (const Case& c : cases) {
    Outcome o = RunOvra({"console"}, c.lines);
    EXPECT_EQ(o.status, 0) << c.name << "\n" << o.out << o.err;
    EXPECT_LT(o.took, c.at_most) << c.name;
    EXPECT_EQ(o.err, "") << c.name;
  }
}

TEST(EngineExit, StuckSinkGetsItsGracePeriod) {
  Outcome o = RunOvra({"console"}, std::string(kStuck) + "q\n");
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  // The running action is given about a second before the tool gives up.
  EXPECT_GE(o.took, 900ms);
}

TEST(EngineExit, ConsoleRestoresTheTerminalWithAStuckSink) {
  ovra::terminal_test::PtyConsole c(OVRA_BINARY, "xterm");
  ASSERT_TRUE(c.started());
  termios before = c.Attributes();
  ASSERT_TRUE(c.WaitFor(">>>"));
  for (std::string_view line :
       {"started := false", "sink stuck kindmatch ['a.b'] { started := true ; for true { } }",
        "addEvent('e', 'a.b', {})", "for not started { }"}) {
    for (char ch : line) ASSERT_TRUE(c.Key(std::string_view(&ch, 1))) << c.output();
    size_t from = c.output().size();
    c.KeyNoRedraw("\r");
    ASSERT_TRUE(c.WaitFor(">>>", from)) << c.output();
  }
  ASSERT_TRUE(c.Key("q")) << c.output();
  c.KeyNoRedraw("\r");
  EXPECT_EQ(c.WaitExit(5000ms), 0);
  termios after = c.Attributes();
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO));
}

TEST(EngineExit, RunWaitsForCascadesAndReportsFailedOnes) {
  // The failing sink runs at the end of a cascade of 200 follow-up events
  // that is still under way when the file ends; every step prints, so
  // nothing it writes may be lost by the end of the tool.
  std::string chain =
      WriteScript("chain.ovra",
                  "sink step kindmatch ['c.n'] {\n"
                  "  io.print(event.state.n)\n"
                  "  if event.state.n < 200 { addEvent('next', 'c.n', {'n': event.state.n + 1}) }\n"
                  "  if event.state.n == 200 { raise('Last', 'reached') }\n"
                  "}\n"
                  "addEvent('first', 'c.n', {'n': 1})\n");
  Outcome o = RunOvra({"run", chain}, "");
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  std::string steps;
  for (int n = 1; n <= 200; n++) steps += std::to_string(n) + "\n";
  EXPECT_EQ(o.out, steps);
  EXPECT_EQ(o.err.find("Error in sink step on event c.n: "), 0u) << o.err;
  EXPECT_NE(o.err.find("Last (reached)"), std::string::npos) << o.err;
  // The report points at the raise in the sink's body.
  EXPECT_NE(o.err.find("\n  at " + chain + ":4:"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("\n      if event.state.n == 200 { raise('Last', 'reached') }\n"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.err.find("Error in sink", 1), std::string::npos) << "one report only\n" << o.err;
}

TEST(EngineExit, InterruptEndsTheWaitOfRun) {
  struct Case {
    const char* name;
    const char* script;
  };
  const Case cases[] = {
      {"EndlessCascade", kEndless},
      {"StuckSink",
       "sink stuck kindmatch ['a.b'] { for true { } }\n"
       "addEvent('e', 'a.b', {})\n"},
  };
  for (const Case& c : cases) {
    std::string path = WriteScript(std::string(c.name) + ".ovra", c.script);
    // Without the interrupt the wait would never end.
    Outcome o = RunOvra({"run", path}, "", {}, 500ms);
    EXPECT_EQ(o.status, 130) << c.name << "\n" << o.out << o.err;
    EXPECT_LT(o.took, 5000ms) << c.name;
  }
}

TEST(EngineExit, WorkersFromTheEnvironment) {
  // Two sinks for two events, each waiting for the other to have started:
  // only parallel workers let both finish. With one worker the first one
  // waits for ever, until Ctrl+C.
  std::string meet = WriteScript("meet.ovra",
                                 "a := false\n"
                                 "b := false\n"
                                 "sink sa kindmatch ['m.a'] { a := true ; for not b { } }\n"
                                 "sink sb kindmatch ['m.b'] { b := true ; for not a { } }\n"
                                 "addEvent('a', 'm.a', {})\n"
                                 "addEvent('b', 'm.b', {})\n");
  const std::string refusal = "Error: OVRA_WORKERS must be a whole number from 1 to 256, not ";
  struct Case {
    const char* env;
    std::chrono::milliseconds interrupt_after;  // 0: none
    int status;
    std::string err;  // a program's failures are reported on standard error
  };
  const Case cases[] = {
      {"OVRA_WORKERS=1", 1500ms, 130, ""},
      {"OVRA_WORKERS=2", 0ms, 0, ""},
      {"OVRA_WORKERS=256", 0ms, 0, ""},
      {"OVRA_WORKERS=0", 0ms, 1, refusal + "\"0\"\n"},
      {"OVRA_WORKERS=257", 0ms, 1, refusal + "\"257\"\n"},
      {"OVRA_WORKERS=-2", 0ms, 1, refusal + "\"-2\"\n"},
      {"OVRA_WORKERS=two", 0ms, 1, refusal + "\"two\"\n"},
      {"OVRA_WORKERS=4x", 0ms, 1, refusal + "\"4x\"\n"},
      {"OVRA_WORKERS=", 0ms, 1, refusal + "\"\"\n"},
      {"OVRA_WORKERS=99999999999999999999", 0ms, 1, refusal + "\"99999999999999999999\"\n"},
  };
  for (const Case& c : cases) {
    Outcome o = RunOvra({"run", meet}, "", {c.env}, c.interrupt_after);
    EXPECT_EQ(o.status, c.status) << c.env << "\n" << o.out << o.err;
    EXPECT_EQ(o.err, c.err) << c.env;
    EXPECT_EQ(o.out, "") << c.env;
  }
}

}  // namespace
