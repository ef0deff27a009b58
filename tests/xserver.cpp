#include "xserver.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace TestX {

namespace {

using Clock = std::chrono::steady_clock;

std::runtime_error error(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Milliseconds left until the deadline, for poll(2); 0 once it has passed.
int millis_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until fd is readable or the deadline passes; false on time-out.
// Interruptions (the daemon's tests install a SIGCHLD handler) are resumed.
bool wait_readable(int fd, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, millis_left(deadline));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) throw error("poll");
  }
}

ssize_t read_retrying(int fd, char* buf, size_t len) {
  ssize_t n;
  do n = ::read(fd, buf, len);
  while (n < 0 && errno == EINTR);
  return n;
}

// Everything written to a file descriptor from its start.
std::string contents(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  off_t at = 0;
  while ((n = ::pread(fd, buf, sizeof buf, at)) > 0) {
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

// Reaps the child if it has ended before the deadline.
bool reaped_by(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return true;
    if (Clock::now() >= deadline) return false;
    ::usleep(5000);
  }
}

// Stops the server: SIGTERM lets it remove its socket and lock file; one that
// hangs is killed and its files removed here.
void stop(pid_t pid, const std::string& number) {
  ::kill(pid, SIGTERM);
  if (reaped_by(pid, Clock::now() + std::chrono::seconds(10))) return;
  ::kill(pid, SIGKILL);
  reaped_by(pid, Clock::now() + std::chrono::seconds(10));
  if (number.empty()) return;
  ::unlink(("/tmp/.X11-unix/X" + number).c_str());
  ::unlink(("/tmp/.X" + number + "-lock").c_str());
}

// The display number Xvfb writes, with a line feed, once it accepts
// connections; empty when it exits or the deadline passes first.
std::string display_number(int fd, Clock::time_point deadline) {
  std::string written;
  while (written.find('\n') == std::string::npos && wait_readable(fd, deadline)) {
    char buf[32];
    const ssize_t n = read_retrying(fd, buf, sizeof buf);
    if (n <= 0) return "";
    written.append(buf, static_cast<size_t>(n));
  }
  const size_t end = written.find('\n');
  return end == std::string::npos ? "" : written.substr(0, end);
}

[[noreturn]] void exec_xvfb(pid_t parent, int display_fd, int log_fd, char* const argv[]) {
  // Stop with the test program even when it dies without running destructors.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) ::_exit(127);
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::dup2(null_fd, 0);
  ::dup2(log_fd, 1);
  ::dup2(log_fd, 2);
  ::fcntl(display_fd, F_SETFD, 0);  // the one descriptor Xvfb inherits
  ::execvp(argv[0], argv);
  static const char message[] = "cannot run Xvfb: not installed or not executable\n";
  [[maybe_unused]] const ssize_t n = ::write(2, message, sizeof message - 1);
  ::_exit(127);
}

}  // namespace

Xvfb::Xvfb() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) < 0) throw error("pipe2");
  const int log_fd = ::memfd_create("xvfb-log", MFD_CLOEXEC);
  if (log_fd < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw error("memfd_create");
  }
  std::string fd_arg = std::to_string(fds[1]);
  std::string args[] = {"Xvfb", "-displayfd", fd_arg, "-nolisten", "tcp", "-noreset",
                        "-screen", "0", "640x480x24"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) exec_xvfb(parent, fds[1], log_fd, argv.data());
  const int fork_errno = errno;
  ::close(fds[1]);
  if (pid_ > 0) number_ = display_number(fds[0], Clock::now() + std::chrono::seconds(30));
  ::close(fds[0]);
  if (!number_.empty()) {
    name_ = ":" + number_;
    ::close(log_fd);
    return;
  }

  std::string why = "fork: " + std::string(std::strerror(fork_errno));
  if (pid_ > 0) {
    stop(pid_, "");
    why = "it wrote no display number within 30 s\n" + contents(log_fd);
  }
  ::close(log_fd);
  throw std::runtime_error("Xvfb did not start: " + why);
}

Xvfb::~Xvfb() { stop(pid_, number_); }

void PrintTo(const Event& e, std::ostream* os) {
  static const char* const names[] = {"KeyPress", "KeyRelease", "ButtonPress", "ButtonRelease"};
  *os << names[e.kind] << ' ' << e.detail;
}

Recorder::Recorder(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
  if (!dpy_) throw std::runtime_error("cannot connect to X display " + display);
  int event, err;
  int major = 2, minor = 2;
  if (!XQueryExtension(dpy_, "XInputExtension", &xi_opcode_, &event, &err) ||
      XIQueryVersion(dpy_, &major, &minor) != Success) {
    XCloseDisplay(dpy_);
    throw std::runtime_error("X display " + display + " has no XInput 2");
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XISetMask(bits, XI_RawButtonPress);
  XISetMask(bits, XI_RawButtonRelease);
  // Master devices only: each event then arrives once, not again for its slave.
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(dpy_, DefaultRootWindow(dpy_), &mask, 1);
  // Once the server has answered, the selection is in force.
  XSync(dpy_, False);
}

Recorder::~Recorder() { XCloseDisplay(dpy_); }

void Recorder::read_queued() {
  while (XPending(dpy_)) {
    XEvent ev;
    XNextEvent(dpy_, &ev);
    XGenericEventCookie* cookie = &ev.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != xi_opcode_ ||
        !XGetEventData(dpy_, cookie))
      continue;
    const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
    switch (cookie->evtype) {
      case XI_RawKeyPress: pending_.push_back({key_press, raw->detail}); break;
      case XI_RawKeyRelease: pending_.push_back({key_release, raw->detail}); break;
      case XI_RawButtonPress: pending_.push_back({button_press, raw->detail}); break;
      case XI_RawButtonRelease: pending_.push_back({button_release, raw->detail}); break;
    }
    XFreeEventData(dpy_, cookie);
  }
}

std::vector<Event> Recorder::take(size_t n, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  read_queued();
  while (pending_.size() < n && wait_readable(ConnectionNumber(dpy_), deadline)) read_queued();
  return std::exchange(pending_, {});
}

std::optional<std::vector<Event>> Recorder::take_until(const std::vector<Event>& marker) {
  std::vector<Event> events;
  while (events.size() < marker.size() ||
         !std::equal(marker.begin(), marker.end(), events.end() - marker.size())) {
    const std::vector<Event> more = take(1);
    if (more.empty()) return std::nullopt;
    events.insert(events.end(), more.begin(), more.end());
  }
  events.resize(events.size() - marker.size());
  return events;
}

int Recorder::keycode(const std::string& keysym_name) {
  const KeySym sym = XStringToKeysym(keysym_name.c_str());
  return sym == NoSymbol ? 0 : XKeysymToKeycode(dpy_, sym);
}

}  // namespace TestX
