// The binding to the X server: the display connection, key names to keysyms,
// keysyms to keycodes, and synthetic key and button events through XTest.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct _XDisplay;

namespace X11 {

/// The owned connection to the X server; destroying it closes the connection.
class display {
 public:
  display(display&& other) noexcept;
  display& operator=(display&& other) noexcept;
  display(const display&) = delete;
  display& operator=(const display&) = delete;
  ~display();

  _XDisplay* get() const { return dpy_; }

 private:
  explicit display(_XDisplay* dpy) : dpy_(dpy) {}
  friend std::optional<display> open_display();
  _XDisplay* dpy_;
};

/// A key name that is no alias, no name the X library knows, and no integer.
struct Bad_key_name : std::exception {
  explicit Bad_key_name(std::string name) : name(std::move(name)) {}
  const char* what() const noexcept override { return name.c_str(); }
  std::string name;
};

/// A keysym that has no keycode in the server's current mapping.
struct Unbound_key : std::exception {
  explicit Unbound_key(std::string name) : name(std::move(name)) {}
  const char* what() const noexcept override { return name.c_str(); }
  std::string name;
};

/// Pairs of (key name as written, keysym), in pressing order.
using keysym_list = std::vector<std::pair<std::string, int64_t>>;

/// (alias, X keysym name), searched in this order.
extern const std::array<std::pair<std::string_view, std::string_view>, 6>
    modifier_aliases;

/// The keysym of a key name: trimmed, an alias by its lower-cased form, the
/// X library's name, else an integer. Throws Bad_key_name with the name it
/// tried to resolve. Needs no connection.
int64_t parse_keysym(std::string_view name);

/// One pair per "+"-separated piece, kept as written. Throws the
/// Bad_key_name of the first piece that does not resolve.
keysym_list parse_keysyms(std::string_view text);

/// The keycode of every keysym, in order; throws Unbound_key with the name
/// of the first that has none.
std::vector<unsigned> keycodes_of_keysyms(const display& d, const keysym_list& keys);

/// Sends every key with the press flag (0 releases), then flushes. A key
/// without keycode writes "Unbound key NAME" on standard error instead, and
/// nothing is sent.
void press_key(const display& d, int flag, const keysym_list& keys);

/// Sends the pointer button with the press flag, then flushes.
void press_button(const display& d, int flag, int64_t button);

/// Presses and releases each key in turn, then flushes; an unbound key as
/// for press_key.
void type_seq(const display& d, const keysym_list& keys);

// The thin wrappers, one library call each.

/// The connection to the display named by DISPLAY; empty when it fails.
std::optional<display> open_display();
/// Closes the connection; run by the handle's destructor.
void close_display(_XDisplay* dpy);
/// Queues an XTest key event without delay (0 releases); the library's status.
int fake_key_event(const display& d, unsigned keycode, int flag);
/// Queues an XTest pointer button event without delay (0 releases); the library's status.
int fake_button_event(const display& d, unsigned button, int flag);
/// The keysym of an X keysym name; 0 for a name the library does not know.
int64_t string_to_keysym(const std::string& name);
/// The keycode of the keysym's low 32 bits in the current mapping; 0 when it has no key.
unsigned keysym_to_keycode(const display& d, int64_t keysym);
/// Sends the queued requests to the server; the library's status.
int flush(const display& d);

}  // namespace X11
