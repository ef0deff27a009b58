// The operating-system layer: every system call the daemon makes, each turning
// its failure into one of the failure types below, and the printed forms of
// those failures for the fatal failure report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <signal.h>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

/// A read that found the end of its input.
struct End_of_file : std::exception {
  const char* what() const noexcept override { return "End_of_file"; }
};

/// A failure described by a text alone.
struct Failure : std::exception {
  explicit Failure(std::string text) : text(std::move(text)) {}
  const char* what() const noexcept override { return text.c_str(); }
  std::string text;
};

/// A failure of the file system described by a text, such as
/// "name: No such file or directory".
struct Sys_error : std::exception {
  explicit Sys_error(std::string text) : text(std::move(text)) {}
  const char* what() const noexcept override { return text.c_str(); }
  std::string text;
};

namespace Unix {

/// A failed system call: the error number, the call's name and its argument
/// (a path, a command, or empty).
struct Unix_error : std::exception {
  Unix_error(int code, std::string call, std::string arg)
      : code(code), call(std::move(call)), arg(std::move(arg)) {}
  const char* what() const noexcept override { return call.c_str(); }
  int code;
  std::string call;
  std::string arg;
};

/// The symbolic name of an error number ("ENOENT"), the first of equal
/// numbers winning; "EUNKNOWNERR n" for a number without a name.
std::string error_name(int code);

/// The C library's description of an error number.
std::string error_message(int code);

/// The printed form of a failure for the fatal report:
/// Unix.Unix_error(Unix.ENOENT, "open", "x"), End_of_file, Failure("..."),
/// Sys_error("..."); any other exception as Failure of its what().
std::string show_failure(const std::exception& e);

/// Writes all of the bytes, resuming after interruptions and short writes;
/// throws Sys_error with the system's message on failure.
void write_all(int fd, std::string_view bytes);

/// One read(2) into the buffer; the byte count, 0 at end of file; throws
/// Unix_error "read" on failure (an interruption included).
size_t read(int fd, std::byte* buf, size_t len);

/// The result of ioctl(fd, request, arg) unchanged, -1 when it fails; never
/// throws.
int ioctl(int fd, unsigned long request, int arg);

/// Like read, but a read that a signal interrupts is started again.
size_t read_resuming(int fd, std::byte* buf, size_t len);

/// Opens a path read-only and blocking, with close-on-exec so that started
/// commands do not inherit it; throws Unix_error "open" with
/// the path (ENOENT, without a system call, for a path holding a NUL byte).
int open_readonly(const std::string& path);

/// Closes a descriptor; throws Unix_error "close".
void close(int fd);

/// Whether the failure is an interrupted call (EINTR).
bool is_interruption(const Unix_error& e);

/// The current signal mask with `sig` taken out.
sigset_t mask_without(int sig);

/// Waits without time-out until one of the descriptors is readable, with
/// `wait_mask` as the signal mask for the wait alone (see mask_without), so
/// that a signal blocked outside can arrive only while the wait blocks. The
/// readable descriptors in the reverse of the list order; throws Unix_error
/// "select" (EINTR when a signal came, EBADF for a descriptor that is not
/// open).
std::vector<int> wait_readable(const std::vector<int>& fds, const sigset_t& wait_mask);

/// Starts `prog` (an absolute path, no search) with the argument vector, the
/// calling process's environment and standard streams, and the signal mask
/// `mask`; the child's id. Throws Unix_error "create_process": EINVAL with the
/// argument that holds a NUL byte, or the system's code with `prog`.
pid_t create_process(const std::string& prog, const std::vector<std::string>& argv,
                     const sigset_t& mask);

/// waitpid(pid, &status, flags): the id it returned (0 for a child still
/// running under WNOHANG) and the status; throws Unix_error "waitpid" (an
/// interruption included).
std::pair<pid_t, int> waitpid(pid_t pid, int flags);

/// Collects the child if it has terminated: its status. Otherwise waits for
/// a signal, with `wait_mask` as the signal mask for the wait alone (see
/// wait_readable), and gives nothing: the child is then still to be waited
/// for. The caller catches SIGCHLD and blocks it outside the wait, so that
/// the child's end always ends the wait. A stopped child is not reported.
/// Throws Unix_error "waitpid".
std::optional<int> wait_child(pid_t pid, const sigset_t& wait_mask);

/// A time or a moment: seconds and nanoseconds.
struct timespan {
  int64_t sec;
  int64_t nsec;
};

/// The moment `t` from now on the monotonic clock; the last moment a
/// timespan holds when that lies beyond it. Throws Unix_error "sleep" EINVAL
/// for a negative time or nanoseconds outside 0..999999999.
timespan deadline_after(timespan t);

/// Sleeps until the moment of deadline_after, with `wait_mask` as the signal
/// mask for the sleep alone (see wait_readable): true once it has passed,
/// false when a signal came first. Time spent stopped (SIGSTOP) counts
/// toward it where the system gives a timer descriptor. Throws Unix_error
/// "sleep".
bool sleep_until(timespan deadline, const sigset_t& wait_mask);

/// The signal mask of the calling thread.
sigset_t signal_mask();

/// Adds the signal to the signal mask; the mask in force before.
sigset_t block_signal(int sig);

/// Installs the handler of the signal with SA_SIGINFO as the only flag (no
/// restart of interrupted calls) and no further signal blocked while it
/// runs; throws Unix_error "sigaction".
void set_signal_handler(int sig, void (*handler)(int, siginfo_t*, void*));

}  // namespace Unix
