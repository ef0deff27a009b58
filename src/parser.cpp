#include "parser.h"

#include <clocale>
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

// Decodes UTF-8. A lead byte takes the length it announces (all that is left
// when less is); a taken run that is no well-formed sequence is one error.
result<std::vector<uint32_t>> str_to_charcodes(int64_t line, std::string_view text) {
  std::vector<uint32_t> codes;
  error_list errors;
  bool first = true;
  size_t at = 0;
  while (at < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[at]);
    const size_t length = b0 < 0x80 ? 1 : b0 < 0xC2 ? 0 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : b0 < 0xF5 ? 4 : 0;
    const size_t taken = length == 0 ? 1 : std::min(length, text.size() - at);
    const std::string_view run = text.substr(at, taken);
    at += taken;
    const bool was_first = std::exchange(first, false);

    bool good = length != 0 && taken == length;
    uint32_t code = length == 1 ? b0 : length == 2 ? b0 & 0x1F : length == 3 ? b0 & 0x0F : b0 & 0x07;
    for (size_t i = 1; good && i < length; ++i) {
      const auto b = static_cast<unsigned char>(run[i]);
      unsigned lo = 0x80, hi = 0xBF;
      if (i == 1 && b0 == 0xE0) lo = 0xA0;
      if (i == 1 && b0 == 0xED) hi = 0x9F;
      if (i == 1 && b0 == 0xF0) lo = 0x90;
      if (i == 1 && b0 == 0xF4) hi = 0x8F;
      good = b >= lo && b <= hi;
      code = code << 6 | (b & 0x3F);
    }
    if (!good)
      errors.push_back(BadUnicode{line, std::string(run)});
    else if (!(was_first && code == 0xFEFF))
      codes.push_back(code);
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
