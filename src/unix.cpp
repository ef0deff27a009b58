#include "unix.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utility>

#include "text.h"

namespace Unix {

namespace {

// The error names the failure report knows, in the order in which they win
// over later names of the same number.
constexpr std::array<std::pair<const char*, int>, 68> error_names{{
    {"E2BIG", E2BIG}, {"EACCES", EACCES}, {"EAGAIN", EAGAIN}, {"EBADF", EBADF},
    {"EBUSY", EBUSY}, {"ECHILD", ECHILD}, {"EDEADLK", EDEADLK}, {"EDOM", EDOM},
    {"EEXIST", EEXIST}, {"EFAULT", EFAULT}, {"EFBIG", EFBIG}, {"EINTR", EINTR},
    {"EINVAL", EINVAL}, {"EIO", EIO}, {"EISDIR", EISDIR}, {"EMFILE", EMFILE},
    {"EMLINK", EMLINK}, {"ENAMETOOLONG", ENAMETOOLONG}, {"ENFILE", ENFILE},
    {"ENODEV", ENODEV}, {"ENOENT", ENOENT}, {"ENOEXEC", ENOEXEC}, {"ENOLCK", ENOLCK},
    {"ENOMEM", ENOMEM}, {"ENOSPC", ENOSPC}, {"ENOSYS", ENOSYS}, {"ENOTDIR", ENOTDIR},
    {"ENOTEMPTY", ENOTEMPTY}, {"ENOTTY", ENOTTY}, {"ENXIO", ENXIO}, {"EPERM", EPERM},
    {"EPIPE", EPIPE}, {"ERANGE", ERANGE}, {"EROFS", EROFS}, {"ESPIPE", ESPIPE},
    {"ESRCH", ESRCH}, {"EXDEV", EXDEV}, {"EWOULDBLOCK", EWOULDBLOCK},
    {"EINPROGRESS", EINPROGRESS}, {"EALREADY", EALREADY}, {"ENOTSOCK", ENOTSOCK},
    {"EDESTADDRREQ", EDESTADDRREQ}, {"EMSGSIZE", EMSGSIZE}, {"EPROTOTYPE", EPROTOTYPE},
    {"ENOPROTOOPT", ENOPROTOOPT}, {"EPROTONOSUPPORT", EPROTONOSUPPORT},
    {"ESOCKTNOSUPPORT", ESOCKTNOSUPPORT}, {"EOPNOTSUPP", EOPNOTSUPP},
    {"EPFNOSUPPORT", EPFNOSUPPORT}, {"EAFNOSUPPORT", EAFNOSUPPORT},
    {"EADDRINUSE", EADDRINUSE}, {"EADDRNOTAVAIL", EADDRNOTAVAIL}, {"ENETDOWN", ENETDOWN},
    {"ENETUNREACH", ENETUNREACH}, {"ENETRESET", ENETRESET}, {"ECONNABORTED", ECONNABORTED},
    {"ECONNRESET", ECONNRESET}, {"ENOBUFS", ENOBUFS}, {"EISCONN", EISCONN},
    {"ENOTCONN", ENOTCONN}, {"ESHUTDOWN", ESHUTDOWN}, {"ETOOMANYREFS", ETOOMANYREFS},
    {"ETIMEDOUT", ETIMEDOUT}, {"ECONNREFUSED", ECONNREFUSED}, {"EHOSTDOWN", EHOSTDOWN},
    {"EHOSTUNREACH", EHOSTUNREACH}, {"ELOOP", ELOOP}, {"EOVERFLOW", EOVERFLOW},
}};

constexpr int64_t nanos_per_second = 1'000'000'000;

timespan monotonic_now() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return {now.tv_sec, now.tv_nsec};
}

// A timer that turns readable at the moment on the monotonic clock; -1 when
// the system gives none (refused, or no descriptor left).
int timer_at(timespan moment) {
  const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  if (fd < 0) return -1;
  const itimerspec at{{0, 0}, {static_cast<time_t>(moment.sec), static_cast<long>(moment.nsec)}};
  if (::timerfd_settime(fd, TFD_TIMER_ABSTIME, &at, nullptr) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits until the deadline (`left` from now) or a signal, as ppoll does. A
// stop of the process (SIGSTOP, then SIGCONT) restarts a time-out with the
// time that was left when it stopped, so the timer with the deadline itself
// keeps the end across stops; without one the stop lengthens the wait.
int wait_until(timespan deadline, const timespec& left, const sigset_t& wait_mask) {
  const int timer = timer_at(deadline);
  if (timer < 0) return ::ppoll(nullptr, 0, &left, &wait_mask);
  pollfd p{timer, POLLIN, 0};
  const int ready = ::ppoll(&p, 1, nullptr, &wait_mask);
  const int code = errno;
  ::close(timer);
  errno = code;
  return ready;
}

}  // namespace

// A linear search, so the table's order decides between equal numbers: on Linux EAGAIN and
// EWOULDBLOCK are the same, and "EAGAIN" is printed.
std::string error_name(int code) {
  for (const auto& [name, number] : error_names)
    if (number == code) return name;
  return "EUNKNOWNERR " + std::to_string(code);
}

std::string error_message(int code) { return std::strerror(code); }

// The failure types each derive directly from std::exception, so at most one cast succeeds for
// them. A waitpid failure without children prints as Unix.Unix_error(Unix.ECHILD, "waitpid", ""),
// the empty argument included.
std::string show_failure(const std::exception& e) {
  if (auto* u = dynamic_cast<const Unix_error*>(&e))
    return "Unix.Unix_error(Unix." + error_name(u->code) + ", " + Text::quoted(u->call) +
           ", " + Text::quoted(u->arg) + ")";
  if (dynamic_cast<const End_of_file*>(&e)) return "End_of_file";
  if (auto* s = dynamic_cast<const Sys_error*>(&e)) return "Sys_error(" + Text::quoted(s->text) + ")";
  if (auto* f = dynamic_cast<const Failure*>(&e)) return "Failure(" + Text::quoted(f->text) + ")";
  return "Failure(" + Text::quoted(e.what()) + ")";
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Sys_error(error_message(errno));
    }
    // After a write that took 4 of 10 bytes, the next round offers the remaining 6.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

size_t read(int fd, std::byte* buf, size_t len) {
  const ssize_t n = ::read(fd, buf, len);
  if (n < 0) throw Unix_error(errno, "read", "");
  return static_cast<size_t>(n);
}

// The leading :: selects the C library's function; without it the call would find this wrapper
// itself.
int ioctl(int fd, unsigned long request, int arg) { return ::ioctl(fd, request, arg); }

size_t read_resuming(int fd, std::byte* buf, size_t len) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, len);
    if (n >= 0) return static_cast<size_t>(n);
    // Only an interruption goes round again; end of file returns 0 above, so it cannot loop.
    if (errno != EINTR) throw Unix_error(errno, "read", "");
  }
}

int open_readonly(const std::string& path) {
  // The C string would end at the NUL and name another file.
  if (path.find('\0') != std::string::npos) throw Unix_error(ENOENT, "open", path);
  // Close-on-exec: a started command that outlives the daemon must not keep
  // a device, least of all the grabbed side keys.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC, 0644);
  if (fd < 0) throw Unix_error(errno, "open", path);
  return fd;
}

// A failed close is not repeated: on Linux an interrupted close has already released the number,
// and a second one could hit a descriptor opened since.
void close(int fd) {
  if (::close(fd) < 0) throw Unix_error(errno, "close", "");
}

bool is_interruption(const Unix_error& e) { return e.code == EINTR; }

sigset_t mask_without(int sig) {
  // Works on a copy; the mask in force does not change until a wait is given this one.
  sigset_t mask = signal_mask();
  sigdelset(&mask, sig);
  return mask;
}

std::vector<int> wait_readable(const std::vector<int>& fds, const sigset_t& wait_mask) {
  std::vector<pollfd> polled;
  polled.reserve(fds.size());
  for (int fd : fds) polled.push_back(pollfd{fd, POLLIN, 0});
  // ppoll swaps the mask and starts waiting in one atomic step. With a separate unblocking call, a
  // signal could arrive just before the wait and leave it sleeping. An empty list of descriptors
  // waits for a signal alone.
  if (::ppoll(polled.data(), polled.size(), nullptr, &wait_mask) < 0)
    throw Unix_error(errno, "select", "");
  // Readable as select counts it: data, end of file (hang-up) or an error
  // that the read will report.
  std::vector<int> ready;
  // Walks backwards, so with descriptors 5 and 7 both ready the result is 7, 5; the event loop
  // takes its front.
  for (auto p = polled.rbegin(); p != polled.rend(); ++p) {
    // ppoll does not fail for a closed descriptor but marks it here. The throw drops the other
    // ready descriptors too.
    if (p->revents & POLLNVAL) throw Unix_error(EBADF, "select", "");
    if (p->revents & (POLLIN | POLLHUP | POLLERR)) ready.push_back(p->fd);
  }
  return ready;
}

pid_t create_process(const std::string& prog, const std::vector<std::string>& argv,
                     const sigset_t& mask) {
  std::vector<char*> args;
  for (const std::string& a : argv) {
    if (a.find('\0') != std::string::npos) throw Unix_error(EINVAL, "create_process", a);
    // The pointers refer to the strings of `argv`, which outlive the call. The cast only satisfies
    // posix_spawn's parameter type.
    args.push_back(const_cast<char*>(a.c_str()));
  }
  // posix_spawn finds the end of the vector by this null pointer.
  args.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Without this flag the mask set below would be ignored, and the child would inherit the
  // caller's mask, with SIGCHLD blocked once the reaper is set up.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setsigmask(&attr, &mask);
  pid_t pid;
  const int code = ::posix_spawn(&pid, prog.c_str(), nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number rather than setting errno, so `code` goes into the
  // exception.
  if (code != 0) throw Unix_error(code, "create_process", prog);
  return pid;
}

// Callers must look at the id first: when it is 0, no child was collected and the status says
// nothing.
std::pair<pid_t, int> waitpid(pid_t pid, int flags) {
  int status = 0;
  const pid_t got = ::waitpid(pid, &status, flags);
  if (got < 0) throw Unix_error(errno, "waitpid", "");
  return {got, status};
}

std::optional<int> wait_child(pid_t pid, const sigset_t& wait_mask) {
  if (const auto [got, status] = waitpid(pid, WNOHANG); got == pid) return status;
  // The child's end raises SIGCHLD. Blocked outside this wait, a SIGCHLD that
  // comes after the query stays pending and ends the wait at once.
  ::sigsuspend(&wait_mask);
  return std::nullopt;
}

timespan deadline_after(timespan t) {
  if (t.sec < 0 || t.nsec < 0 || t.nsec >= nanos_per_second) throw Unix_error(EINVAL, "sleep", "");
  const timespan now = monotonic_now();
  const int64_t nsec = now.nsec + t.nsec;
  const int64_t carry = nsec >= nanos_per_second;
  int64_t sec;
  // A valid time may reach past the last moment: the sleep then never ends.
  if (__builtin_add_overflow(now.sec, t.sec, &sec) || __builtin_add_overflow(sec, carry, &sec))
    return {std::numeric_limits<int64_t>::max(), nanos_per_second - 1};
  return {sec, nsec - carry * nanos_per_second};
}

bool sleep_until(timespan deadline, const sigset_t& wait_mask) {
  for (;;) {
    const timespan now = monotonic_now();
    const int64_t borrow = deadline.nsec < now.nsec;
    const timespec left{static_cast<time_t>(deadline.sec - now.sec - borrow),
                        static_cast<long>(deadline.nsec - now.nsec + borrow * nanos_per_second)};
    if (left.tv_sec < 0 || (left.tv_sec == 0 && left.tv_nsec == 0)) return true;
    if (wait_until(deadline, left, wait_mask) < 0) {
      if (errno == EINTR) return false;
      throw Unix_error(errno, "sleep", "");
    }
  }
}

// With a null new set, sigprocmask only reads the mask and changes nothing.
sigset_t signal_mask() {
  sigset_t mask;
  ::sigprocmask(SIG_SETMASK, nullptr, &mask);
  return mask;
}

// One call both adds the signal and fetches the old mask, so the result is exactly what was in
// force before the change.
sigset_t block_signal(int sig) {
  sigset_t add, before;
  sigemptyset(&add);
  sigaddset(&add, sig);
  ::sigprocmask(SIG_BLOCK, &add, &before);
  return before;
}

void set_signal_handler(int sig, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  // SA_SIGINFO makes the system call the three-argument handler. As SA_RESTART is absent,
  // interrupted calls fail with EINTR, which is why write_all and read_resuming loop.
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (::sigaction(sig, &action, nullptr) < 0) throw Unix_error(errno, "sigaction", "");
}

}  // namespace Unix
