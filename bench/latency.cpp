// End-to-end latency: one press or release record written into the side-key
// FIFO, timed until the recorder sees its key at the X server. trelvo and the
// limit loop run side by side on one Xvfb and take turns, sample by sample,
// so that both meet the same machine; the ratios are taken within each run
// and the table gives their medians over the runs.
#include <cstdio>
#include <iostream>

#include "bench_common.h"

namespace {

using namespace Bench;
using TestX::Event;

// One record, timed until its event reaches the server, in microseconds.
double round_trip(DaemonHarness::Daemon& d, TestX::Recorder& recorder, int button, int value) {
  const uint16_t code = side_key(button);
  const std::string record = DaemonHarness::event_record(1, code, value);
  const auto start = Clock::now();
  d.write(node, record);
  const std::vector<Event> seen = recorder.take(1, 5s);
  const auto end = Clock::now();
  const Event expected{value ? Event::KeyPress : Event::KeyRelease, keycode_of(code)};
  if (seen.size() != 1 || seen[0] != expected)
    broken("expected one event of keycode " + std::to_string(expected.detail) + ", saw " +
           std::to_string(seen.size()) + "; " + d.err());
  return std::chrono::duration<double, std::micro>(end - start).count();
}

struct Run {
  double trelvo_median, trelvo_p99, limit_median, limit_p99;
};

Run one_run(DaemonHarness::Daemon& trelvo, DaemonHarness::Daemon& limit, TestX::Recorder& recorder,
            int samples) {
  std::vector<double> t, l;
  for (int i = 0; i < samples / 2; ++i) {
    const int button = i % 12 + 1;
    // Who goes first alternates, so that neither always follows the other.
    DaemonHarness::Daemon* order[2] = {&trelvo, &limit};
    if (i % 2) std::swap(order[0], order[1]);
    for (DaemonHarness::Daemon* d : order)
      for (int value : {1, 0})
        (d == &trelvo ? t : l).push_back(round_trip(*d, recorder, button, value));
  }
  return {median(t), percentile(t, 0.99), median(l), percentile(l, 0.99)};
}

}  // namespace

int main(int argc, char** argv) {
  const Mode mode = parse_mode(argc, argv);
  const int runs = mode.pick(5, 1);
  const int samples = mode.pick(10000, 200);

  Screen screen;
  auto trelvo = start_trelvo(screen, key_keymap());
  auto limit = start_limit(screen);
  // Warm both up: the first key fetches the server's keyboard mapping.
  one_run(*trelvo, *limit, *screen.recorder, 48);

  std::vector<double> tm, tp, lm, lp, median_ratio, p99_ratio;
  for (int r = 0; r < runs; ++r) {
    const Run run = one_run(*trelvo, *limit, *screen.recorder, samples);
    std::cerr << "latency run " << r + 1 << "/" << runs << ": median "
              << fixed(run.trelvo_median, 1) << " / " << fixed(run.limit_median, 1) << " us, p99 "
              << fixed(run.trelvo_p99, 1) << " / " << fixed(run.limit_p99, 1) << " us\n";
    tm.push_back(run.trelvo_median);
    tp.push_back(run.trelvo_p99);
    lm.push_back(run.limit_median);
    lp.push_back(run.limit_p99);
    median_ratio.push_back(run.trelvo_median / run.limit_median);
    p99_ratio.push_back(run.trelvo_p99 / run.limit_p99);
  }
  const double mr = median(median_ratio), pr = median(p99_ratio);
  row(mode, "latency median (us)", fixed(median(tm), 1), fixed(median(lm), 1), fixed(mr, 2),
      "<= 1.2", mr <= 1.2);
  row(mode, "latency p99 (us)", fixed(median(tp), 1), fixed(median(lp), 1), fixed(pr, 2), "<= 1.5",
      pr <= 1.5);
}
