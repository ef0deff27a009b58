// Carrying out the actions a keymap binds to a key event, with the execution
// state threaded from one key event to the next; and the messages of a keymap
// load that start-up and the keymap switch share.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <utility>

#include "input.h"
#include "keyMap.h"
#include "myLib.h"
#include "operator.h"
#include "parser.h"
#include "pretty.h"
#include "unix.h"
#include "x11.h"

namespace Execution {

/// The keymap in force and the numbers of the toggles whose keys are held.
struct state {
  KeyMap::t keymap;
  MyLib::IntSet toggles;
};

/// The keymap with no toggle active.
state initial_state(const KeyMap::t& keymap);

/// Writes "Could not parse keymap at \"FILE\":", a forced newline and the
/// error list; the file name stands unescaped. Opens no box, adds no final
/// newline and does not flush.
void pp_keymap_load_failure(Pretty::Formatter& f, const std::string& file,
                            const Parser::error_list& errors);

/// Writes "Loaded keymap from \"FILE\":", the keymap dump and a line break
/// on standard output and flushes it; throws Sys_error when it cannot write.
void print_loaded_keymap(const std::string& file, const KeyMap::t& keymap);

/// "Could not load config file: " and the text of the system error.
std::string unreadable_keymap_message(const Sys_error& e);

/// Runs the actions bound to (value, button) in order and returns the state
/// for the next key event. A failure of an action (a command that cannot be
/// started, a failed wait or sleep) ends the list and goes to the caller.
/// A runwait among them needs ProcessReaper::setup first (see wait_pid).
state run_actions(const X11::display& d, const state& s, Input::keypress value, int64_t button);

/// Carries out one action; the state after it. A runwait needs
/// ProcessReaper::setup first (see wait_pid).
state run_action(const X11::display& d, Input::keypress value, const state& s,
                 const Operator::t& action);

/// Starts "/bin/sh" "-c" CMD in the background; the child's id. Throws
/// Unix::Unix_error "create_process".
pid_t fork_and_run(const std::string& command);

/// Waits for the child to end, resuming after interruptions; its id and
/// status. Throws Unix::Unix_error "waitpid".
/// Needs ProcessReaper::setup first: the child's end ends the wait only as
/// a SIGCHLD caught and blocked outside it, so without setup a child still
/// running at the call is waited for for ever.
std::pair<pid_t, int> wait_pid(pid_t pid);

}  // namespace Execution
