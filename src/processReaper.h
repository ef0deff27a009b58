// The reaping of background commands: the ids of the started shell commands
// still to be collected, and the SIGCHLD handling that collects them.
#pragma once

#include <functional>
#include <signal.h>
#include <sys/types.h>

#include "myLib.h"

namespace ProcessReaper {

/// A process-wide cell holding an immutable set, replaced only as a whole.
class cell {
 public:
  explicit cell(MyLib::IntSet s) : value_(std::move(s)) {}

  /// The set held now: a stable snapshot.
  MyLib::IntSet get() const { return value_; }

  /// Stores `next` when the cell still holds the very set `seen` (identity,
  /// not equality); whether it did.
  bool compare_and_set(const MyLib::IntSet& seen, MyLib::IntSet next);

 private:
  MyLib::IntSet value_;
};

/// The ids of the commands started in the background and not collected yet.
extern cell pids_to_reap;

/// Replaces the cell's set by `update` of it, reading again and retrying
/// while another replacement came in between; the set that was replaced.
MyLib::IntSet atomic_cas_f(cell& c,
                           const std::function<MyLib::IntSet(const MyLib::IntSet&)>& update);

/// Adds a started child to the set, then runs a reaping pass at once, so that
/// a child that ended before its id was stored is collected too. Throws
/// Unix::Unix_error "waitpid" when a query of the pass fails.
void register_for_reaping(pid_t pid);

/// Installs the SIGCHLD handler and blocks SIGCHLD: from here on the signal
/// arrives only inside the blocking calls that are given wait_mask, and its
/// work runs at the next call of at_safe_point. Throws Unix::Unix_error
/// "sigaction".
void setup();

/// Runs a reaping pass when a SIGCHLD arrived since the last one: every
/// registered child that has ended is collected and leaves the set. Throws
/// Unix::Unix_error "waitpid" when a query fails.
void at_safe_point();

/// The signal mask the process had when it started, before setup blocked
/// SIGCHLD: the mask that started commands get.
const sigset_t& start_signal_mask();

/// The signal mask for every wait of the daemon (for events, for a waited-for
/// command, a delay's sleep): the start mask with SIGCHLD let through, so
/// that a child's end interrupts the wait and is collected at once.
const sigset_t& wait_mask();

}  // namespace ProcessReaper
