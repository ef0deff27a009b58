// A private X server for tests, and a recorder of the key and button events
// that reach it, so that tests check what the server actually received.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

struct _XDisplay;

namespace TestX {

/// A private Xvfb on a free display (-displayfd, -nolisten tcp), stopped and reaped when destroyed.
/// Throws std::runtime_error when it cannot start (callers: GTEST_SKIP unless the environment variable CI is "true", then FAIL).
class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  /// The display name, ":N".
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string number_;
  std::string name_;
};

// <X11/X.h> defines the kind names as macros; they are hidden here so that
// the header works in either include order. Code that includes X.h names the
// kinds by the constants below.
#pragma push_macro("KeyPress")
#pragma push_macro("KeyRelease")
#pragma push_macro("ButtonPress")
#pragma push_macro("ButtonRelease")
#undef KeyPress
#undef KeyRelease
#undef ButtonPress
#undef ButtonRelease

/// One key or button event as the server received it.
struct Event {
  enum Kind { KeyPress, KeyRelease, ButtonPress, ButtonRelease } kind;
  int detail;  // keycode or button
  bool operator==(const Event&) const = default;
};

/// The kinds under names that <X11/X.h> leaves alone.
inline constexpr Event::Kind key_press = Event::KeyPress;
inline constexpr Event::Kind key_release = Event::KeyRelease;
inline constexpr Event::Kind button_press = Event::ButtonPress;
inline constexpr Event::Kind button_release = Event::ButtonRelease;

#pragma pop_macro("KeyPress")
#pragma pop_macro("KeyRelease")
#pragma pop_macro("ButtonPress")
#pragma pop_macro("ButtonRelease")

/// Prints events readably in gtest failure messages.
void PrintTo(const Event& e, std::ostream* os);

/// Records the raw key and button events that reach the server (XInput2 raw events on the root window), on its own connection.
class Recorder {
 public:
  /// Connects and selects the events; every event sent after it returns is recorded.
  /// Throws std::runtime_error when the server cannot be reached or lacks XInput2.
  explicit Recorder(const std::string& display);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  /// Waits until at least n events have arrived since the last take, or the timeout passes; returns and forgets them.
  std::vector<Event> take(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));

  /// The events recorded before a marker, a run of events that the caller
  /// sent after them, marker dropped; nothing when the marker does not arrive.
  std::optional<std::vector<Event>> take_until(const std::vector<Event>& marker);

  /// The keycode of a keysym name in the server's current mapping (0 if none).
  int keycode(const std::string& keysym_name);

 private:
  void read_queued();

  _XDisplay* dpy_;
  int xi_opcode_ = 0;
  std::vector<Event> pending_;
};

}  // namespace TestX
