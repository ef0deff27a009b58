// The daemon: the table of supported mice and the device search, the event
// loop (RizoDuduvo); the command line, the start-up and the fatal failure
// report (Trelvo).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "execution.h"
#include "input.h"
#include "keyMap.h"
#include "x11.h"

namespace RizoDuduvo {

/// One interface of a model: its device node, and whether it is the
/// top-button interface (read, never grabbed) rather than the side keys.
struct device_entry {
  std::string path;
  bool top_buttons;
};

/// One opened interface.
struct opened_device {
  std::string path;
  int fd;
  bool top_buttons;
};

/// The interfaces of one model, side-key interface first.
using device_group = std::vector<device_entry>;

/// The supported models under /dev/input/by-id, in the order they are tried.
extern const std::vector<device_group> devices;

/// Opens every interface of the group, close-on-exec: all of them in the
/// reverse of the group's order, or nothing, with the ones opened so far
/// closed again. Throws Unix::Unix_error "close" when such a close fails.
std::optional<std::vector<opened_device>> open_if_exists(const device_group& group);

/// The interfaces of the first model of `devices` that opens completely (its
/// side-key interface alone with `side_keys_only`); nothing when none does.
std::optional<std::vector<opened_device>> find_razer_device(bool side_keys_only);

/// The button of an evdev key code: code - 1 below 275, code - 262 from 275.
int64_t button_number(int64_t code);

/// Grabs the side-key interface of the list (a refused grab is ignored).
void init_devices(const std::vector<opened_device>& opened);

/// Folds the batch over the state: every EV_KEY event runs its actions, every
/// other event is skipped; the state after the last.
Execution::state process_events(const X11::display& d, const Execution::state& s,
                                const std::vector<Input::input_event>& batch);

/// The event loop: waits until a descriptor is readable, reads one batch from
/// the ready one that stands last in the list and handles it; for ever. Its
/// failures (device read, wait, actions) go to the caller.
[[noreturn]] void wait_for_events(const std::vector<int>& fds, const X11::display& d,
                                  Execution::state s);

/// Grabs the side keys, installs the reaper of background commands and runs
/// the event loop on the devices; never returns.
[[noreturn]] void run(const std::vector<opened_device>& opened, const X11::display& d,
                      const KeyMap::t& keymap);

}  // namespace RizoDuduvo

namespace Trelvo {

/// What the command line asks for.
struct options {
  bool side_keys_only = false;
  std::optional<std::string> keymap_file;
};

/// The options of the argument vector (argv[0] the program name). Writes
/// the usage text and exits 0 for -help or --help; writes an error line and
/// the usage text on standard error and exits 2 for a wrong command line.
options process_args(const std::vector<std::string>& argv);

/// The whole program: start-up, then the event loop. Exits 1 when a start-up
/// step fails, and 2 after the fatal failure report for any failure that
/// nothing else catches.
[[noreturn]] void main(int argc, char** argv);

}  // namespace Trelvo
