// The keymap line parser: one line of a keymap file to a binding, or to all
// of the line's errors.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "input.h"
#include "operator.h"
#include "parser_intf.h"
#include "pretty.h"

namespace Parser {

using namespace Parser_intf::Impl;

/// The errors of a keymap, in order.
using error_list = std::vector<parse_error>;

/// [(MissingEquals 2); (BadNumber (3, "x"))]
void pp_error_list(Pretty::Formatter& f, const error_list& errors);
std::string show_error_list(const error_list& errors);

/// A line that binds an action: its key event values (never empty), its
/// button number and its action.
struct parsed_line {
  std::vector<Input::keypress> keypresses;
  int64_t button;
  Operator::t action;
};

/// Nothing for a blank or comment line; else the binding, or every error of
/// the line. `index` counts lines from 0; the errors carry index + 1.
/// Never throws for any content.
std::optional<std::expected<parsed_line, error_list>> parse_conf_line(int64_t index,
                                                                      std::string_view line);

}  // namespace Parser
