// The events of an evdev input device: the event model, its printers, and
// the reader of a device node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "pretty.h"

namespace Input {

/// The value of a key event.
enum class keypress : int64_t { RELEASE = 0, PRESS = 1, REPEAT = 2 };

struct EV_SYN {
  bool operator==(const EV_SYN&) const = default;
};
struct EV_UNK {
  int64_t ev_type;
  int64_t code;
  int64_t value;
  bool operator==(const EV_UNK&) const = default;
};
struct EV_KEY {
  int64_t code;
  keypress press;
  bool operator==(const EV_KEY&) const = default;
};
struct EV_REL {
  int64_t axis;
  int64_t value;
  bool operator==(const EV_REL&) const = default;
};
struct EV_ABS {
  int64_t axis;
  int64_t value;
  bool operator==(const EV_ABS&) const = default;
};
struct EV_MSC {
  int64_t code;
  int64_t value;
  bool operator==(const EV_MSC&) const = default;
};

/// The decoded payload of one event.
using evtype = std::variant<EV_SYN, EV_UNK, EV_KEY, EV_REL, EV_ABS, EV_MSC>;

/// One decoded event.
struct input_event {
  int64_t time_sec;
  int64_t time_usec;
  Input::evtype evtype;
  bool operator==(const input_event&) const = default;
};

/// The size of the kernel's event record.
inline constexpr size_t event_size = 24;

/// Writes "RELEASE", "PRESS" or "REPEAT".
void pp_keypress(Pretty::Formatter& f, keypress k);
/// "RELEASE", "PRESS" or "REPEAT".
std::string show_keypress(keypress k);
/// Writes EV_SYN, (EV_KEY (30, PRESS)) or EV_REL {axis = 8; value = -1}.
void pp_evtype(Pretty::Formatter& f, const evtype& e);
/// The text pp_evtype writes.
std::string show_evtype(const evtype& e);
/// Writes { time_sec = 12; time_usec = 345; evtype = EV_SYN }.
void pp_input_event(Pretty::Formatter& f, const input_event& e);
/// The text pp_input_event writes.
std::string show_input_event(const input_event& e);

/// The events of one read(2) of at most eight records, in arrival order.
/// Throws End_of_file on 0 bytes, Unix::Unix_error "read" on an error,
/// Failure "partial read of input event" on a length that is not a multiple
/// of 24.
std::vector<input_event> read_events(int fd);

}  // namespace Input
