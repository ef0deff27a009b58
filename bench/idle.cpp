// Idle cost: after start-up and 1,000 handled events, the CPU time that
// trelvo and the limit loop use over ten idle seconds, both idle side by side.
// A daemon that sleeps in its wait without a time-out uses none; the table
// gives the most that any run saw, and likewise the wake-ups (context
// switches) over the same seconds.
#include <algorithm>
#include <iostream>
#include <thread>

#include "bench_common.h"

int main(int argc, char** argv) {
  using namespace Bench;
  const Mode mode = parse_mode(argc, argv);
  const int runs = mode.pick(3, 1);
  const auto idle = mode.pick<std::chrono::milliseconds>(10s, 1s);
  const int64_t events = 1000;

  int64_t trelvo_most = 0, limit_most = 0, trelvo_wakeups = 0, limit_wakeups = 0;
  for (int r = 0; r < runs; ++r) {
    Screen screen;
    auto trelvo = start_trelvo(screen, key_keymap());
    auto limit = start_limit(screen);
    feed(*trelvo, *screen.recorder, key_records(0, events), events);
    feed(*limit, *screen.recorder, key_records(0, events), events);
    const pid_t tp = trelvo->pid(), lp = limit->pid();
    const int64_t t0 = cpu_ticks(tp), l0 = cpu_ticks(lp);
    const int64_t tw0 = context_switches(tp), lw0 = context_switches(lp);
    std::this_thread::sleep_for(idle);
    const int64_t t = cpu_ticks(tp) - t0, l = cpu_ticks(lp) - l0;
    const int64_t tw = context_switches(tp) - tw0, lw = context_switches(lp) - lw0;
    std::cerr << "idle run " << r + 1 << "/" << runs << ": " << t << " / " << l << " ticks, " << tw
              << " / " << lw << " wake-ups\n";
    trelvo_most = std::max(trelvo_most, t);
    limit_most = std::max(limit_most, l);
    trelvo_wakeups = std::max(trelvo_wakeups, tw);
    limit_wakeups = std::max(limit_wakeups, lw);
  }
  const std::string seconds = std::to_string(idle.count() / 1000) + " s";
  row(mode, "idle CPU over " + seconds + " (ticks)", std::to_string(trelvo_most),
      std::to_string(limit_most), "-", "0", trelvo_most == 0);
  row(mode, "idle wake-ups over " + seconds, std::to_string(trelvo_wakeups),
      std::to_string(limit_wakeups), "-", "0", trelvo_wakeups == 0);
}
