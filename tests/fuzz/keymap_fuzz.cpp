// Arbitrary bytes through the keymap parser. The first byte chooses: even,
// the rest is one line for Parser::parse_conf_line; odd, the rest is a file
// for KeyMap::load_from_gen, split at line feeds. Neither may crash, leak or
// trip a sanitizer, and the results must print.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "keyMap.h"
#include "parser.h"

namespace {

void parse_line(std::string_view line) {
  const auto r = Parser::parse_conf_line(0, line);
  if (!r) return;
  if (*r)
    (void)Operator::show((*r)->action);
  else
    (void)Parser::show_error_list(r->error());
}

void load_file(std::string_view file) {
  size_t at = 0;
  const auto r = KeyMap::load_from_gen([&]() -> std::optional<std::string> {
    if (at >= file.size()) return std::nullopt;
    const size_t nl = std::min(file.find('\n', at), file.size());
    std::string line(file.substr(at, nl - at));
    at = nl + 1;
    return line;
  });
  if (r)
    (void)KeyMap::show(*r);
  else
    (void)Parser::show_error_list(r.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0)
    parse_line(rest);
  else
    load_file(rest);
  return 0;
}
