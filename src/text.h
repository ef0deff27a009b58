// The textual conventions every module shares: trimming, ASCII case
// conversion, the integer syntax of keymap numbers, and the quoted-string
// and floating-point forms of printed values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Text {

/// The text without space, tab, line feed, form feed and carriage return at
/// either end; a vertical tab stays.
std::string_view trim(std::string_view s);

/// The text with ASCII letters lower-cased; every other byte unchanged.
std::string lowercase_ascii(std::string_view s);

/// The text with ASCII letters upper-cased; every other byte unchanged.
std::string uppercase_ascii(std::string_view s);

/// The value of a whole text in the integer syntax: optional sign, optional
/// 0x/0o/0b/0u prefix, a digit, then digits and '_'. Unprefixed values lie in
/// [-2^62, 2^62); prefixed ones in [0, 2^63) read as 63-bit two's complement.
/// Nothing for any other text.
std::optional<int64_t> parse_int(std::string_view s);

/// The quoted-string form: between double quotes, '"' and '\\' escaped by a
/// backslash, \n \t \r \b, and \ddd for every other byte outside 32..126.
std::string quoted(std::string_view s);

/// "%.12g", with "." appended when that has no '.', 'e' or 'E';
/// "nan", "infinity" and "neg_infinity" for the special values.
std::string float_repr(double x);

}  // namespace Text
