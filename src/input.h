// The events of an evdev input device: the event model, its printers, and
// the reader of a device node.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "pretty.h"

namespace Input {

/// The value of a key event.
enum class keypress : int64_t { RELEASE = 0, PRESS = 1, REPEAT = 2 };

struct EV_SYN {};
struct EV_UNK {
  int64_t ev_type;
  int64_t code;
  int64_t value;
};
struct EV_KEY {
  int64_t code;
  keypress press;
};
struct EV_REL {
  int64_t axis;
  int64_t value;
};
struct EV_ABS {
  int64_t axis;
  int64_t value;
};
struct EV_MSC {
  int64_t code;
  int64_t value;
};

/// The decoded payload of one event.
using evtype = std::variant<EV_SYN, EV_UNK, EV_KEY, EV_REL, EV_ABS, EV_MSC>;

/// One decoded event.
struct input_event {
  int64_t time_sec;
  int64_t time_usec;
  Input::evtype evtype;
};

/// The size of the kernel's event record.
inline constexpr size_t event_size = 24;

/// Writes "RELEASE", "PRESS" or "REPEAT".
void pp_keypress(Pretty::Formatter& f, keypress k);
std::string show_keypress(keypress k);
void pp_evtype(Pretty::Formatter& f, const evtype& e);
std::string show_evtype(const evtype& e);
void pp_input_event(Pretty::Formatter& f, const input_event& e);
std::string show_input_event(const input_event& e);

/// The events of one read(2) of at most eight records, in arrival order.
/// Throws End_of_file on 0 bytes, Unix::Unix_error "read" on an error,
/// Failure "partial read of input event" on a length that is not a multiple
/// of 24.
std::vector<input_event> read_events(int fd);

}  // namespace Input
