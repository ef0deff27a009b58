/*
 * Converts between text and the values and printed forms the other modules use, keeping no state
 * between calls. parse_int strips a sign, lets prefix_base choose the base, then reads the digits
 * through digit_value. Trimming and case conversion compare with fixed ASCII characters, so the
 * locale does not affect them.
 */
#include "text.h"

#include <cmath>
#include <cstdio>

namespace Text {

namespace {

bool is_trimmed_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The 99 for a non-digit exceeds every base in use, so the one test d >= base refuses both a stray
// character and a digit too large, such as 8 after 0o.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// The base a prefix announces, or 0 when the text has none.
int prefix_base(std::string_view s) {
  if (s.size() < 2 || s[0] != '0') return 0;
  switch (s[1]) {
    case 'x': case 'X': return 16;
    case 'o': case 'O': return 8;
    case 'b': case 'B': return 2;
    case 'u': case 'U': return 10;
    default: return 0;
  }
}

}  // namespace

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_trimmed_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_trimmed_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string lowercase_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string uppercase_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::optional<int64_t> parse_int(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  const int prefixed = prefix_base(s);
  const int base = prefixed ? prefixed : 10;
  if (prefixed) s.remove_prefix(2);
  // Refuses "-", "0x" and "0x_1" alike: '_' counts as 99 here, so it can only follow a first
  // digit.
  if (s.empty() || digit_value(s[0]) >= base) return std::nullopt;

  // Unprefixed values must lie in [-2^62, 2^62); prefixed ones in [0, 2^63).
  const uint64_t limit = prefixed ? uint64_t{1} << 63 : (uint64_t{1} << 62) + (negative ? 1 : 0);
  uint64_t value = 0;
  for (char c : s) {
    if (c == '_') continue;
    const int d = digit_value(c);
    if (d >= base) return std::nullopt;
    // Tests value * base + d < limit without a product that could overflow. For
    // 4611686018427387904 (2^62) the last step has value 461168601842738790 and d = 4 against a
    // quotient of 461168601842738789: refused. With a minus sign the limit is one higher and it
    // passes.
    if (value > (limit - 1 - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
      return std::nullopt;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  if (!prefixed) return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
  // A prefixed value of 2^62 or more is a 63-bit two's complement number.
  int64_t v = static_cast<int64_t>(value);
  // 0x7fffffffffffffff becomes 2^63 - 1 - 2^63 = -1.
  if (value >= uint64_t{1} << 62) v = static_cast<int64_t>(value - (uint64_t{1} << 63));
  return negative ? -v : v;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\b': out += "\\b"; break;
      default:
        if (c >= 32 && c <= 126) {
          out += static_cast<char>(c);
        } else {
          // Backslash, three decimal digits and the NUL: byte 200 becomes \200.
          char esc[5];
          std::snprintf(esc, sizeof esc, "\\%03u", c);
          out += esc;
        }
    }
  }
  out += '"';
  return out;
}

std::string float_repr(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "infinity" : "neg_infinity";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.12g", x);
  std::string out = buf;
  // 3.0 prints as "3" and becomes "3."; 1e20 prints as "1e+20" and stays.
  if (out.find_first_of(".eE") == std::string::npos) out += '.';
  return out;
}

}  // namespace Text
