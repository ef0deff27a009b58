#include "execution.h"

#include <cmath>
#include <optional>
#include <variant>

#include "overloaded.h"
#include "processReaper.h"

namespace Execution {

namespace {

// The keymap switch: the loaded keymap with the toggles kept, or the given
// state after a message on standard error.
state switch_keymap(const state& s, const std::string& file) {
  try {
    const KeyMap::load_result loaded = KeyMap::load(file);
    if (loaded) {
      print_loaded_keymap(file, *loaded);
      return state{*loaded, s.toggles};
    }
    Pretty::Formatter& err = Pretty::err_formatter();
    pp_keymap_load_failure(err, file, loaded.error());
    // Empties the formatter before the raw write, so that the newline follows the error list.
    err.flush();
    Unix::write_all(2, "\n");
  } catch (const Sys_error& e) {
    Unix::write_all(2, unreadable_keymap_message(e) + "\n");
  }
  return s;
}

// Whole seconds and nanoseconds, both truncated toward zero. A time that is
// not a number, infinite or of 2^63 s and more becomes -1 s, which the sleep
// refuses as invalid.
Unix::timespan span_of_seconds(double seconds) {
  const double whole = std::trunc(seconds);
  // Negated so that a NaN, for which the comparison is false, leaves here too; casting it to
  // int64_t would be undefined. 1.25 passes and gives {1, 250000000}.
  if (!(whole < 0x1p63)) return {-1, 0};
  return {static_cast<int64_t>(whole), static_cast<int64_t>((seconds - whole) * 1e9)};
}

// Sleeps the full time: a child's end interrupts the sleep, is collected, and
// the sleep goes on until the deadline set at the start.
void pause_for(double seconds) {
  if (seconds < 0) return;
  const Unix::timespan deadline = Unix::deadline_after(span_of_seconds(seconds));
  while (!Unix::sleep_until(deadline, ProcessReaper::wait_mask())) ProcessReaper::at_safe_point();
}

state toggle(const X11::display& d, const state& s, const Operator::Toggle& t) {
  const bool active = s.toggles.mem(t.number);
  // The recorded state decides the direction, not the event: an inactive toggle is pressed and
  // added, an active one released and removed.
  X11::press_key(d, active ? 0 : 1, t.keys);
  return state{s.keymap, active ? s.toggles.remove(t.number) : s.toggles.add(t.number)};
}

}  // namespace

state initial_state(const KeyMap::t& keymap) { return state{keymap, MyLib::IntSet::empty()}; }

void pp_keymap_load_failure(Pretty::Formatter& f, const std::string& file,
                            const Parser::error_list& errors) {
  f.text("Could not parse keymap at \"");
  f.text(file);
  f.text("\":");
  f.force_newline();
  Parser::pp_error_list(f, errors);
}

void print_loaded_keymap(const std::string& file, const KeyMap::t& keymap) {
  Pretty::Formatter& out = Pretty::std_formatter();
  out.text("Loaded keymap from ");
  Pretty::quoted(file)(out);
  out.text(":");
  out.force_newline();
  KeyMap::pp(out, keymap);
  out.force_newline();
  out.flush();
}

std::string unreadable_keymap_message(const Sys_error& e) {
  return "Could not load config file: " + e.text;
}

state run_actions(const X11::display& d, const state& s, Input::keypress value, int64_t button) {
  // Held here so that a keymap switch in the list leaves the list intact.
  const KeyMap::t keymap = s.keymap;
  // Later actions see the state that earlier ones left, yet still come from the list found at the
  // start, even after a Chmap.
  state current = s;
  for (const KeyMap::action& action : KeyMap::find({value, button}, keymap))
    current = run_action(d, value, current, *action);
  return current;
}

state run_action(const X11::display& d, Input::keypress value, const state& s,
                 const Operator::t& action) {
  const int flag = static_cast<int>(value);
  return std::visit(
      overloaded{
          [&](const Operator::Chmap& a) { return switch_keymap(s, a.file); },
          [&](const Operator::Key& a) {
            X11::press_key(d, flag, a.keys);
            return s;
          },
          [&](const Operator::KeyTap& a) {
            X11::press_key(d, 1, a.keys);
            X11::press_key(d, 0, a.keys);
            return s;
          },
          [&](const Operator::Type& a) {
            X11::type_seq(d, a.keys);
            return s;
          },
          [&](const Operator::Run& a) {
            ProcessReaper::register_for_reaping(fork_and_run(a.command));
            return s;
          },
          [&](const Operator::RunWait& a) {
            // Blocks until the command ends; its exit status is dropped, so a command that fails
            // does not stop the list.
            wait_pid(fork_and_run(a.command));
            return s;
          },
          [&](const Operator::Click& a) {
            X11::press_button(d, flag, a.button);
            return s;
          },
          [&](const Operator::Delay& a) {
            pause_for(a.seconds);
            return s;
          },
          [&](const Operator::Toggle& a) { return toggle(d, s, a); },
      },
      action);
}

pid_t fork_and_run(const std::string& command) {
  // The command is a single argument, so the shell does the splitting and quoting. A program the
  // shell cannot find shows only in the child's exit status, not as an exception here.
  return Unix::create_process("/bin/sh", {"/bin/sh", "-c", command},
                              ProcessReaper::start_signal_mask());
}

std::pair<pid_t, int> wait_pid(pid_t pid) {
  // Every other child that ends meanwhile interrupts the wait and is
  // collected; then the wait goes on.
  for (;;) {
    if (const std::optional<int> status = Unix::wait_child(pid, ProcessReaper::wait_mask()))
      return {pid, *status};
    ProcessReaper::at_safe_point();
  }
}

}  // namespace Execution
