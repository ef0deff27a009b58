#include "parser.h"

#include <algorithm>
#include <cstdlib>
#include <locale.h>
#include <string>
#include <utility>

#include "myLib.h"
#include "text.h"
#include "x11.h"

namespace Parser {

void pp_error_list(Pretty::Formatter& f, const error_list& errors) {
  Pretty::list(f, errors, pp_parse_error);
}

std::string show_error_list(const error_list& errors) {
  return Pretty::to_string([&errors](Pretty::Formatter& f) { pp_error_list(f, errors); });
}

namespace {

using MyLib::Result::combine_lst_rev;
using MyLib::Result::combine_tup;

template <class T>
using result = std::expected<T, error_list>;

std::unexpected<error_list> fail(parse_error e) { return std::unexpected(error_list{std::move(e)}); }

// Nothing for an empty word; else the key event value it names or its error.
std::optional<std::expected<Input::keypress, parse_error>> parse_keypress_type(
    int64_t line, std::string_view word) {
  using enum Input::keypress;
  if (word.empty()) return std::nullopt;
  const std::string upper = Text::uppercase_ascii(word);
  if (upper == "PRESS") return PRESS;
  if (upper == "RELEASE") return RELEASE;
  if (upper == "REPEAT") return REPEAT;
  return std::unexpected(BadKeypressType{line, std::string(word)});
}

// The words between single spaces, in reverse order, or the refused ones in
// reverse order.
result<std::vector<Input::keypress>> parse_keypress_types(int64_t line, std::string_view text) {
  std::vector<std::expected<Input::keypress, parse_error>> words;
  for (;;) {
    const auto split = MyLib::String::split_once(' ', text);
    if (auto word = parse_keypress_type(line, split ? split->first : text))
      words.push_back(std::move(*word));
    if (!split) break;
    text = split->second;
  }
  return combine_lst_rev(std::move(words));
}

result<int64_t> parse_button(int64_t line, std::string_view word) {
  if (const auto n = Text::parse_int(word)) return *n;
  return fail(BadNumber{line, std::string(word)});
}

// strtod's syntax in the POSIX locale, whatever locale the process has.
locale_t posix_locale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
  return c;
}

// Underscores are dropped first. A hexadecimal number (after an optional
// sign, "0x" and hexadecimal digits with at most one point, then optionally
// "p" and a decimal exponent) is one strtod reads whole as well, so strtod
// serves for both forms; a run that strtod leaves unread refuses the text.
std::optional<double> parse_float(std::string_view text) {
  std::string digits;
  digits.reserve(text.size());
  for (char c : text)
    if (c != '_') digits += c;
  if (digits.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = strtod_l(digits.c_str(), &end, posix_locale());
  if (end != digits.c_str() + digits.size()) return std::nullopt;
  return value;
}

// The action over the keys of a "+"-separated list, or the first refused name.
template <class Make>
result<Operator::t> parse_syms_then(int64_t line, std::string_view arg, Make make) {
  try {
    return make(X11::parse_keysyms(arg));
  } catch (const X11::Bad_key_name& e) {
    return fail(BadKeyName{line, e.name});
  }
}

// The length of the sequence a lead byte announces; 0 for a byte that
// cannot begin one.
size_t announced_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF5) return 4;
  return 0;
}

// The bytes allowed right after a lead byte: what rules out overlong forms,
// surrogates and code points past U+10FFFF. Later bytes lie in 80..BF.
std::pair<unsigned char, unsigned char> second_byte_range(unsigned char lead) {
  switch (lead) {
    case 0xE0: return {0xA0, 0xBF};
    case 0xED: return {0x80, 0x9F};
    case 0xF0: return {0x90, 0xBF};
    case 0xF4: return {0x80, 0x8F};
    default: return {0x80, 0xBF};
  }
}

// The code point of a run of the length its lead byte announces; nothing
// when the run is ill-formed.
std::optional<uint32_t> decode_sequence(std::string_view run) {
  const auto lead = static_cast<unsigned char>(run[0]);
  if (run.size() == 1) return lead;
  uint32_t code = lead & (0x7F >> run.size());
  const auto [low, high] = second_byte_range(lead);
  for (size_t i = 1; i < run.size(); ++i) {
    const auto b = static_cast<unsigned char>(run[i]);
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return std::nullopt;
    code = code << 6 | (b & 0x3F);
  }
  return code;
}

// Decodes UTF-8. Each step takes the bytes a lead byte announces, or all
// that is left when fewer remain, or the one byte that announces nothing; a
// run that is no well-formed sequence is one error. A byte-order mark is
// dropped as the first item only.
result<std::vector<uint32_t>> str_to_charcodes(int64_t line, std::string_view text) {
  std::vector<uint32_t> codes;
  error_list errors;
  for (size_t at = 0; at < text.size();) {
    const size_t length = announced_length(static_cast<unsigned char>(text[at]));
    const std::string_view run = text.substr(at, std::max<size_t>(length, 1));
    const bool first = at == 0;
    at += run.size();
    const auto code = run.size() == length ? decode_sequence(run) : std::nullopt;
    if (!code)
      errors.push_back(BadUnicode{line, std::string(run)});
    else if (!(first && *code == 0xFEFF))
      codes.push_back(*code);
  }
  if (!errors.empty()) return std::unexpected(std::move(errors));
  return codes;
}

// "U" and the code point in at least four lower-case hexadecimal digits
// ("U%04x", without the cost of a formatted print for every code point).
std::string unicode_key_name(uint32_t code) {
  int digits = 4;
  while (digits < 8 && code >> (4 * digits) != 0) ++digits;
  std::string name(1 + digits, 'U');
  for (int i = digits; i > 0; --i, code >>= 4) name[i] = "0123456789abcdef"[code & 0xF];
  return name;
}

// One key per code point, or every name that does not resolve.
result<Operator::keys> charcodes_to_keys(int64_t line, const std::vector<uint32_t>& codes) {
  Operator::keys keys;
  keys.reserve(codes.size());
  error_list errors;
  for (const uint32_t code : codes) {
    std::string name = unicode_key_name(code);
    try {
      const int64_t keysym = X11::parse_keysym(name);
      keys.emplace_back(std::move(name), keysym);
    } catch (const X11::Bad_key_name& e) {
      errors.push_back(BadKeyName{line, e.name});
    }
  }
  if (!errors.empty()) return std::unexpected(std::move(errors));
  return keys;
}

// The keys of a typed text, or its decoding errors, or its refused names.
result<Operator::keys> str_to_keys(int64_t line, std::string_view text) {
  return MyLib::Result::Syntax::let_star(
      str_to_charcodes(line, text),
      [line](const std::vector<uint32_t>& codes) { return charcodes_to_keys(line, codes); });
}

// The action an operation word (trimmed, lower-cased) builds from its
// trimmed argument.
result<Operator::t> operator_of_string(int64_t line, std::string_view arg, std::string_view word) {
  using namespace Operator;
  if (word == "chmap") return Chmap{std::string(arg)};
  if (word == "key") return parse_syms_then(line, arg, [](keys k) { return Key{std::move(k)}; });
  if (word == "keytap")
    return parse_syms_then(line, arg, [](keys k) { return KeyTap{std::move(k)}; });
  if (word == "toggle")
    return parse_syms_then(line, arg, [](keys k) { return Toggle{0, std::move(k)}; });
  if (word == "type")
    return MyLib::Result::Syntax::let_plus(str_to_keys(line, arg),
                                           [](keys k) -> Operator::t { return Type{std::move(k)}; });
  if (word == "run") return Run{std::string(arg)};
  if (word == "runwait") return RunWait{std::string(arg)};
  if (word == "click") {
    if (const auto n = Text::parse_int(arg)) return Click{*n};
    return fail(BadNumber{line, std::string(arg)});
  }
  if (word == "delay") {
    if (const auto ms = parse_float(arg)) return Delay{*ms / 1000.0};
    return fail(BadNumber{line, std::string(arg)});
  }
  return fail(UnknownOperation{line, std::string(word)});
}

// The text after the line's first "-": operation word, "=", argument.
result<Operator::t> parse_conf_action(int64_t line, std::string_view text) {
  const auto split = MyLib::String::split_once('=', text);
  if (!split) return fail(MissingEquals{line});
  return operator_of_string(line, Text::trim(split->second),
                            Text::lowercase_ascii(Text::trim(split->first)));
}

}  // namespace

std::optional<std::expected<parsed_line, error_list>> parse_conf_line(int64_t index,
                                                                      std::string_view text) {
  const int64_t line = index + 1;
  text = Text::trim(text);
  if (text.empty() || MyLib::String::starts_with_char('#', text)) return std::nullopt;
  const auto halves = MyLib::String::split_once('-', text);
  if (!halves) return fail(MissingHyphen{line});

  const std::string_view binding = Text::trim(halves->first);
  const auto words = MyLib::String::split_once(' ', binding);
  const std::string_view button_word = words ? words->first : binding;
  const std::string_view keypress_text = words ? words->second : std::string_view();

  auto parsed = combine_tup(combine_tup(parse_keypress_types(line, keypress_text),
                                        parse_button(line, button_word)),
                            parse_conf_action(line, halves->second));
  return MyLib::Result::Syntax::let_plus(std::move(parsed), [](auto&& binding_and_action) {
    auto& [keypresses_and_button, action] = binding_and_action;
    auto& [keypresses, button] = keypresses_and_button;
    if (keypresses.empty()) keypresses = Operator::default_keypress_types(action);
    return parsed_line{std::move(keypresses), button, std::move(action)};
  });
}

}  // namespace Parser
