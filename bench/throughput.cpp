// Throughput: key records written in bursts of eight as fast as the program
// takes them, timed until the X server has seen every one. trelvo and the
// limit loop take turns on one Xvfb; the ratio is taken within each run and
// the table gives the medians over the runs.
#include <iostream>

#include "bench_common.h"

namespace {

using namespace Bench;

// Key events per second from the first write to the last event's arrival.
double rate(DaemonHarness::Daemon& d, TestX::Recorder& recorder, const std::string& records,
            size_t events) {
  const auto start = Clock::now();
  feed(d, recorder, records, events);
  return static_cast<double>(events) / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const Mode mode = parse_mode(argc, argv);
  const int runs = mode.pick(5, 1);
  const int64_t events = mode.pick(100000, 2000);
  const std::string records = key_records(0, events);

  Screen screen;
  auto trelvo = start_trelvo(screen, key_keymap());
  auto limit = start_limit(screen);
  TestX::Recorder& recorder = *screen.recorder;
  const std::string warm_up = key_records(0, 96);
  feed(*trelvo, recorder, warm_up, 96);
  feed(*limit, recorder, warm_up, 96);

  std::vector<double> t, l, ratios;
  for (int r = 0; r < runs; ++r) {
    // Who goes first alternates from run to run.
    const bool trelvo_first = r % 2 == 0;
    const double first = rate(trelvo_first ? *trelvo : *limit, recorder, records, events);
    const double second = rate(trelvo_first ? *limit : *trelvo, recorder, records, events);
    t.push_back(trelvo_first ? first : second);
    l.push_back(trelvo_first ? second : first);
    ratios.push_back(t.back() / l.back());
    std::cerr << "throughput run " << r + 1 << "/" << runs << ": " << fixed(t.back(), 0) << " / "
              << fixed(l.back(), 0) << " events/s\n";
  }
  const double ratio = median(ratios);
  row(mode, "throughput (events/s)", fixed(median(t), 0), fixed(median(l), 0), fixed(ratio, 2),
      ">= 0.8", ratio >= 0.8);
}
