#include "input.h"

#include <array>
#include <cstring>

#include "overloaded.h"
#include "unix.h"

namespace Input {

namespace {

// The kernel's record: seconds, microseconds, type, code, value.
input_event decode(const std::byte* record) {
  // The widths and offsets below must match the record exactly: 8 + 8 + 2 + 2 + 4 = 24 bytes.
  // Copying with memcpy avoids any demand on the alignment of the buffer.
  int64_t sec, usec;
  uint16_t type, code;
  int32_t value;
  std::memcpy(&sec, record, 8);
  std::memcpy(&usec, record + 8, 8);
  std::memcpy(&type, record + 16, 2);
  std::memcpy(&code, record + 18, 2);
  std::memcpy(&value, record + 20, 4);
  const auto payload = [&]() -> evtype {
    switch (type) {
      // Code and value are not kept, so the payloads of all synchronisation events compare equal.
      case 0: return EV_SYN{};
      case 1:
        // The range is checked before the cast so that a keypress holds one of its three named
        // values; a key event with value 3 becomes EV_UNK{1, code, 3}.
        if (value >= 0 && value <= 2) return EV_KEY{code, static_cast<keypress>(value)};
        return EV_UNK{type, code, value};
      case 2: return EV_REL{code, value};
      case 3: return EV_ABS{code, value};
      case 4: return EV_MSC{code, value};
      default: return EV_UNK{type, code, value};
    }
  };
  return input_event{sec, usec, payload()};
}

}  // namespace

void pp_keypress(Pretty::Formatter& f, keypress k) {
  switch (k) {
    case keypress::RELEASE: f.text("RELEASE"); break;
    case keypress::PRESS: f.text("PRESS"); break;
    case keypress::REPEAT: f.text("REPEAT"); break;
  }
}

std::string show_keypress(keypress k) {
  return Pretty::to_string([k](Pretty::Formatter& f) { pp_keypress(f, k); });
}

void pp_evtype(Pretty::Formatter& f, const evtype& e) {
  using Pretty::integer;
  std::visit(overloaded{
                 [&](const EV_SYN&) { f.text("EV_SYN"); },
                 [&](const EV_UNK& u) {
                   Pretty::named_fields(f, "EV_UNK", {{"ev_type", integer(u.ev_type)},
                                                      {"code", integer(u.code)},
                                                      {"value", integer(u.value)}});
                 },
                 [&](const EV_KEY& k) {
                   Pretty::constructor(f, "EV_KEY",
                                       {integer(k.code), [p = k.press](Pretty::Formatter& g) {
                                          pp_keypress(g, p);
                                        }});
                 },
                 [&](const EV_REL& r) {
                   Pretty::named_fields(f, "EV_REL",
                                        {{"axis", integer(r.axis)}, {"value", integer(r.value)}});
                 },
                 [&](const EV_ABS& a) {
                   Pretty::named_fields(f, "EV_ABS",
                                        {{"axis", integer(a.axis)}, {"value", integer(a.value)}});
                 },
                 [&](const EV_MSC& m) {
                   Pretty::named_fields(f, "EV_MSC",
                                        {{"code", integer(m.code)}, {"value", integer(m.value)}});
                 },
             },
             e);
}

std::string show_evtype(const evtype& e) {
  return Pretty::to_string([&e](Pretty::Formatter& f) { pp_evtype(f, e); });
}

void pp_input_event(Pretty::Formatter& f, const input_event& e) {
  Pretty::record(f, {{"time_sec", Pretty::integer(e.time_sec)},
                     {"time_usec", Pretty::integer(e.time_usec)},
                     {"evtype", [&e](Pretty::Formatter& g) { pp_evtype(g, e.evtype); }}});
}

std::string show_input_event(const input_event& e) {
  return Pretty::to_string([&e](Pretty::Formatter& f) { pp_input_event(f, e); });
}

std::vector<input_event> read_events(int fd) {
  std::array<std::byte, 8 * event_size> buffer;
  const size_t n = Unix::read(fd, buffer.data(), buffer.size());
  // Tested before the remainder, since 0 is a multiple of 24 and would otherwise pass as an empty
  // batch.
  if (n == 0) throw End_of_file();
  // A read of 50 bytes leaves a remainder of 2 and throws, giving up the two whole records as
  // well.
  if (n % event_size != 0) throw Failure("partial read of input event");
  std::vector<input_event> events;
  events.reserve(n / event_size);
  // 72 bytes are decoded at offsets 0, 24 and 48, which keeps the order of arrival.
  for (size_t at = 0; at < n; at += event_size) events.push_back(decode(buffer.data() + at));
  return events;
}

}  // namespace Input
