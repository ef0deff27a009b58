// Storm: 1,000 `run` commands started as fast as their key events arrive,
// each blocked on one of ten gate FIFOs; the gates then open one after
// another, so the commands end in bursts of a hundred and the kernel merges
// their SIGCHLDs. One second after the last has ended no zombie may be left.
// Then one more command runs and ends: its reaping pass queries every id
// still registered, so a collected id left behind would end the daemon
// (waitpid fails with ECHILD), and a lost registration would leave a zombie.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <thread>

#include "bench_common.h"

namespace {

using namespace Bench;
using DaemonHarness::children_of;

constexpr int gates = 10;

std::string storm_keymap() {
  std::string keymap;
  for (int g = 1; g <= gates; ++g)
    keymap += std::to_string(g) + " press - run=read x < gate" + std::to_string(g) + "\n";
  return keymap + "11 press - run=true\n";
}

size_t running_children(pid_t pid) {
  return children_of(pid).size() - children_of(pid, true).size();
}

// Waits until the condition holds; whether it did within the time-out.
template <class Condition>
bool wait_until(Condition condition, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Opens and closes a gate: every command blocked on it reads the end of
// file and ends. Does not wait when nobody waits on the gate.
void open_gate(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const Mode mode = parse_mode(argc, argv);
  const int commands = mode.pick(1000, 100);

  Screen screen;
  auto trelvo = start_trelvo(screen, storm_keymap());
  const pid_t pid = trelvo->pid();
  std::vector<std::string> gate_paths;
  for (int g = 1; g <= gates; ++g) {
    gate_paths.push_back(trelvo->workdir() + "/gate" + std::to_string(g));
    if (::mkfifo(gate_paths.back().c_str(), 0600) < 0) broken("mkfifo " + gate_paths.back());
  }

  // Presses and releases of buttons 1 to 10, in bursts of eight records.
  write_bursts(*trelvo, key_records(0, 2 * static_cast<int64_t>(commands), gates));
  if (!wait_until([&] { return running_children(pid) == static_cast<size_t>(commands); }, 60s))
    broken("only " + std::to_string(running_children(pid)) + " of " + std::to_string(commands) +
           " commands started; " + trelvo->err());

  // A command that has not reached its gate's open yet misses the opening;
  // the gates open again until every command has ended.
  const bool ended = wait_until(
      [&] {
        for (const std::string& gate : gate_paths) open_gate(gate);
        return running_children(pid) == 0;
      },
      30s);
  if (!ended) broken("commands still running after the gates opened");
  std::this_thread::sleep_for(1s);
  const size_t zombies = children_of(pid, true).size();

  write_bursts(*trelvo, DaemonHarness::event_record(1, 12, 1));
  std::this_thread::sleep_for(1s);
  const size_t left = children_of(pid).size();
  const bool daemon_alive = alive(pid);
  std::cerr << "storm: " << zombies << " zombies, " << left << " children left, daemon "
            << (daemon_alive ? "alive" : "ended") << trelvo->err() << "\n";

  row(mode, "storm: zombies 1 s after the last of " + std::to_string(commands) + " ended",
      std::to_string(zombies), "-", "-", "0", zombies == 0);
  row(mode, "storm: ids left after one more pass", daemon_alive ? std::to_string(left) : "ended",
      "-", "-", "0, alive", daemon_alive && left == 0);
}
