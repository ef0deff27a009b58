// The keymap table: loading a keymap file, toggle numbering, lookup and the
// printed dump.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input.h"
#include "operator.h"
#include "parser.h"
#include "pretty.h"

namespace KeyMap {

/// (key event value, button number); ordered by value, then button.
using key = std::pair<Input::keypress, int64_t>;

/// One action of a keymap, shared by every key that its line binds.
using action = std::shared_ptr<const Operator::t>;

/// An immutable keymap: the actions bound to each key, in file order. Copies
/// share one table.
class t {
 public:
  using table = std::map<key, std::vector<action>>;

  /// The empty keymap.
  t();
  explicit t(table entries);

  const table& entries() const { return *table_; }

 private:
  std::shared_ptr<const table> table_;
};

/// The result of a load: the keymap, or the errors of every faulty line in
/// line order.
using load_result = std::expected<t, Parser::error_list>;

/// {} or {\n  (PRESS, 1): [(Key [("a", 97)])]\n} in a vertical box.
void pp(Pretty::Formatter& f, const t& keymap);
std::string show(const t& keymap);

/// Loads the lines that `next_line` yields until it yields nothing.
load_result load_from_gen(const std::function<std::optional<std::string>()>& next_line);

/// Loads a keymap file. Throws Sys_error with "NAME: message" when the file
/// cannot be opened and with the message alone when it cannot be read.
load_result load(const std::string& file);

/// The actions bound to the key; none when it is unbound.
const std::vector<action>& find(const key& k, const t& keymap);

}  // namespace KeyMap
