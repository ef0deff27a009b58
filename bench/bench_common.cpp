/*
 * Puts two programs on a private X display, drives them with generated key records and turns what
 * comes back into tab-separated result lines. A Screen has to exist before either program starts,
 * and a start returns only after the program has printed its ready text, so records can be fed
 * right away. Feeding writes from a second thread while the calling thread collects events from
 * the recorder. Failures end the process through broken or cannot_run, which do not return, so
 * callers use the results unchecked. Tables go to standard output and messages for people to
 * standard error.
 */
#include "bench_common.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

#include "test_support.h"

namespace Bench {

namespace {

// Indexed by button number minus one, so the order must follow the codes side_key gives: button 10
// has code 11 and the name "0".
const char* const key_names[] = {"1", "2", "3", "4", "5",     "6",
                                 "7", "8", "9", "0", "minus", "equal"};

}  // namespace

Mode parse_mode(int argc, char** argv) {
  Mode mode;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      mode.smoke = true;
    } else {
      std::cerr << "usage: " << argv[0] << " [--smoke]\n";
      std::exit(2);
    }
  }
  return mode;
}

void broken(const std::string& why) {
  std::cerr << "benchmark broken: " << why << "\n";
  std::cout << "broken\t" << why << std::endl;
  std::exit(1);
}

void cannot_run(const std::string& why) {
  // broken does not return, so under CI the skip below is never reached.
  if (TestSupport::in_ci()) broken(why);
  std::cerr << "cannot run here: " << why << "\n";
  std::cout << "skipped\t" << why << std::endl;
  std::exit(cannot_run_status);
}

double median(std::vector<double> values) {
  // A comparison with NAN is false, so a target tested against the median of nothing does not
  // hold.
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  // For the sorted values 1, 2, 3, 4, n is 4 and the result is (values[1] + values[2]) / 2 = 2.5.
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  // The rank counts from 1: ten values at p = 0.99 give ceil(9.9) = 10, hence values[9]. The clamp
  // keeps p = 0 from giving rank 0, whose index would wrap around.
  const size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size())));
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

void row(const Mode& mode, const std::string& figure, const std::string& trelvo,
         const std::string& limit, const std::string& ratio, const std::string& target,
         bool holds) {
  const char* verdict = mode.smoke ? "(smoke)" : holds ? "yes" : "no";
  std::cout << "row\t" << figure << '\t' << trelvo << '\t' << limit << '\t' << ratio << '\t'
            << target << '\t' << verdict << std::endl;
}

std::string fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

std::string key_keymap() {
  std::string keymap;
  for (int button = 1; button <= 12; ++button)
    keymap += std::to_string(button) + " - key=" + key_names[button - 1] + "\n";
  return keymap;
}

Screen::Screen() {
  // cannot_run ends the process here and in the handler, so a constructed Screen has both pointers
  // set. The recorder comes second because it needs the name of the running Xvfb.
  if (!DaemonHarness::namespaces_available())
    cannot_run(DaemonHarness::no_namespace);
  try {
    xvfb = std::make_unique<TestX::Xvfb>();
    recorder = std::make_unique<TestX::Recorder>(xvfb->name());
  } catch (const std::exception& e) {
    cannot_run(e.what());
  }
}

std::unique_ptr<DaemonHarness::Daemon> start_trelvo(
    const Screen& screen, const std::string& keymap,
    std::vector<std::pair<std::string, std::string>> files) {
  files.emplace_back("km.txt", keymap);
  auto d =
      std::make_unique<DaemonHarness::Daemon>(DaemonHarness::Launch{.args = {"-k", "km.txt"},
                                                                    .nodes = {std::string(node)},
                                                                    .display = screen.xvfb->name(),
                                                                    .files = std::move(files)});
  if (!d->wait_stdout("Taking input from: ")) broken("trelvo did not start: " + d->err());
  return d;
}

std::unique_ptr<DaemonHarness::Daemon> start_limit(const Screen& screen) {
  auto d = std::make_unique<DaemonHarness::Daemon>(
      DaemonHarness::Launch{.args = {DaemonHarness::by_id_path(node)},
                            .nodes = {std::string(node)},
                            .display = screen.xvfb->name(),
                            .program = LIMIT_LOOP});
  if (!d->wait_stdout("ready\n")) broken("the limit loop did not start: " + d->err());
  return d;
}

std::string key_records(int64_t first, int64_t count, int buttons) {
  std::string records;
  records.reserve(static_cast<size_t>(count) * 24);
  for (int64_t i = first; i < first + count; ++i) {
    // Two records make one tap, an even number pressing and the next odd one releasing. With 12
    // buttons, record 13 gives 13 / 2 % 12 + 1 = 7, the release of button 7. An odd first would
    // begin with a release.
    const int button = static_cast<int>((i / 2) % buttons) + 1;
    records += DaemonHarness::event_record(1, side_key(button), i % 2 == 0 ? 1 : 0);
  }
  return records;
}

void write_bursts(DaemonHarness::Daemon& d, std::string_view records) {
  constexpr size_t burst = 8 * 24;
  // This also runs as a thread's body, where an escaping exception would terminate the program
  // without the "broken" line.
  try {
    for (size_t at = 0; at < records.size(); at += burst) d.write(node, records.substr(at, burst));
  } catch (const std::exception& e) {
    broken(e.what());
  }
}

namespace {

std::thread writer(DaemonHarness::Daemon& d, const std::string& records) {
  // Both captures are references, so the daemon and the records must outlive the thread; the
  // callers join it before they return.
  return std::thread([&d, &records] { write_bursts(d, records); });
}

}  // namespace

std::vector<TestX::Event> feed(DaemonHarness::Daemon& d, TestX::Recorder& recorder,
                               const std::string& records, size_t n,
                               std::chrono::milliseconds timeout) {
  std::thread w = writer(d, records);
  const auto deadline = Clock::now() + timeout;
  std::vector<TestX::Event> seen;
  while (seen.size() < n && Clock::now() < deadline) {
    const auto got = recorder.take(n - seen.size(), 1s);
    seen.insert(seen.end(), got.begin(), got.end());
  }
  // Joined before the count is checked, so the writer is finished on the failing path too.
  w.join();
  if (seen.size() < n)
    broken("the X server saw " + std::to_string(seen.size()) + " of " + std::to_string(n) +
           " events; " + d.err());
  return seen;
}

void feed_until_release(DaemonHarness::Daemon& d, TestX::Recorder& recorder,
                        const std::string& records, int keycode,
                        std::chrono::milliseconds timeout) {
  std::thread w = writer(d, records);
  const auto deadline = Clock::now() + timeout;
  const TestX::Event last{TestX::Event::KeyRelease, keycode};
  bool done = false;
  // Events are taken one at a time, so none after the awaited release is asked for.
  while (!done && Clock::now() < deadline)
    for (const TestX::Event& e : recorder.take(1, 1s)) done = done || e == last;
  w.join();
  if (!done) broken("the last release did not reach the X server; " + d.err());
}

int64_t cpu_ticks(pid_t pid) {
  const std::vector<std::string> f = DaemonHarness::stat_fields(pid);
  // utime and stime, fields 14 and 15 of the line.
  if (f.size() < 13) broken("cannot read /proc/" + std::to_string(pid) + "/stat");
  // The vector starts at field 3, the state that alive reads as f[0], so field 14 is f[11].
  return std::stoll(f[11]) + std::stoll(f[12]);
}

namespace {

// The numbers of the /proc/PID/status lines with the given names, added up.
int64_t status_sum(pid_t pid, std::initializer_list<std::string_view> names) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  int64_t sum = 0;
  size_t found = 0;
  for (std::string line; std::getline(status, line);)
    for (std::string_view name : names)
      if (line.starts_with(name) && line[name.size()] == ':') {
        // stoll skips leading blanks and stops at the unit, so "VmRSS:   1234 kB" adds 1234.
        sum += std::stoll(line.substr(name.size() + 1));
        ++found;
      }
  // An unreadable file yields no lines and ends up here too, instead of passing for a sum of 0.
  if (found != names.size()) broken("cannot read /proc/" + std::to_string(pid) + "/status");
  return sum;
}

}  // namespace

int64_t context_switches(pid_t pid) {
  return status_sum(pid, {"voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"});
}

int64_t rss_kib(pid_t pid) { return status_sum(pid, {"VmRSS"}); }

bool alive(pid_t pid) {
  const std::vector<std::string> f = DaemonHarness::stat_fields(pid);
  return !f.empty() && f[0] != "Z";
}

}  // namespace Bench
