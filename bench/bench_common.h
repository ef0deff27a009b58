// What the end-to-end benchmarks share: the real trelvo and the limit loop
// side by side on one private Xvfb, reading FIFO side-key nodes; statistics;
// /proc figures; and the table rows that bench/run gathers.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon_harness.h"
#include "xserver.h"

namespace Bench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// The counts of a run: full, or small ones (--smoke) that only show that
/// the benchmark builds and runs.
struct Mode {
  bool smoke = false;
  /// full when not smoke, else small.
  template <class T>
  T pick(T full, T small) const {
    return smoke ? small : full;
  }
};

/// The mode the command line asks for; exits with a usage message on any
/// other argument.
Mode parse_mode(int argc, char** argv);

/// Ends the benchmark with status 1 after a message: the benchmark itself
/// broke (an event lost, a program that died), which is never a missed target.
/// bench/run reads the reason from the line "broken\tWHY" on standard output.
[[noreturn]] void broken(const std::string& why);

/// The status of a benchmark that cannot run on this machine.
inline constexpr int cannot_run_status = 77;

/// Ends the benchmark for want of what it needs of the machine (the mount
/// namespace, Xvfb): with the line "skipped\tWHY" on standard output and
/// cannot_run_status, or under CI, where every benchmark must run, broken.
[[noreturn]] void cannot_run(const std::string& why);

/// The median of the values (the mean of the middle two for an even count).
double median(std::vector<double> values);

/// The value below which the fraction p of the values lie (nearest rank).
double percentile(std::vector<double> values, double p);

/// Prints one row of the table: the figure, trelvo's value, the limit
/// loop's, their ratio, the target and whether it holds ("-" for a value
/// that does not apply). In smoke mode the holds column says so instead.
void row(const Mode& mode, const std::string& figure, const std::string& trelvo,
         const std::string& limit, const std::string& ratio, const std::string& target, bool holds);

/// A number with the given digits after the point.
std::string fixed(double value, int digits);

/// The side-key node both programs read, and its path as they see it.
inline constexpr std::string_view node = DaemonHarness::epic_kbd;

/// The evdev code of a side-key button (1 to 12).
inline uint16_t side_key(int button) { return static_cast<uint16_t>(button + 1); }

/// The keycode the limit loop sends for an evdev code, which trelvo's key
/// keymap sends too.
inline int keycode_of(uint16_t code) { return code + 8; }

/// A keymap binding buttons 1 to 12 to `key` actions on the keys 1 to 9, 0,
/// minus and equal: the keycodes the limit loop sends for the same codes.
std::string key_keymap();

/// A private Xvfb and a recorder on it, for programs in private mount
/// namespaces; without the namespaces or Xvfb the benchmark cannot run.
struct Screen {
  Screen();
  std::unique_ptr<TestX::Xvfb> xvfb;
  std::unique_ptr<TestX::Recorder> recorder;
};

/// trelvo -k km.txt with the keymap and further files, on the screen's
/// display; returns once it takes input.
std::unique_ptr<DaemonHarness::Daemon> start_trelvo(
    const Screen& screen, const std::string& keymap,
    std::vector<std::pair<std::string, std::string>> files = {});

/// The limit loop on the same node name and display; returns once it reads.
std::unique_ptr<DaemonHarness::Daemon> start_limit(const Screen& screen);

/// Key records that press and release the buttons in turn, count records in
/// all, starting at the given record number.
std::string key_records(int64_t first, int64_t count, int buttons = 12);

/// Writes the records into the node in writes of at most eight records.
void write_bursts(DaemonHarness::Daemon& d, std::string_view records);

/// Writes the records from a thread, in writes of at most eight records,
/// while this thread takes n events from the recorder; the events taken, or
/// a broken benchmark after the time-out.
std::vector<TestX::Event> feed(DaemonHarness::Daemon& d, TestX::Recorder& recorder,
                               const std::string& records, size_t n,
                               std::chrono::milliseconds timeout = 60s);

/// Like feed, but takes events until the release of the keycode arrives.
void feed_until_release(DaemonHarness::Daemon& d, TestX::Recorder& recorder,
                        const std::string& records, int keycode,
                        std::chrono::milliseconds timeout = 120s);

/// The user plus system CPU time of a process in clock ticks.
int64_t cpu_ticks(pid_t pid);

/// The voluntary plus involuntary context switches of a process so far:
/// how often it was woken or stopped.
int64_t context_switches(pid_t pid);

/// The resident set size of a process in KiB.
int64_t rss_kib(pid_t pid);

/// Whether the process still runs (exists and is no zombie).
bool alive(pid_t pid);

}  // namespace Bench
