#include "parser_intf.h"

#include "overloaded.h"

namespace Parser_intf::Impl {

namespace {

// (Name (line, "text")) for the errors that carry a text.
void line_and_text(Pretty::Formatter& f, std::string_view name, int64_t line,
                   const std::string& text) {
  Pretty::constructor(f, name, {Pretty::integer(line), Pretty::quoted(text)});
}

}  // namespace

void pp_parse_error(Pretty::Formatter& f, const parse_error& e) {
  // Each alternative needs its own lambda, since there is no generic fallback; the two kinds
  // without text pass a single printer, which leaves out the inner parentheses.
  std::visit(
      overloaded{
          [&](const UnknownOperation& x) { line_and_text(f, "UnknownOperation", x.line, x.word); },
          [&](const MissingHyphen& x) {
            Pretty::constructor(f, "MissingHyphen", Pretty::integer(x.line));
          },
          [&](const MissingEquals& x) {
            Pretty::constructor(f, "MissingEquals", Pretty::integer(x.line));
          },
          [&](const BadNumber& x) { line_and_text(f, "BadNumber", x.line, x.text); },
          [&](const BadKeyName& x) { line_and_text(f, "BadKeyName", x.line, x.name); },
          [&](const BadKeypressType& x) { line_and_text(f, "BadKeypressType", x.line, x.word); },
          [&](const BadUnicode& x) { line_and_text(f, "BadUnicode", x.line, x.bytes); },
      },
      e);
}

std::string show_parse_error(const parse_error& e) {
  return Pretty::to_string([&e](Pretty::Formatter& f) { pp_parse_error(f, e); });
}

}  // namespace Parser_intf::Impl
