/*
 * Checks the printed form of parse errors, each made of a constructor name, a number and, for
 * some, a text payload. All tests go through show_parse_error and compare exact strings.
 */
#include "parser_intf.h"

#include <gtest/gtest.h>

namespace {

using namespace Parser_intf::Impl;

TEST(ParseError, FlatFormOfEachConstructor) {
  const std::pair<parse_error, const char*> cases[] = {
      {UnknownOperation{4, "x"}, R"((UnknownOperation (4, "x")))"},
      {MissingHyphen{3}, "(MissingHyphen 3)"},
      {MissingEquals{2}, "(MissingEquals 2)"},
      {BadNumber{3, "x"}, R"((BadNumber (3, "x")))"},
      {BadKeyName{5, "x"}, R"((BadKeyName (5, "x")))"},
      {BadKeypressType{6, "x"}, R"((BadKeypressType (6, "x")))"},
      {BadUnicode{7, "x"}, R"((BadUnicode (7, "x")))"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(show_parse_error(error), text);
}

// Quote, backslash, tab, newline, carriage return and backspace have short escapes; other
// unprintable bytes, such as the vertical tab, use three decimal digits. The explicit length 4
// keeps the bytes after the embedded NUL.
TEST(ParseError, PayloadsPrintAsEscapedAscii) {
  const std::pair<parse_error, const char*> cases[] = {
      {BadKeyName{1, "a\"b"}, R"((BadKeyName (1, "a\"b")))"},
      {BadKeyName{1, "\\\t\n\r\b"}, R"((BadKeyName (1, "\\\t\n\r\b")))"},
      {BadKeypressType{1, "pr\xC3\xA9ss"}, R"((BadKeypressType (1, "pr\195\169ss")))"},
      {BadUnicode{1, "\xFF"}, R"((BadUnicode (1, "\255")))"},
      {BadNumber{1, std::string("\x07\x00\x7F\v", 4)}, R"((BadNumber (1, "\007\000\127\011")))"},
      {BadNumber{3, ""}, R"((BadNumber (3, "")))"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(show_parse_error(error), text);
}

// With 70 characters the second line is 77 columns wide and still holds the closing parentheses.
// Three more would make it 80, so the parentheses move to their own line.
TEST(ParseError, LongPayloadBreaksInsideTheBox) {
  const std::string name(70, 'k');
  EXPECT_EQ(show_parse_error(BadKeyName{12, name}),
            "(BadKeyName (12,\n   \"" + name + "\"))");
  EXPECT_EQ(show_parse_error(BadKeyName{12, name + "abc"}),
            "(BadKeyName (12,\n   \"" + name + "abc\"\n   ))");
}

}  // namespace
