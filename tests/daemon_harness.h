// Runs the real trelvo binary the way it runs on a desktop, but against fake
// mice: inside a private mount namespace whose /dev is a fresh tmpfs (with
// /dev/null bound back in) and whose /dev/input/by-id holds FIFOs named like
// the nodes of a supported model. The test writes evdev records into the
// FIFOs and reads the daemon's standard output and error.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace DaemonHarness {

using namespace std::chrono_literals;

/// The by-id names of the interfaces of the first models of the daemon's
/// table (the file names under /dev/input/by-id).
inline constexpr std::string_view epic_kbd = "usb-Razer_Razer_Naga_Epic-if01-event-kbd";
inline constexpr std::string_view epic_mouse = "usb-Razer_Razer_Naga_Epic-event-mouse";
inline constexpr std::string_view dock_kbd = "usb-Razer_Razer_Naga_Epic_Dock-if01-event-kbd";
inline constexpr std::string_view dock_mouse = "usb-Razer_Razer_Naga_Epic_Dock-event-mouse";
inline constexpr std::string_view naga2014_kbd = "usb-Razer_Razer_Naga_2014-if02-event-kbd";
inline constexpr std::string_view naga2014_mouse = "usb-Razer_Razer_Naga_2014-event-mouse";

/// The path the daemon sees for a by-id name.
std::string by_id_path(std::string_view name);

/// One 24-byte evdev record (time stamp zero).
std::string event_record(uint16_t type, uint16_t code, int32_t value);

/// An EV_KEY record followed by the EV_SYN record that ends its report.
std::string key_report(uint16_t code, int32_t value);

/// What to start and with what around it.
struct Launch {
  /// The command-line arguments after the program name.
  std::vector<std::string> args = {};
  /// The by-id names to create as FIFOs.
  std::vector<std::string> nodes = {};
  /// DISPLAY for the daemon; unset when absent.
  std::optional<std::string> display = {};
  /// Files (path relative to the working directory, bytes) and directories
  /// to create in the daemon's fresh working directory.
  std::vector<std::pair<std::string, std::string>> files = {};
  std::vector<std::string> dirs = {};
  /// Standard error into the same pipe as standard output, so that out()
  /// shows the order of the two; err() then stays empty.
  bool one_stream = false;
  /// The program to run in place of trelvo, for comparing it with another.
  std::optional<std::string> program = {};
  /// A shared library to preload into the daemon alone (not into the
  /// namespace's set-up commands).
  std::optional<std::string> preload = {};
  /// A command that runs the daemon, inside the namespace after its set-up:
  /// its program and arguments, the daemon's command line after them (such
  /// as {refuse_syscalls, "pidfd_open=ENOSYS", "--"}).
  std::vector<std::string> wrapper = {};
};

/// A running daemon. Destroying it kills the daemon and whatever it started.
class Daemon {
 public:
  explicit Daemon(const Launch& launch);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  /// The daemon's process id (unshare and sh exec into it).
  pid_t pid() const { return pid_; }
  /// The daemon's working directory, seen from outside the namespace.
  std::string workdir() const { return dir_ + "/work"; }

  /// Writes the bytes into the FIFO of a node, all at once.
  void write(std::string_view node, std::string_view bytes);
  /// Closes the test's end of a node's FIFO: the daemon's next read of it
  /// finds the end of file, as for an unplugged mouse.
  void close_node(std::string_view node);

  /// Waits until standard output holds the text; whether it came in time.
  bool wait_stdout(std::string_view text, std::chrono::milliseconds timeout = 20s);
  bool wait_stderr(std::string_view text, std::chrono::milliseconds timeout = 20s);
  /// What the daemon wrote so far.
  std::string out() const;
  std::string err() const;
  /// Waits for the end of the daemon and of both its output streams: its
  /// exit status (128 + signal for a signal); nothing on time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 20s);

 private:
  struct Stream;
  bool wait_for(const Stream& s, std::string_view text, std::chrono::milliseconds timeout);

  std::string dir_;
  std::map<std::string, int, std::less<>> writers_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::unique_ptr<Stream> out_;
  std::unique_ptr<Stream> err_;
};

/// Chosen system calls refused for the daemon, checked: a probe run first
/// under the same wrapper must show each call refused as asked, so that a
/// wrapper that refuses nothing fails the test rather than passing it.
struct Refusal {
  /// For Launch::wrapper; empty unless the probe showed every refusal.
  std::vector<std::string> wrapper = {};
  /// Why this machine cannot refuse them (no filter for its architecture,
  /// or no such call on it), one line: a reason to skip.
  std::string unsupported = {};
  /// Otherwise what the probe showed instead.
  std::string failure = {};
};

/// The refusals as refuse_syscalls takes them: "CALL=ERRNO" each.
Refusal refuse(const std::vector<std::string>& calls);

/// Whether a private mount namespace can be made here.
bool namespaces_available();

/// Why a test or benchmark does not run where namespaces_available is false.
inline constexpr const char* no_namespace = "cannot make a private mount namespace (unshare -m)";

/// The fields of /proc/PID/stat after the process name, the state first;
/// empty when there is no such process.
std::vector<std::string> stat_fields(pid_t pid);

/// The state letter of a process ('R', 'S', 'T', 'Z' ...), '?' when there is
/// no such process.
char process_state(pid_t pid);

/// The children of a process; only those in state Z (zombies) when asked.
std::vector<pid_t> children_of(pid_t parent, bool zombies_only = false);

}  // namespace DaemonHarness
