// Keymap load: KeyMap::load over generated files of 1,000, 10,000 and
// 100,000 lines that mix every action kind, with comments and blank lines
// among them. Google Benchmark times it; the table gives the lines per
// second at 100,000 lines and the time per line at 100,000 over that at
// 1,000, both from the medians of the repetitions of one run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>

#include "bench_common.h"
#include "keyMap.h"

namespace {

const std::string actions[] = {
    "key=ctrl+c", "keytap=alt+F4",      "type=Hello, wörld", "click=1",         "toggle=shift",
    "delay=150",  "run=notify-send hi", "runwait=sleep 1",   "chmap=other.txt", "key=super+Return",
};
const std::string keypresses[] = {"", "press ", "release ", "press release ", "PRESS repeat "};

// Line i of a generated keymap: a binding on a side key or a top button,
// every twentieth line a comment and every thirtieth blank.
std::string line(int64_t i) {
  if (i % 20 == 19) return "# comment " + std::to_string(i);
  if (i % 30 == 29) return "";
  const int64_t button = i % 17 + 1;
  return std::to_string(button) + " " + keypresses[i % 5] + "- " + actions[i % 10];
}

std::string generated_file(const std::filesystem::path& dir, int64_t lines) {
  const std::filesystem::path path = dir / ("keymap-" + std::to_string(lines) + ".txt");
  std::ofstream f(path, std::ios::binary);
  for (int64_t i = 0; i < lines; ++i) f << line(i) << '\n';
  if (!f) Bench::broken("cannot write " + path.string());
  return path;
}

std::filesystem::path scratch;

void BM_KeyMapLoad(benchmark::State& state) {
  const std::string file = generated_file(scratch, state.range(0));
  for (auto _ : state) {
    std::optional<KeyMap::load_result> loaded(KeyMap::load(file));
    if (!*loaded) state.SkipWithError("the generated keymap did not load");
    // Freeing a keymap is the business of its holder, not of the load.
    state.PauseTiming();
    loaded.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_KeyMapLoad)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Keeps the console output and notes the median time per line of each size.
class Median_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) Bench::broken(run.error_message);
      const bool single = run.repetitions <= 1 && run.run_type == Run::RT_Iteration;
      if (!single && !(run.run_type == Run::RT_Aggregate && run.aggregate_name == "median"))
        continue;
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      seconds_per_line[run.per_family_instance_index] =
          seconds / lines[run.per_family_instance_index];
    }
  }
  static constexpr double lines[] = {1000, 10000, 100000};
  std::map<int64_t, double> seconds_per_line;
};

}  // namespace

int main(int argc, char** argv) {
  // --smoke, then any options of Google Benchmark's own.
  const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  const Bench::Mode mode{smoke};
  char tmpl[] = "/tmp/trelvo-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) Bench::broken("mkdtemp");
  scratch = tmpl;

  // The repetitions of the three sizes interleave, so that a machine that
  // slows down for a while slows all three alike.
  std::vector<std::string> args = {argv[0],
                                   "--benchmark_min_time=" + mode.pick<std::string>("0.2", "0.01")};
  if (!mode.smoke)
    args.insert(args.end(),
                {"--benchmark_repetitions=15", "--benchmark_enable_random_interleaving=true",
                 "--benchmark_report_aggregates_only=true"});
  args.insert(args.end(), argv + 1 + smoke, argv + argc);
  std::vector<char*> bargv;
  for (std::string& a : args) bargv.push_back(a.data());
  int bargc = static_cast<int>(bargv.size());
  benchmark::Initialize(&bargc, bargv.data());
  Median_reporter reporter;
  // The console output goes to standard error; standard output has the rows.
  reporter.SetOutputStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::filesystem::remove_all(scratch);

  if (reporter.seconds_per_line.size() != 3) Bench::broken("not every size was timed");
  const double at_1k = reporter.seconds_per_line[0], at_100k = reporter.seconds_per_line[2];
  const double per_second = 1 / at_100k, growth = at_100k / at_1k;
  Bench::row(mode, "keymap load, 100,000 lines (lines/s)", Bench::fixed(per_second, 0), "-", "-",
             ">= 1000000", per_second >= 1e6);
  Bench::row(mode, "keymap load, time per line 100,000 / 1,000",
             Bench::fixed(at_100k * 1e9, 0) + " ns / " + Bench::fixed(at_1k * 1e9, 0) + " ns", "-",
             Bench::fixed(growth, 2), "<= 1.2", growth <= 1.2);
}
