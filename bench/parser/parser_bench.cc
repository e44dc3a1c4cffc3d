// Parse throughput on a generated program of mixed statements (assignments,
// arithmetic, calls and access chains, lists and maps, if/elif/else, both
// loop forms, functions, try/except/finally, sinks and comments), with and
// without a runtime provider that makes a trivial component per node.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "parser/ast.h"
#include "parser/parser.h"

namespace {

using ovra::parser::ASTNode;

class NopRuntime final : public ovra::parser::Runtime {
 public:
  explicit NopRuntime(ASTNode* node) : node_(node) {}
  ovra::Result Eval(ovra::parser::Scope&, ovra::parser::InstanceState&) const override {
    return ovra::Result();
  }
  ovra::Error Validate() override { return nullptr; }

 private:
  ASTNode* node_;
};

class NopProvider final : public ovra::parser::RuntimeProvider {
 public:
  std::unique_ptr<ovra::parser::Runtime> Runtime(ASTNode* node) override {
    return std::make_unique<NopRuntime>(node);
  }
};

std::string Program(size_t min_bytes) {
  std::string out;
  for (int i = 0; out.size() < min_bytes; i++) {
    std::string n = std::to_string(i);
    out += "/* block " + n + " */\n";
    out += "counter" + n + " := counter" + n + " + 1 * (total - 3) / 2 # bump\n";
    out += "names := [\"alpha\", 'beta', r\"raw\\text\", 12.5, 10e+3]\n";
    out += "config := {\"key\": value" + n + ", \"n\": 42, \"list\": [1 2 3]}\n";
    out += "result := obj.field.method(1, x" + n + ", \"s\")[idx] // 4 % 3\n";
    out +=
        "if a >= 10 and not b or c == \"x\" {\n  y := 1\n} elif d != e {\n  y := 2\n"
        "} else {\n  y := 3\n}\n";
    out += "for i in range(0, 100) {\n  if i like \"a*\" { continue }\n  total := total - i\n}\n";
    out += "for total < 100 { total := total + 1; break }\n";
    out += "func add" + n + "(a, b=2, c=null) {\n  return a + b\n}\n";
    out +=
        "try {\n  raise(\"E\", \"msg\")\n} except \"E\", \"F\" as err {\n  log(err)\n}"
        " finally {\n  done := true\n}\n";
    out += "sink mysink" + n +
           "\n  kindmatch [\"foo.*\"],\n  statematch {\"a\": 1},\n"
           "  priority 10\n{\n  addEvent(\"x\", \"foo.bar\", {})\n}\n";
    out += "import \"lib/util.ovra\" as util\n";
  }
  return out;
}

void BM_Parse(benchmark::State& state) {
  const std::string program = Program(1 << 20);
  for (auto _ : state) {
    auto r = ovra::parser::Parse("bench", program);
    if (r.error) state.SkipWithError(r.error->Text().c_str());
    benchmark::DoNotOptimize(r.node);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * program.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

// The same parse with the release of each finished tree kept out of the
// timing, to show how the cost splits between building and releasing.
void BM_ParseWithoutRelease(benchmark::State& state) {
  const std::string program = Program(1 << 20);
  for (auto _ : state) {
    auto r = ovra::parser::Parse("bench", program);
    if (r.error) state.SkipWithError(r.error->Text().c_str());
    state.PauseTiming();
    r.node.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * program.size()));
}
BENCHMARK(BM_ParseWithoutRelease)->Unit(benchmark::kMillisecond);

void BM_ParseWithRuntime(benchmark::State& state) {
  const std::string program = Program(1 << 20);
  NopProvider provider;
  for (auto _ : state) {
    auto r = ovra::parser::ParseWithRuntime("bench", program, &provider);
    if (r.error) state.SkipWithError(r.error->Text().c_str());
    benchmark::DoNotOptimize(r.node);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * program.size()));
}
BENCHMARK(BM_ParseWithRuntime)->Unit(benchmark::kMillisecond);

// The same parse of a text read from a file: every node's token and error
// then refers to the file, for reports that point at the code.
void BM_ParseFileWithRuntime(benchmark::State& state) {
  auto file = std::make_shared<const ovra::parser::SourceText>(
      ovra::parser::SourceText{"bench.ovra", Program(1 << 20)});
  NopProvider provider;
  for (auto _ : state) {
    auto r = ovra::parser::ParseWithRuntime("bench.ovra", file, &provider);
    if (r.error) state.SkipWithError(r.error->Text().c_str());
    benchmark::DoNotOptimize(r.node);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file->Text.size()));
}
BENCHMARK(BM_ParseFileWithRuntime)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
