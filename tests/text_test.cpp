/*
 * Checks the string helpers in Text against exact results: trimming, ASCII case conversion,
 * integer parsing, quoting and float printing. The tests share no state, and the longer ones run
 * through a table of cases. Integer parsing has one table of accepted spellings and one of refused
 * ones, which together fix the limits of a signed 63-bit range.
 */
#include "text.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

TEST(Text, TrimKeepsVerticalTab) {
  EXPECT_EQ(Text::trim(" \t\n\f\ra b\r\n "), "a b");
  // The C library's isspace counts a vertical tab as white space, so a trim built on it would fail
  // here.
  EXPECT_EQ(Text::trim("\va\v"), "\va\v");
  EXPECT_EQ(Text::trim("   "), "");
}

TEST(Text, CaseConversionTouchesAsciiLettersOnly) {
  EXPECT_EQ(Text::lowercase_ascii("AbC\xC3\x89-1"), "abc\xC3\x89-1");
  EXPECT_EQ(Text::uppercase_ascii("press\xC3\xA9"), "PRESS\xC3\xA9");
}

TEST(Text, ParseIntAcceptsTheIntegerSyntax) {
  // Decimal numbers must fit -2^62 to 2^62 - 1, but prefixed ones may fill all 63 bits and wrap:
  // 0x7FFFFFFFFFFFFFFF is 63 one bits, hence -1, and its negation is 1.
  const std::pair<const char*, int64_t> cases[] = {
      {"0", 0},
      {"42", 42},
      {"+5", 5},
      {"-5", -5},
      {"1_0", 10},
      {"1__0_", 10},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0o17", 15},
      {"0O17", 15},
      {"0b101", 5},
      {"0B1000001", 65},
      {"0u99", 99},
      {"0U9_9", 99},
      {"-0x10", -16},
      {"4611686018427387903", 4611686018427387903},    // 2^62 - 1
      {"-4611686018427387904", -4611686018427387903 - 1},  // -2^62
      {"0x3FFFFFFFFFFFFFFF", 4611686018427387903},
      {"0x4000000000000000", -4611686018427387903 - 1},  // 2^62 wraps to -2^62
      {"0x7FFFFFFFFFFFFFFF", -1},
      {"-0x7FFFFFFFFFFFFFFF", 1},
      {"0b111111111111111111111111111111111111111111111111111111111111111", -1},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(Text::parse_int(text), value) << text;
}

TEST(Text, ParseIntRefusesEverythingElse) {
  // An underscore needs a digit somewhere before it, so "_1" and "0x_1" fail although "1__0_" is
  // accepted. 0x8000000000000000 fails because it needs a 64th bit.
  const char* cases[] = {
      "",        "-",        "+",      "0x",    "0x_1",    "_1",       " 1",
      "1 ",      "1.5",      "0b102",  "0o8",   "12a",     "--1",      "+-3",
      "0xg",     "4611686018427387904",  "-4611686018427387905",   "0x8000000000000000",
      "99999999999999999999999", "0y1",
  };
  for (const char* text : cases) EXPECT_EQ(Text::parse_int(text), std::nullopt) << text;
  // The octal escape ends after three digits, so the bytes are '1', NUL and '2'. A parser that
  // stopped at the NUL would return 1.
  EXPECT_EQ(Text::parse_int(std::string_view("1\0002", 3)), std::nullopt);
}

TEST(Text, QuotedEscapesEveryClass) {
  EXPECT_EQ(Text::quoted(""), "\"\"");
  EXPECT_EQ(Text::quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(Text::quoted("\n\t\r\b"), "\"\\n\\t\\r\\b\"");
  // The escapes are three decimal digits, not octal: 0x0b gives 011 and 0x1f gives 031.
  EXPECT_EQ(Text::quoted(std::string("\0\x07\x0b\x1f", 4)), "\"\\000\\007\\011\\031\"");
  EXPECT_EQ(Text::quoted("\x7f\xc3\xa9\xff"), "\"\\127\\195\\169\\255\"");
  EXPECT_EQ(Text::quoted(" ~"), "\" ~\"");
}

TEST(Text, FloatReprFollowsTwelveDigitsAndThePointRule) {
  const double inf = std::numeric_limits<double>::infinity();
  // 123456789012 just fits twelve digits and gains a final point; 1e12 would need thirteen, so it
  // takes the exponent form, which gets no point.
  const std::pair<double, const char*> cases[] = {
      {1.0, "1."},        {0.0, "0."},           {0.15, "0.15"},
      {-0.5, "-0.5"},     {0.00001, "1e-05"},    {2.5e20, "2.5e+20"},
      {-0.005, "-0.005"}, {0.016, "0.016"},      {1.0 / 3, "0.333333333333"},
      {1e12, "1e+12"},    {123456789012.0, "123456789012."},
      {inf, "infinity"},  {-inf, "neg_infinity"}, {std::nan(""), "nan"},
  };
  for (const auto& [x, text] : cases) EXPECT_EQ(Text::float_repr(x), text) << text;
}

}  // namespace
