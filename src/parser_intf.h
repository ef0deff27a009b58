// The errors of a keymap file, one per problem, each with its line number.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "pretty.h"

namespace Parser_intf::Impl {

struct UnknownOperation {
  int64_t line;
  std::string word;
};
struct MissingHyphen {
  int64_t line;
};
struct MissingEquals {
  int64_t line;
};
struct BadNumber {
  int64_t line;
  std::string text;
};
struct BadKeyName {
  int64_t line;
  std::string name;
};
struct BadKeypressType {
  int64_t line;
  std::string word;
};
struct BadUnicode {
  int64_t line;
  std::string bytes;
};

/// One keymap-file error; the line counts from 1.
using parse_error = std::variant<UnknownOperation, MissingHyphen, MissingEquals, BadNumber,
                                 BadKeyName, BadKeypressType, BadUnicode>;

/// (BadNumber (3, "x")), (MissingHyphen 3) ...
void pp_parse_error(Pretty::Formatter& f, const parse_error& e);
std::string show_parse_error(const parse_error& e);

}  // namespace Parser_intf::Impl
