#include "unix.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <fstream>
#include <limits>
#include <string>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

TEST(Unix, ErrorNameTakesTheFirstNameOfANumber) {
  // On Linux EWOULDBLOCK has the same number as EAGAIN, and ENOTSUP the same as EOPNOTSUPP, so one
  // name has to stand for both. A number without a name, such as ENOMEDIUM, is reported with its
  // value.
  const std::pair<int, const char*> cases[] = {
      {E2BIG, "E2BIG"},
      {ENOENT, "ENOENT"},
      {ENODEV, "ENODEV"},
      {EINTR, "EINTR"},
      {EAGAIN, "EAGAIN"},
      {EWOULDBLOCK, "EAGAIN"},
      {EDEADLK, "EDEADLK"},
      {EDEADLOCK, "EDEADLK"},
      {ENOTSUP, "EOPNOTSUPP"},
      {EOPNOTSUPP, "EOPNOTSUPP"},
      {EOVERFLOW, "EOVERFLOW"},
      {ENOMEDIUM, "EUNKNOWNERR 123"},
      {4095, "EUNKNOWNERR 4095"},
      {0, "EUNKNOWNERR 0"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(Unix::error_name(code), name) << code;
}

TEST(Unix, ShowFailureGivesTheReportForms) {
  // An exception_ptr keeps the full type of what it holds, so one table can mix unrelated
  // exceptions, and the rethrow below gives each back uncut.
  const std::pair<std::exception_ptr, const char*> cases[] = {
      {std::make_exception_ptr(Unix::Unix_error(ENODEV, "read", "")),
       R"(Unix.Unix_error(Unix.ENODEV, "read", ""))"},
      {std::make_exception_ptr(End_of_file()), "End_of_file"},
      {std::make_exception_ptr(Failure("partial read of input event")),
       R"(Failure("partial read of input event"))"},
      {std::make_exception_ptr(Unix::Unix_error(ENOENT, "create_process", "/bin/sh")),
       R"(Unix.Unix_error(Unix.ENOENT, "create_process", "/bin/sh"))"},
      {std::make_exception_ptr(Unix::Unix_error(ENOENT, "open", "/dev/a\"b\\\xc3\xa9\n")),
       R"(Unix.Unix_error(Unix.ENOENT, "open", "/dev/a\"b\\\195\169\n"))"},
      {std::make_exception_ptr(Unix::Unix_error(4095, "sleep", "")),
       R"(Unix.Unix_error(Unix.EUNKNOWNERR 4095, "sleep", ""))"},
      {std::make_exception_ptr(Sys_error("x: Is a directory")), R"(Sys_error("x: Is a directory"))"},
      {std::make_exception_ptr(std::runtime_error("odd\tone")), R"(Failure("odd\tone"))"},
  };
  for (const auto& [failure, text] : cases) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      EXPECT_EQ(Unix::show_failure(e), text);
    }
  }
}

TEST(Unix, OpenReadonlyKeepsTheDescriptorFromStartedCommands) {
  const int fd = Unix::open_readonly("/dev/null");
  EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  // O_RDONLY is 0 on Linux, so the masked value equals it only if the access mode is read-only and
  // O_NONBLOCK is off.
  EXPECT_EQ(::fcntl(fd, F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDONLY);
  Unix::close(fd);
}

TEST(Unix, FailedCallsCarryTheirNameAndArgument) {
  // Returns the Unix_error that the call throws. If nothing is thrown, the result has code 0 and
  // the name "none", which makes the checks below fail.
  const auto failure = [](auto call) -> Unix::Unix_error {
    try {
      call();
    } catch (const Unix::Unix_error& e) {
      return e;
    }
    return Unix::Unix_error(0, "none", "");
  };
  const Unix::Unix_error open = failure([] { Unix::open_readonly("/nonexistent/node"); });
  EXPECT_EQ(open.code, ENOENT);
  EXPECT_EQ(open.call, "open");
  EXPECT_EQ(open.arg, "/nonexistent/node");
  const Unix::Unix_error close = failure([] { Unix::close(-1); });
  EXPECT_EQ(close.code, EBADF);
  EXPECT_EQ(close.call, "close");
  EXPECT_EQ(close.arg, "");
}

// An atomic, because the handler changes it while normal code is running. It is not reset between
// tests.
std::atomic<int> alarms{0};
void count_alarm(int) { ++alarms; }

// Counts the signal in `alarms`, installed without SA_RESTART as the
// daemon's SIGCHLD handler is; the handling before goes to `previous`.
void count_without_restart(int sig, struct sigaction* previous = nullptr) {
  struct sigaction action {};
  action.sa_handler = count_alarm;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(sig, &action, previous), 0);
}

// A pipe that a slow reader drains while SIGALRM keeps interrupting the
// blocked writer: every byte must still arrive, in order.
TEST(Unix, WriteAllSurvivesInterruptionsAndShortWrites) {
  std::string bytes(4 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);

  // The reader thread blocks SIGALRM, so the signal lands in the writer.
  sigset_t alrm, old_mask;
  sigemptyset(&alrm);
  sigaddset(&alrm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alrm, &old_mask);
  std::string received;
  std::thread reader([&] {
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) {
      received.append(chunk, static_cast<size_t>(n));
      ::usleep(20);
    }
  });
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

  count_without_restart(SIGALRM);
  const itimerval every_200us{{0, 200}, {0, 200}}, off{};
  setitimer(ITIMER_REAL, &every_200us, nullptr);

  EXPECT_NO_THROW(Unix::write_all(fds[1], bytes));

  // The handler stays: an alarm still pending must not end the test program.
  setitimer(ITIMER_REAL, &off, nullptr);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_GT(alarms.load(), 0);
  EXPECT_TRUE(received == bytes) << received.size() << " of " << bytes.size() << " bytes";
}

TEST(Unix, ReadIsNotRetried) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::byte buf[4];
  ASSERT_EQ(::write(fds[1], "ab", 2), 2);
  // Four bytes are asked for and two are there. A read that looped to fill the buffer would block
  // here, because the write end is still open.
  EXPECT_EQ(Unix::read(fds[0], buf, sizeof buf), 2u);
  ::close(fds[1]);
  // The end of file is a count of 0, not an exception.
  EXPECT_EQ(Unix::read(fds[0], buf, sizeof buf), 0u);
  ::close(fds[0]);
}

// The process system calls of the daemon.

std::string blocked_signals_of(pid_t pid) {
  // The kernel shows the blocked signals as a hexadecimal mask in which signal n is bit n - 1. The
  // result is empty if the process is gone.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigBlk:", 0) == 0) return line.substr(line.find_first_not_of(" \t", 7));
  return "";
}

// The child gets the mask it is given, not the one its parent has now.
TEST(Unix, CreateProcessSetsTheChildsSignalMask) {
  // SIGUSR1 (10) would show up as 0x200 in the child if it inherited this mask. The previous mask
  // is kept and put back at the end.
  const sigset_t before = Unix::block_signal(SIGUSR1);
  sigset_t given;
  sigemptyset(&given);
  sigaddset(&given, SIGUSR2);
  const pid_t pid = Unix::create_process("/bin/sleep", {"sleep", "5"}, given);
  EXPECT_EQ(blocked_signals_of(pid), "0000000000000800");  // SIGUSR2 (12) alone
  EXPECT_EQ(Unix::waitpid(pid, WNOHANG).first, 0);         // still running
  ::kill(pid, SIGKILL);
  // Collects the killed child, so that no zombie is left for later tests.
  EXPECT_EQ(Unix::waitpid(pid, 0).first, pid);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

TEST(Unix, CreateProcessFailuresNameTheArgument) {
  const auto failure = [](const std::string& prog, const std::string& arg) {
    try {
      // The wait matters only if the program starts after all: the child is then collected and the
      // result is "started", which matches neither expected text.
      Unix::waitpid(Unix::create_process(prog, {prog, arg}, Unix::signal_mask()), 0);
    } catch (const Unix::Unix_error& e) {
      return Unix::show_failure(e);
    }
    return std::string("started");
  };
  // An argument passed to exec ends at its first NUL, so this one would arrive as "a"; it is
  // refused instead.
  EXPECT_EQ(failure("/bin/true", std::string("a\0b", 3)),
            "Unix.Unix_error(Unix.EINVAL, \"create_process\", \"a\\000b\")");
  // A program that does not exist is reported by create_process itself, not through the exit
  // status of a child.
  EXPECT_EQ(failure("/nonexistent/sh", "x"),
            "Unix.Unix_error(Unix.ENOENT, \"create_process\", \"/nonexistent/sh\")");
}

// The waits of the daemon take the signal mask for the wait alone: a signal
// blocked outside that is already pending when the wait starts still wakes
// it. Blocks SIGUSR1, makes it pending, and undoes both.
class Pending_signal : public ::testing::Test {
 protected:
  void SetUp() override {
    count_without_restart(SIGUSR1, &previous_);
    before_ = Unix::block_signal(SIGUSR1);
    ::raise(SIGUSR1);
  }
  void TearDown() override {
    ::sigprocmask(SIG_SETMASK, &before_, nullptr);
    sigaction(SIGUSR1, &previous_, nullptr);
  }
  static sigset_t letting_it_in() { return Unix::mask_without(SIGUSR1); }

 private:
  sigset_t before_;
  struct sigaction previous_;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Arms SIGALRM (caught, no restart) to come once after the microseconds.
void alarm_after(long usec) {
  count_without_restart(SIGALRM);
  itimerval once{};
  once.it_value.tv_usec = usec;
  ::setitimer(ITIMER_REAL, &once, nullptr);
}

TEST_F(Pending_signal, SleepUntilKeepsItsDeadlineAcrossInterruptions) {
  const auto start = std::chrono::steady_clock::now();
  const Unix::timespan deadline = Unix::deadline_after({0, 300'000'000});
  EXPECT_FALSE(Unix::sleep_until(deadline, letting_it_in()));  // the pending SIGUSR1
  EXPECT_LT(seconds_since(start), 0.1);
  alarm_after(50'000);
  EXPECT_FALSE(Unix::sleep_until(deadline, letting_it_in()));
  EXPECT_TRUE(Unix::sleep_until(deadline, letting_it_in()));
  // Neither cut short nor started again after the interruptions.
  EXPECT_GE(seconds_since(start), 0.3);
  EXPECT_LT(seconds_since(start), 0.45);
  EXPECT_TRUE(Unix::sleep_until(deadline, letting_it_in()));  // passed: at once
}

TEST(Unix, DeadlinesOfEveryValidTime) {
  // The longest times reach past what a timespan holds: such a sleep still
  // sleeps (here until an alarm) instead of failing or ending at once.
  const int64_t max = std::numeric_limits<int64_t>::max();
  for (const Unix::timespan longest : {Unix::timespan{max, 999'999'999}, Unix::timespan{max, 0}}) {
    const Unix::timespan deadline = Unix::deadline_after(longest);
    EXPECT_EQ(deadline.sec, max);
    const auto start = std::chrono::steady_clock::now();
    alarm_after(50'000);
    EXPECT_FALSE(Unix::sleep_until(deadline, Unix::signal_mask()));
    EXPECT_GE(seconds_since(start), 0.04);
  }
  for (const Unix::timespan invalid :
       {Unix::timespan{-1, 0}, Unix::timespan{0, -1}, Unix::timespan{0, 1'000'000'000}}) {
    try {
      Unix::deadline_after(invalid);
      ADD_FAILURE() << invalid.sec << " s " << invalid.nsec << " ns taken";
    } catch (const Unix::Unix_error& e) {
      EXPECT_EQ(Unix::show_failure(e), "Unix.Unix_error(Unix.EINVAL, \"sleep\", \"\")");
    }
  }
}

// SIGCHLD caught and blocked outside the wait, as the daemon has it: every
// signal that the wait lets in wakes it, and only the child's end is
// reported, once.
TEST_F(Pending_signal, WaitChildIsWokenBySignalsAndReportsTheEndOnly) {
  struct sigaction previous;
  count_without_restart(SIGCHLD, &previous);
  const sigset_t before = Unix::block_signal(SIGCHLD);
  sigset_t mask = letting_it_in();
  sigdelset(&mask, SIGCHLD);
  const auto wait_for_end = [&](pid_t pid) {
    std::optional<int> status;
    while (!(status = Unix::wait_child(pid, mask))) {
    }
    return *status;
  };

  const pid_t pid = Unix::create_process("/bin/sleep", {"sleep", "5"}, before);
  EXPECT_EQ(Unix::wait_child(pid, mask), std::nullopt);  // the pending SIGUSR1
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  EXPECT_EQ(Unix::wait_child(pid, mask), std::nullopt);  // the stop's SIGCHLD
  EXPECT_EQ(Unix::waitpid(pid, WNOHANG).first, 0);
  ::kill(pid, SIGKILL);
  const int killed = wait_for_end(pid);
  EXPECT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << killed;

  const pid_t three = Unix::create_process("/bin/sh", {"sh", "-c", "exit 3"}, before);
  const int exited = wait_for_end(three);
  EXPECT_TRUE(WIFEXITED(exited) && WEXITSTATUS(exited) == 3) << exited;
  try {
    Unix::wait_child(three, mask);  // collected already
    ADD_FAILURE() << "waited twice";
  } catch (const Unix::Unix_error& e) {
    EXPECT_EQ(Unix::show_failure(e), "Unix.Unix_error(Unix.ECHILD, \"waitpid\", \"\")");
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGCHLD, &previous, nullptr);
}

}  // namespace
