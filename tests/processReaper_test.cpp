#include "processReaper.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "unix.h"
#include "daemon_harness.h"

namespace {

using namespace std::chrono_literals;

// A pass that comes between the read and the compare-and-set of an update
// makes the compare-and-set fail; the update runs again on the new set, so
// neither change is lost.
TEST(ProcessReaper, AtomicCasRetriesOnTheSetThatReplacedTheOneRead) {
  ProcessReaper::cell c(MyLib::IntSet::empty().add(900).add(1200));
  int calls = 0;
  const MyLib::IntSet replaced = ProcessReaper::atomic_cas_f(c, [&](const MyLib::IntSet& s) {
    if (++calls == 1) {  // a pass collects 900 behind the update's back
      EXPECT_TRUE(c.compare_and_set(c.get(), c.get().remove(900)));
    }
    return s.add(7);
  });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(replaced, MyLib::IntSet::empty().add(1200));
  EXPECT_EQ(c.get(), MyLib::IntSet::empty().add(7).add(1200));
}

TEST(ProcessReaper, CompareAndSetComparesIdentityNotElements) {
  const MyLib::IntSet held = MyLib::IntSet::empty().add(1);
  ProcessReaper::cell c(held);
  EXPECT_FALSE(c.compare_and_set(MyLib::IntSet::empty().add(1), MyLib::IntSet::empty()));
  EXPECT_TRUE(identical(c.get(), held));
  EXPECT_TRUE(c.compare_and_set(held, MyLib::IntSet::empty()));
  EXPECT_TRUE(c.get().is_empty());
}

pid_t start(const std::vector<std::string>& argv) {
  return Unix::create_process(argv[0], argv, ProcessReaper::start_signal_mask());
}

bool collected(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// Blocks in the daemon's own wait (no descriptor, SIGCHLD let through) until
// a SIGCHLD comes, then runs the pass as the event loop does.
void wait_for_chld() {
  try {
    Unix::wait_readable({}, ProcessReaper::wait_mask());
    ADD_FAILURE() << "the wait returned without a signal";
  } catch (const Unix::Unix_error& e) {
    ASSERT_TRUE(Unix::is_interruption(e)) << Unix::show_failure(e);
  }
  ProcessReaper::at_safe_point();
}

class Reaping : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ProcessReaper::setup(); }
  // A pass that misses a child would leave the wait blocked for ever.
  void SetUp() override { ::alarm(30); }
  void TearDown() override {
    ::alarm(0);
    EXPECT_TRUE(ProcessReaper::pids_to_reap.get().is_empty());
  }
};

TEST_F(Reaping, AChildThatEndedBeforeItsRegistrationIsCollectedByIt) {
  const pid_t pid = start({"/bin/true"});
  while (DaemonHarness::process_state(pid) != 'Z') std::this_thread::sleep_for(1ms);
  ProcessReaper::register_for_reaping(pid);
  EXPECT_TRUE(collected(pid));
}

// Children that end together while the process waits: their signals merge,
// and each pass queries every registered child.
TEST_F(Reaping, ChildrenEndingInABurstDuringTheWaitAreAllCollected) {
  std::vector<pid_t> pids;
  for (int i = 0; i < 50; ++i) {
    pids.push_back(start({"/bin/sleep", "0.2"}));
    ProcessReaper::register_for_reaping(pids.back());
  }
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!ProcessReaper::pids_to_reap.get().is_empty() &&
         std::chrono::steady_clock::now() < deadline)
    wait_for_chld();
  for (pid_t pid : pids) EXPECT_TRUE(collected(pid)) << pid;
}

// Stopping and continuing raise SIGCHLD too; such a pass leaves the child
// registered, and the pass after its end collects it.
TEST_F(Reaping, AStoppedAndContinuedChildIsCollectedAfterItEnds) {
  const pid_t pid = start({"/bin/sleep", "2"});
  ProcessReaper::register_for_reaping(pid);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  while (DaemonHarness::process_state(pid) != 'T') wait_for_chld();
  EXPECT_TRUE(ProcessReaper::pids_to_reap.get().mem(pid));
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  while (DaemonHarness::process_state(pid) == 'T') wait_for_chld();
  EXPECT_TRUE(ProcessReaper::pids_to_reap.get().mem(pid));
  while (ProcessReaper::pids_to_reap.get().mem(pid)) wait_for_chld();
  EXPECT_TRUE(collected(pid));
}

// A child that nobody registered (a waited-for command) is left alone.
TEST_F(Reaping, APassLeavesUnregisteredChildrenToTheirOwnWait) {
  const pid_t pid = start({"/bin/true"});
  wait_for_chld();
  EXPECT_EQ(DaemonHarness::process_state(pid), 'Z');
  EXPECT_EQ(Unix::waitpid(pid, 0).first, pid);
}

}  // namespace
