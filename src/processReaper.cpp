#include "processReaper.h"

#include <sys/wait.h>

#include "unix.h"

namespace ProcessReaper {

namespace {

// Set by the system-level handler, taken by at_safe_point. SIGCHLD is
// blocked everywhere but inside the waits, so the main thread never races
// the handler over it.
volatile sig_atomic_t chld_arrived = 0;

// Touches nothing but the flag, so errno stays as the interrupted code had it.
void record_chld(int, siginfo_t*, void*) { chld_arrived = 1; }

const sigset_t initial_mask = Unix::signal_mask();
const sigset_t waiting_mask = Unix::mask_without(SIGCHLD);

// One reaping pass: query each registered child, in ascending id order,
// without waiting, and drop the collected ones from the set.
void chld_handler(int signal) {
  if (signal != SIGCHLD) return;
  const MyLib::IntSet snapshot = pids_to_reap.get();
  if (snapshot.is_empty()) return;
  const MyLib::IntSet collected = snapshot.fold(
      [](int64_t pid, MyLib::IntSet done) {
        return Unix::waitpid(static_cast<pid_t>(pid), WNOHANG).first == pid ? done.add(pid) : done;
      },
      MyLib::IntSet::empty());
  // Nothing collected: the cell keeps the very set it holds.
  if (collected.is_empty()) return;
  atomic_cas_f(pids_to_reap, [&](const MyLib::IntSet& now) { return now.diff(collected); });
}

}  // namespace

bool cell::compare_and_set(const MyLib::IntSet& seen, MyLib::IntSet next) {
  if (!identical(value_, seen)) return false;
  value_ = std::move(next);
  return true;
}

cell pids_to_reap{MyLib::IntSet::empty()};

MyLib::IntSet atomic_cas_f(cell& c,
                           const std::function<MyLib::IntSet(const MyLib::IntSet&)>& update) {
  for (;;) {
    MyLib::IntSet seen = c.get();
    if (c.compare_and_set(seen, update(seen))) return seen;
  }
}

void register_for_reaping(pid_t pid) {
  atomic_cas_f(pids_to_reap, [pid](const MyLib::IntSet& s) { return s.add(pid); });
  chld_handler(SIGCHLD);
}

void setup() {
  Unix::set_signal_handler(SIGCHLD, record_chld);
  Unix::block_signal(SIGCHLD);
}

void at_safe_point() {
  if (!chld_arrived) return;
  chld_arrived = 0;
  chld_handler(SIGCHLD);
}

const sigset_t& start_signal_mask() { return initial_mask; }

const sigset_t& wait_mask() { return waiting_mask; }

}  // namespace ProcessReaper
