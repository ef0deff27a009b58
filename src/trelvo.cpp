#include "trelvo.h"

#include <cstdlib>
#include <expected>
#include <string_view>
#include <utility>
#include <variant>

#include "ioctl.h"
#include "myLib.h"
#include "pretty.h"
#include "processReaper.h"
#include "unix.h"

namespace RizoDuduvo {

namespace {

device_entry entry(std::string_view name, bool top_buttons) {
  return device_entry{"/dev/input/by-id/usb-Razer_" + std::string(name), top_buttons};
}

// Every group reduced to its side-key interface.
std::vector<device_group> side_keys_of(const std::vector<device_group>& table) {
  // Groups keep their order and number, so the search tries the models in the same order with or
  // without the top buttons.
  std::vector<device_group> reduced;
  for (const device_group& group : table) {
    device_group side_keys;
    for (const device_entry& e : group)
      if (!e.top_buttons) side_keys.push_back(e);
    reduced.push_back(std::move(side_keys));
  }
  return reduced;
}

}  // namespace

const std::vector<device_group> devices = {
    {entry("Razer_Naga_Epic-if01-event-kbd", false), entry("Razer_Naga_Epic-event-mouse", true)},
    {entry("Razer_Naga_Epic_Dock-if01-event-kbd", false),
     entry("Razer_Naga_Epic_Dock-event-mouse", true)},
    {entry("Razer_Naga_2014-if02-event-kbd", false), entry("Razer_Naga_2014-event-mouse", true)},
    {entry("Razer_Naga-if01-event-kbd", false), entry("Razer_Naga-event-mouse", true)},
    {entry("Razer_Naga_Epic_Chroma-if01-event-kbd", false),
     entry("Razer_Naga_Epic_Chroma-event-mouse", true)},
    {entry("Razer_Naga_Epic_Chroma_Dock-if01-event-kbd", false),
     entry("Razer_Naga_Epic_Chroma_Dock-event-mouse", true)},
    {entry("Razer_Naga_Chroma-if02-event-kbd", false)},
    {entry("Razer_Naga_Hex-if01-event-kbd", false), entry("Razer_Naga_Hex-event-mouse", true)},
    {entry("Razer_Naga_Hex_V2-if02-event-kbd", false),
     entry("Razer_Naga_Hex_V2-event-mouse", true)},
    {entry("Razer_Naga_Trinity_00000000001A-if02-event-kbd", false),
     entry("Razer_Naga_Trinity_00000000001A-event-mouse", true)},
};

// Any failed open, a refused permission included, counts as the model being absent, so the search
// moves on to the next group.
std::optional<std::vector<opened_device>> open_if_exists(const device_group& group) {
  std::vector<opened_device> opened;  // the newest first
  for (const device_entry& e : group) {
    try {
      // Inserting at the front puts the side keys last, since the table lists them first.
      // wait_readable reverses the order once more, so with both interfaces ready the loop reads
      // the side keys first.
      opened.insert(opened.begin(),
                    opened_device{e.path, Unix::open_readonly(e.path), e.top_buttons});
    } catch (const Unix::Unix_error&) {
      // A model is used whole or not at all; without these closes, each partly opened model would
      // leave descriptors behind while the search goes on.
      for (const opened_device& o : opened) Unix::close(o.fd);
      return std::nullopt;
    }
  }
  return opened;
}

std::optional<std::vector<opened_device>> find_razer_device(bool side_keys_only) {
  return MyLib::List::find_map_opt(open_if_exists,
                                   side_keys_only ? side_keys_of(devices) : devices);
}

// Code 2 gives button 1 and code 13 gives 12; code 275 gives 13 and 276 gives 14, so the upper
// range continues the numbering.
int64_t button_number(int64_t code) { return code < 275 ? code - 1 : code - 262; }

// A grabbed evdev device delivers its events to the grabbing descriptor alone, so the side keys no
// longer type into other programs. The top-button interface stays ungrabbed and keeps working as
// an ordinary mouse.
void init_devices(const std::vector<opened_device>& opened) {
  for (const opened_device& o : opened)
    if (!o.top_buttons) Ioctl::eviocgrab(o.fd);
}

Execution::state process_events(const X11::display& d, const Execution::state& s,
                                const std::vector<Input::input_event>& batch) {
  // Each action sees the state left by the one before it, so the events must be handled in the
  // order in which they were read.
  Execution::state current = s;
  for (const Input::input_event& e : batch)
    if (const auto* key = std::get_if<Input::EV_KEY>(&e.evtype))
      current = Execution::run_actions(d, current, key->press, button_number(key->code));
  return current;
}

void wait_for_events(const std::vector<int>& fds, const X11::display& d, Execution::state s) {
  for (;;) {
    std::vector<int> ready;
    try {
      ready = Unix::wait_readable(fds, ProcessReaper::wait_mask());
    } catch (const Unix::Unix_error& e) {
      if (!Unix::is_interruption(e)) throw;
    }
    ProcessReaper::at_safe_point();
    if (!ready.empty()) s = process_events(d, s, Input::read_events(ready.front()));
  }
}

// setup must come before the loop: it blocks SIGCHLD outside the waits, and the loop relies on the
// signal getting through only there. The descriptors keep the order of `opened`, on which the
// choice of the device read first depends.
void run(const std::vector<opened_device>& opened, const X11::display& d, const KeyMap::t& keymap) {
  init_devices(opened);
  ProcessReaper::setup();
  std::vector<int> fds;
  for (const opened_device& o : opened) fds.push_back(o.fd);
  wait_for_events(fds, d, Execution::initial_state(keymap));
}

}  // namespace RizoDuduvo

namespace Trelvo {

namespace {

using messages = std::vector<std::string>;
template <class T>
using step = std::expected<T, messages>;

std::string usage(const std::string& program) {
  return program +
         " [options...] [keymap.txt]\n"
         "  -k Use side keys only (no top buttons) - might reduce CPU usage\n"
         "  -help  Display this list of options\n"
         "  --help  Display this list of options\n";
}

// std::exit does not return, so the flush has to come before it.
[[noreturn]] void exit_flushed(int status) {
  Pretty::flush_standard_outputs();
  std::exit(status);
}

[[noreturn]] void command_line_error(const std::string& program, const std::string& what) {
  Unix::write_all(2, program + ": " + what + ".\n" + usage(program));
  exit_flushed(2);
}

// Both a keymap that does not load and a file that cannot be read become messages, so start_up
// still attempts the other steps. Any other exception passes on to main.
step<KeyMap::t> keymap_step(const std::string& file) {
  try {
    const KeyMap::load_result loaded = KeyMap::load(file);
    if (loaded) return *loaded;
    return std::unexpected(messages{Pretty::to_string([&](Pretty::Formatter& f) {
      Execution::pp_keymap_load_failure(f, file, loaded.error());
    })});
  } catch (const Sys_error& e) {
    return std::unexpected(messages{Execution::unreadable_keymap_message(e)});
  }
}

step<std::vector<RizoDuduvo::opened_device>> device_step(bool side_keys_only) {
  if (auto opened = RizoDuduvo::find_razer_device(side_keys_only)) return *std::move(opened);
  return std::unexpected(
      messages{"No naga devices found or you don't have permission to access them."});
}

// The connection is kept in `held`, which outlives every failure; the step
// hands on a reference to it.
step<const X11::display*> display_step(std::optional<X11::display>& held) {
  held = X11::open_display();
  if (held) return &*held;
  return std::unexpected(messages{"Could not open display"});
}

// The start-up continuation: announce the devices, then run for ever.
[[noreturn]] void take_input(const std::vector<RizoDuduvo::opened_device>& opened,
                             const X11::display& d, const KeyMap::t& keymap) {
  Pretty::Formatter& out = Pretty::std_formatter();
  out.text("Taking input from: ");
  for (size_t i = 0; i < opened.size(); ++i) {
    if (i > 0) out.text(", ");
    Pretty::quoted(opened[i].path)(out);
  }
  out.force_newline();
  out.flush();
  RizoDuduvo::run(opened, d, keymap);
}

// The three steps are all attempted; any failure ends the start-up with
// every message, in the order display, keymap, devices. The display is
// connected into `held`.
[[noreturn]] void start_up(const options& o, std::optional<X11::display>& held) {
  const std::string file = o.keymap_file.value_or("mapping_01.txt");
  step<KeyMap::t> keymap = keymap_step(file);
  step<std::vector<RizoDuduvo::opened_device>> opened = device_step(o.side_keys_only);
  step<const X11::display*> display = display_step(held);
  if (keymap) Execution::print_loaded_keymap(file, *keymap);
  auto joined = MyLib::Result::combine_tup(MyLib::Result::combine_tup(display, keymap), opened);
  if (!joined) {
    if (opened)
      for (const RizoDuduvo::opened_device& dev : *opened) Unix::close(dev.fd);
    for (const std::string& message : joined.error()) Unix::write_all(2, message + "\n");
    exit_flushed(1);
  }
  const auto& [display_and_keymap, devices] = *joined;
  take_input(devices, *display_and_keymap.first, display_and_keymap.second);
}

[[noreturn]] void fatal_failure(const std::string& printed) {
  // The report is the last word: a stream that cannot be written is skipped.
  try {
    // Each output has its own try block: a failing flush must not suppress the report, and a
    // failing report must not change the exit status.
    Pretty::flush_standard_outputs();
  } catch (const std::exception&) {
  }
  try {
    Unix::write_all(2, "Fatal error: exception " + printed + "\n");
  } catch (const std::exception&) {
  }
  std::exit(2);
}

}  // namespace

options process_args(const std::vector<std::string>& argv) {
  const std::string program = argv.empty() ? "" : argv[0];
  options o;
  // Arguments take effect from left to right, so the first faulty one or the first help option
  // ends the program before later ones are looked at. A repeated -k changes nothing.
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (!MyLib::String::starts_with_char('-', arg)) {
      if (o.keymap_file)
        command_line_error(program, "Only one keymap must be specified on the command line");
      o.keymap_file = arg;
    } else if (arg == "-k") {
      o.side_keys_only = true;
    } else if (const auto option = MyLib::String::split_once('=', arg);
               option && option->first == "-k") {
      // Reached for "-k=1", because the exact match with "-k" is tested first; "-x=1" falls
      // through to the unknown option.
      command_line_error(program, "wrong argument '" + std::string(option->second) + "'; option '" +
                                      arg + "' expects no argument");
    } else if (arg == "-help" || arg == "--help") {
      Unix::write_all(1, usage(program));
      exit_flushed(0);
    } else {
      command_line_error(program, "unknown option '" + arg + "'");
    }
  }
  return o;
}

void main(int argc, char** argv) {
  // Held outside the try block, so that a failure is reported with the X
  // connection still open; neither the report nor the exit closes it, and
  // the connection ends with the process.
  std::optional<X11::display> display;
  try {
    start_up(process_args(std::vector<std::string>(argv, argv + argc)), display);
  } catch (const std::exception& e) {
    fatal_failure(Unix::show_failure(e));
  } catch (...) {
    fatal_failure("Failure(\"unknown exception\")");
  }
}

}  // namespace Trelvo
