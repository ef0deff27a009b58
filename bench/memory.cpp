// Memory: the resident set size of trelvo and of the limit loop after
// start-up (the median of several starts), and how much each grows between
// 10,000 and 100,000 handled events. trelvo's keymap mixes key, keytap,
// type, toggle, chmap (to the same file) and run actions over buttons 1 to
// 11; button 12 releases a key that marks the end of each feed.
#include <iostream>
#include <thread>

#include "bench_common.h"

namespace {

using namespace Bench;

const std::string mixed_keymap =
    "1 - key=1\n"
    "2 - key=2\n"
    "3 - key=3\n"
    "4 press - type=ab\n"
    "5 press - toggle=shift\n"
    "6 press - chmap=km.txt\n"
    "7 press - run=true\n"
    "8 - key=8\n"
    "9 press - keytap=9\n"
    "10 - key=0\n"
    "11 - key=minus\n"
    "12 - key=equal\n";

// The events from..to over buttons 1 to 11, then a tap of button 12.
std::string mixed_records(int64_t from, int64_t to) {
  return key_records(from, to - from, 11) + DaemonHarness::event_record(1, side_key(12), 1) +
         DaemonHarness::event_record(1, side_key(12), 0);
}

// How many keymap switches the events from 0 to n run: the presses of
// button 6.
int64_t switches(int64_t n) {
  int64_t count = 0;
  for (int64_t i = 0; i < n; i += 2) count += (i / 2) % 11 + 1 == 6;
  return count;
}

// How often the text stands in the output.
int64_t occurrences(const std::string& out, const std::string& text) {
  int64_t count = 0;
  for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++count;
  return count;
}

// The resident set size once the program has handled everything and its
// commands have ended.
int64_t settled_rss(pid_t pid) {
  std::this_thread::sleep_for(300ms);
  return rss_kib(pid);
}

}  // namespace

int main(int argc, char** argv) {
  const Mode mode = parse_mode(argc, argv);
  const int runs = mode.pick(3, 1);
  const int64_t early = mode.pick<int64_t>(10000, 500), late = mode.pick<int64_t>(100000, 2000);
  const int end_key = keycode_of(side_key(12));

  std::vector<double> t_start, l_start, ratios, t_growth, l_growth;
  for (int r = 0; r < runs; ++r) {
    Screen screen;
    auto trelvo = start_trelvo(screen, mixed_keymap);
    auto limit = start_limit(screen);
    t_start.push_back(settled_rss(trelvo->pid()));
    l_start.push_back(settled_rss(limit->pid()));
    ratios.push_back(t_start.back() / l_start.back());

    int64_t rss[2][2];
    DaemonHarness::Daemon* programs[2] = {trelvo.get(), limit.get()};
    for (int p = 0; p < 2; ++p) {
      feed_until_release(*programs[p], *screen.recorder, mixed_records(0, early), end_key);
      rss[p][0] = settled_rss(programs[p]->pid());
      feed_until_release(*programs[p], *screen.recorder, mixed_records(early, late), end_key);
      rss[p][1] = settled_rss(programs[p]->pid());
    }
    if (!alive(trelvo->pid())) broken("trelvo ended: " + trelvo->err());
    // The start-up dump and one per switch: every action ran.
    if (occurrences(trelvo->out(), "Loaded keymap from") != 1 + switches(late))
      broken("trelvo did not switch keymaps as often as asked; " + trelvo->err());
    t_growth.push_back(static_cast<double>(rss[0][1] - rss[0][0]));
    l_growth.push_back(static_cast<double>(rss[1][1] - rss[1][0]));
    std::cerr << "memory run " << r + 1 << "/" << runs << ": start " << t_start.back() << " / "
              << l_start.back() << " KiB, growth " << t_growth.back() << " / " << l_growth.back()
              << " KiB\n";
  }
  const double ratio = median(ratios), growth = median(t_growth);
  row(mode, "RSS after start-up (KiB)", fixed(median(t_start), 0), fixed(median(l_start), 0),
      fixed(ratio, 2), "<= 1.2", ratio <= 1.2);
  row(mode, "RSS growth " + std::to_string(early) + " to " + std::to_string(late) + " events (KiB)",
      fixed(growth, 0), fixed(median(l_growth), 0), "-", "<= 64", growth <= 64);
}
