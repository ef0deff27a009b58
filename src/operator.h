// The actions a keymap binds to a key event, their printers, and the key
// event values an action is bound to when its keymap line names none.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "input.h"
#include "pretty.h"
#include "x11.h"

namespace Operator {

/// (key name as written, keysym) pairs, in pressing order.
using keys = X11::keysym_list;

struct Chmap {
  std::string file;
};
struct Key {
  Operator::keys keys;
};
struct KeyTap {
  Operator::keys keys;
};
struct Type {
  Operator::keys keys;
};
struct Run {
  std::string command;
};
struct RunWait {
  std::string command;
};
struct Click {
  int64_t button;
};
struct Delay {
  double seconds;
};
struct Toggle {
  int64_t number;
  Operator::keys keys;
};

/// One action.
using t = std::variant<Chmap, Key, KeyTap, Type, Run, RunWait, Click, Delay, Toggle>;

/// [("a", 97); ("b", 98)]
void pp_keys(Pretty::Formatter& f, const keys& k);
std::string show_keys(const keys& k);
/// (Key [("a", 97)]), (Delay 0.15), (Toggle (0, [("a", 97)])) ...
void pp(Pretty::Formatter& f, const t& action);
std::string show(const t& action);

/// The key event values an action is bound to when its line names none.
std::vector<Input::keypress> default_keypress_types(const t& action);

}  // namespace Operator
