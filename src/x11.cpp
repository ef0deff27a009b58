/*
 * Turns text such as "ctrl+a" into keysyms, finds keycodes for them and sends synthetic key and
 * button events through XTest. Parsing needs no connection; the sending functions take a display
 * and resolve the whole key list before they queue the first event. Queued events wait in Xlib's
 * output buffer, so each sending function ends with a flush.
 */
#include "x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "text.h"
#include "unix.h"

namespace X11 {

// Leaves null in the source, so that just one object closes the connection.
display::display(display&& other) noexcept : dpy_(std::exchange(other.dpy_, nullptr)) {}

display& display::operator=(display&& other) noexcept {
  if (this != &other) {
    if (dpy_) close_display(dpy_);
    dpy_ = std::exchange(other.dpy_, nullptr);
  }
  return *this;
}

display::~display() {
  if (dpy_) close_display(dpy_);
}

const std::array<std::pair<std::string_view, std::string_view>, 6> modifier_aliases{{
    {"alt", "Alt_L"},
    {"control", "Control_L"},
    {"ctrl", "Control_L"},
    {"meta", "Meta_L"},
    {"shift", "Shift_L"},
    {"super", "Super_L"},
}};

// " Ctrl " is trimmed, matches the alias "ctrl" and resolves as "Control_L". A name that is no
// alias keeps its case, because "a" and "A" are different keysyms.
int64_t parse_keysym(std::string_view name) {
  const std::string_view trimmed = Text::trim(name);
  std::string to_resolve(trimmed);
  const std::string lower = Text::lowercase_ascii(trimmed);
  for (const auto& [alias, keysym_name] : modifier_aliases)
    if (lower == alias) {
      to_resolve = keysym_name;
      break;
    }
  // Names come before numbers: "5" is the keysym of the digit key, 53, while "65293" is no name
  // and is taken as the number.
  if (const int64_t sym = string_to_keysym(to_resolve)) return sym;
  if (const auto number = Text::parse_int(to_resolve)) return *number;
  throw Bad_key_name(to_resolve);
}

keysym_list parse_keysyms(std::string_view text) {
  keysym_list keys;
  // The body runs at least once, so an empty text is one empty piece, and "a++b" gives "a", "" and
  // "b".
  for (;;) {
    const size_t plus = text.find('+');
    const std::string_view piece = text.substr(0, plus);
    keys.emplace_back(std::string(piece), parse_keysym(piece));
    if (plus == std::string_view::npos) return keys;
    text.remove_prefix(plus + 1);
  }
}

std::vector<unsigned> keycodes_of_keysyms(const display& d, const keysym_list& keys) {
  std::vector<unsigned> codes;
  codes.reserve(keys.size());
  for (const auto& [name, sym] : keys) {
    const unsigned code = keysym_to_keycode(d, sym);
    if (code == 0) throw Unbound_key(name);
    codes.push_back(code);
  }
  return codes;
}

namespace {

// The keycodes of the list, or nothing after reporting the first unbound key.
std::optional<std::vector<unsigned>> bound_keycodes(const display& d, const keysym_list& keys) {
  try {
    return keycodes_of_keysyms(d, keys);
  } catch (const Unbound_key& e) {
    Unix::write_all(2, "Unbound key " + e.name + "\n");
    return std::nullopt;
  }
}

}  // namespace

void press_key(const display& d, int flag, const keysym_list& keys) {
  const auto codes = bound_keycodes(d, keys);
  if (!codes) return;
  // Releases go in list order too, not reversed.
  for (unsigned code : *codes) fake_key_event(d, code, flag);
  flush(d);
}

void press_button(const display& d, int flag, int64_t button) {
  fake_button_event(d, static_cast<unsigned>(button), flag);
  flush(d);
}

void type_seq(const display& d, const keysym_list& keys) {
  const auto codes = bound_keycodes(d, keys);
  if (!codes) return;
  for (unsigned code : *codes) {
    fake_key_event(d, code, 1);
    fake_key_event(d, code, 0);
  }
  flush(d);
}

std::optional<display> open_display() {
  if (_XDisplay* dpy = XOpenDisplay(nullptr)) return display(dpy);
  return std::nullopt;
}

void close_display(_XDisplay* dpy) { XCloseDisplay(dpy); }

int fake_key_event(const display& d, unsigned keycode, int flag) {
  return XTestFakeKeyEvent(d.get(), keycode, flag, CurrentTime);
}

int fake_button_event(const display& d, unsigned button, int flag) {
  return XTestFakeButtonEvent(d.get(), button, flag, CurrentTime);
}

int64_t string_to_keysym(const std::string& name) {
  return static_cast<int64_t>(XStringToKeysym(name.c_str()));
}

unsigned keysym_to_keycode(const display& d, int64_t keysym) {
  // Going through 32 bits keeps a negative number from being sign-extended: -1 becomes 0xFFFFFFFF.
  return XKeysymToKeycode(d.get(), static_cast<KeySym>(static_cast<uint32_t>(keysym)));
}

int flush(const display& d) { return XFlush(d.get()); }

}  // namespace X11
