#include "parser.h"

#include <clocale>
#include <cmath>
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// What line 7 of a keymap gives: "nothing", the error list, or the key event
// values, the button and the action.
std::string outcome(std::string_view line) {
  const auto r = Parser::parse_conf_line(6, line);
  // The optional has to be tested before the expected inside it, since dereferencing an empty
  // optional is undefined.
  if (!r) return "nothing";
  if (!*r) return Parser::show_error_list(r->error());
  std::string s = "[";
  // The text starts as "[", so a size above 1 means that a value is already there and a separator
  // is due.
  for (const Input::keypress k : (*r)->keypresses)
    s += (s.size() > 1 ? "; " : "") + Input::show_keypress(k);
  return s + "] " + std::to_string((*r)->button) + " " + Operator::show((*r)->action);
}

using Cases = std::vector<std::pair<std::string, std::string>>;

// A mismatch prints the offending line and the loop goes on, so one run shows all failing rows of
// a table.
void check(const Cases& cases) {
  for (const auto& [line, expected] : cases) EXPECT_EQ(outcome(line), expected) << line;
}

TEST(ErrorList, Printing) {
  EXPECT_EQ(Parser::show_error_list({}), "[]");
  EXPECT_EQ(Parser::show_error_list({Parser::MissingHyphen{1}}), "[(MissingHyphen 1)]");
  EXPECT_EQ(Parser::show_error_list({Parser::MissingEquals{2}, Parser::BadNumber{3, "x"}}),
            R"([(MissingEquals 2); (BadNumber (3, "x"))])");
  // Too long for one line: breaks after the semicolons, then inside an
  // error's box, then before "]".
  const std::string name =
      "ahovcj_xelszg_ubipwd_ryfmta_ovcjqx_lszgnu_ipwdkr_fmtaho_cjqxel_zgnubi_wd";
  EXPECT_EQ(Parser::show_error_list({Parser::BadNumber{6, "0x8000000000000000"},
                                     Parser::BadKeyName{6, name}}),
            "[(BadNumber (6, \"0x8000000000000000\"));\n"
            "  (BadKeyName (6,\n"
            "     \"" + name + "\"\n"
            "     ))\n"
            "  ]");
  // Widths are counted on the escaped text. Each error prints as 36 columns, so two of them with
  // the bracket and separators take 76 and a third has to wrap.
  const Parser::error_list many(5, Parser::BadKeypressType{10, "REPEAT\x01"});
  EXPECT_EQ(Parser::show_error_list(many),
            "[(BadKeypressType (10, \"REPEAT\\001\")); (BadKeypressType (10, \"REPEAT\\001\"));\n"
            "  (BadKeypressType (10, \"REPEAT\\001\")); (BadKeypressType (10, \"REPEAT\\001\"));\n"
            "  (BadKeypressType (10, \"REPEAT\\001\"))]");
  // 79 columns flat: only "]" moves to the next line.
  EXPECT_EQ(Parser::show_error_list({Parser::BadKeypressType{7, "FOO"}, Parser::BadNumber{7, "y"},
                                     Parser::BadUnicode{7, "\xFF"}}),
            "[(BadKeypressType (7, \"FOO\")); (BadNumber (7, \"y\")); (BadUnicode (7, \"\\255\"))\n"
            "  ]");
}

// Blanks, here including the carriage return, are skipped before the line is judged empty or
// tested for "#". Such lines give no entry and no error.
TEST(ParseConfLine, BlankAndCommentLinesYieldNothing) {
  check({
      {"", "nothing"},
      {"   ", "nothing"},
      {"\t\r", "nothing"},
      {"# 1 - key=a", "nothing"},
      {"   #x", "nothing"},
  });
}

// The first hyphen ends the head of the line and the first "=" after it ends the operation name;
// later ones belong to the argument. Hence "-1 - key=a" has an empty button and the operation "1 -
// key". A missing hyphen is reported alone, even when the button is bad too, while a missing "="
// is listed after a bad button. Operation names ignore case, and "#" starts a comment only at the
// front of a line.
TEST(ParseConfLine, ShapeOfALine) {
  // Some literals are split because a hex escape would swallow a following hex digit. Rows with a
  // NUL give their length explicitly, as the text would otherwise end there.
  check({
      {"1 - key=a # note", R"([(BadKeyName (7, "a # note"))])"},
      {"1 key=a", "[(MissingHyphen 7)]"},
      {"x key=a", "[(MissingHyphen 7)]"},
      {"x - y", R"([(BadNumber (7, "x")); (MissingEquals 7)])"},
      {"-1 - key=a", R"([(BadNumber (7, "")); (UnknownOperation (7, "1 - key"))])"},
      {"1 - runwait", "[(MissingEquals 7)]"},
      {"1 - keytapp=a", R"([(UnknownOperation (7, "keytapp"))])"},
      {"1 - =a", R"([(UnknownOperation (7, ""))])"},
      {"1 - run=echo a-b", R"([PRESS] 1 (Run "echo a-b"))"},
      {"1 - run=a=b", R"([PRESS] 1 (Run "a=b"))"},
      {"1 - run=", R"([PRESS] 1 (Run ""))"},
      {"1 - RUNWAIT=x", R"([PRESS] 1 (RunWait "x"))"},
      {"1 - Chmap =  other.txt ", R"([PRESS] 1 (Chmap "other.txt"))"},
      {"1 - chmap=", R"([PRESS] 1 (Chmap ""))"},
      // The carriage return of a CR LF line is trimmed, a vertical tab stays.
      {"1 - key=a\r", R"([PRESS; RELEASE; REPEAT] 1 (Key [("a", 97)]))"},
      {"1 - run=x\v", R"([PRESS] 1 (Run "x\011"))"},
      // A byte-order mark is ordinary text outside a type argument.
      {"\xEF\xBB\xBF" "1 - key=a", R"([(BadNumber (7, "\239\187\1911"))])"},
      {std::string("1 - run=a\0b", 11), R"([PRESS] 1 (Run "a\000b"))"},
      {std::string("\0", 1), "[(MissingHyphen 7)]"},
  });
}

// Errors come in a fixed order: key event values, then the button, then the argument. Bad key
// event values are listed from last to first, so "FOO bar" reports bar before FOO. A key list
// stops at its first bad piece, so zz hides yy, and an empty piece counts as a bad name.
TEST(ParseConfLine, ErrorsOfOneLineInOrder) {
  check({
      {"1 FOO bar - key=a", R"([(BadKeypressType (7, "bar")); (BadKeypressType (7, "FOO"))])"},
      {"z Q - click=q",
       R"([(BadKeypressType (7, "Q")); (BadNumber (7, "z")); (BadNumber (7, "q"))])"},
      {"y F - type=\xFF",
       R"([(BadKeypressType (7, "F")); (BadNumber (7, "y")); (BadUnicode (7, "\255"))])"},
      {"1 press - delay=x", R"([(BadNumber (7, "x"))])"},
      {"1 - key=zz+a+yy", R"([(BadKeyName (7, "zz"))])"},
      {"1 - key=a+", R"([(BadKeyName (7, ""))])"},
      {"1 - key=", R"([(BadKeyName (7, ""))])"},
  });
}

// Written key event values come out in reverse, so "press Release" gives [RELEASE; PRESS], and
// repeats are kept. Defaults apply when none are written and keep their own order. Only spaces
// separate the words: with a tab, "1\tPRESS" is one word and fails as a button.
TEST(ParseConfLine, KeyEventValuesAndDefaults) {
  check({
      {"1 press Release - key=a", R"([RELEASE; PRESS] 1 (Key [("a", 97)]))"},
      {"1  PRESS - key=a", R"([PRESS] 1 (Key [("a", 97)]))"},
      {"1 PRESS PRESS - key=a", R"([PRESS; PRESS] 1 (Key [("a", 97)]))"},
      {"3 PRESS RELEASE - keytap = ctrl+c",
       R"([RELEASE; PRESS] 3 (KeyTap [("ctrl", 65507); ("c", 99)]))"},
      {"1 repeat    - click=2", "[REPEAT] 1 (Click 2)"},
      {"1\tPRESS - key=a", R"([(BadNumber (7, "1\tPRESS"))])"},
      {"1 PRESS\tRELEASE - key=a", R"([(BadKeypressType (7, "PRESS\tRELEASE"))])"},
      {"1 - key=a", R"([PRESS; RELEASE; REPEAT] 1 (Key [("a", 97)]))"},
      {"1 - click=1", "[PRESS; RELEASE; REPEAT] 1 (Click 1)"},
      {"1 - delay=1", "[PRESS; RELEASE] 1 (Delay 0.001)"},
      {"1 - keytap=a", R"([PRESS] 1 (KeyTap [("a", 97)]))"},
      {"1 - toggle=a", R"([PRESS] 1 (Toggle (0, [("a", 97)])))"},
      {"1 - type=a", R"([PRESS] 1 (Type [("U0061", 97)]))"},
      {"1 - run=a", R"([PRESS] 1 (Run "a"))"},
      {"1 - runwait=a", R"([PRESS] 1 (RunWait "a"))"},
      {"1 - chmap=a", R"([PRESS] 1 (Chmap "a"))"},
  });
}

// Integers may have a sign, a 0x, 0o or 0b prefix and underscores after the first digit. Hex input
// can fill all bits of a 63-bit signed number, so 0x7FFFFFFFFFFFFFFF reads as -1, while a decimal
// number that is too large is refused. In "1 0" the second word is taken as a key event value,
// hence the different error.
TEST(ParseConfLine, IntegerSyntax) {
  check({
      {"0x1F - click=3", "[PRESS; RELEASE; REPEAT] 31 (Click 3)"},
      {"+5 - click=0", "[PRESS; RELEASE; REPEAT] 5 (Click 0)"},
      {"1_0 - click=0b11", "[PRESS; RELEASE; REPEAT] 10 (Click 3)"},
      {"0 - click=-1", "[PRESS; RELEASE; REPEAT] 0 (Click -1)"},
      {"0x7FFFFFFFFFFFFFFF - click=0o17", "[PRESS; RELEASE; REPEAT] -1 (Click 15)"},
      {"_1 - key=a", R"([(BadNumber (7, "_1"))])"},
      {"1 0 - key=a", R"([(BadKeypressType (7, "0"))])"},
      {"0x - key=a", R"([(BadNumber (7, "0x"))])"},
      {"99999999999999999999 - key=a", R"([(BadNumber (7, "99999999999999999999"))])"},
      {"1 - click=1.5", R"([(BadNumber (7, "1.5"))])"},
      {"1 - click= 0b2 ", R"([(BadNumber (7, "0b2"))])"},
      {"1 - click=", R"([(BadNumber (7, ""))])"},
  });
}

TEST(ParseConfLine, DelayFloatSyntax) {
  check({
      {"1 - delay=150", "[PRESS; RELEASE] 1 (Delay 0.15)"},
      {"1 - delay=1e3", "[PRESS; RELEASE] 1 (Delay 1.)"},
      {"1 - delay=1_000", "[PRESS; RELEASE] 1 (Delay 1.)"},
      {"1 - delay=_1_5_0_", "[PRESS; RELEASE] 1 (Delay 0.15)"},
      {"1 - delay=-5", "[PRESS; RELEASE] 1 (Delay -0.005)"},
      {"1 - delay=.5", "[PRESS; RELEASE] 1 (Delay 0.0005)"},
      {"1 - delay=5.", "[PRESS; RELEASE] 1 (Delay 0.005)"},
      {"1 - delay=\v5", "[PRESS; RELEASE] 1 (Delay 0.005)"},
      {"1 - delay=0x10", "[PRESS; RELEASE] 1 (Delay 0.016)"},
      {"1 - delay=0x1_0", "[PRESS; RELEASE] 1 (Delay 0.016)"},
      {"1 - delay=0x1.8p1", "[PRESS; RELEASE] 1 (Delay 0.003)"},
      {"1 - delay=-0x1p-2", "[PRESS; RELEASE] 1 (Delay -0.00025)"},
      {"1 - delay=0X.8P+1", "[PRESS; RELEASE] 1 (Delay 0.001)"},
      {"1 - delay=1e400", "[PRESS; RELEASE] 1 (Delay infinity)"},
      {"1 - delay=-1e400", "[PRESS; RELEASE] 1 (Delay neg_infinity)"},
      {"1 - delay=1e-400", "[PRESS; RELEASE] 1 (Delay 0.)"},
      {"1 - delay=0x1p99999", "[PRESS; RELEASE] 1 (Delay infinity)"},
      {"1 - delay=INF", "[PRESS; RELEASE] 1 (Delay infinity)"},
      {"1 - delay=-Infinity", "[PRESS; RELEASE] 1 (Delay neg_infinity)"},
      {"1 - delay=nan", "[PRESS; RELEASE] 1 (Delay nan)"},
      {"1 - delay=NaN(a1)", "[PRESS; RELEASE] 1 (Delay nan)"},
  });
  // The whole text must be a number, so trailing units, inner blanks and exponents without digits
  // are refused. The expected string is built from the input as it stands, so a new entry here
  // must not contain characters that the printer escapes.
  for (const char* bad : {"abc", "5ms", "", "_", ".", "1 000", "- 5", "1,5", "1e", "1e+",
                          "e5", "0x", "0x.", "0x1p", "0x1P+", "0x1p 3", "0x1.8.1", "0xg",
                          "+-1", "infinit", "inf inity", "nan(a b)", "1e3.5"})
    EXPECT_EQ(outcome(std::string("1 - delay=") + bad),
              "[(BadNumber (7, \"" + std::string(bad) + "\"))]")
        << bad;
}

// Decimal points are the POSIX locale's whatever the process locale says.
TEST(ParseConfLine, DelayIgnoresTheProcessLocale) {
  const char* chosen = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8",
                           "nl_NL.UTF-8", "de_DE"})
    if (std::setlocale(LC_ALL, name)) {
      chosen = name;
      break;
    }
  if (!chosen) SKIP_UNLESS_CI("no locale with a decimal comma is installed");
  const auto point = Parser::parse_conf_line(0, "1 - delay=1.5");
  const auto comma = Parser::parse_conf_line(0, "1 - delay=1,5");
  std::setlocale(LC_ALL, "C");
  ASSERT_TRUE(point && *point);
  EXPECT_EQ(std::get<Operator::Delay>((*point)->action).seconds, 0.0015);
  ASSERT_TRUE(comma && !*comma);
  EXPECT_EQ(Parser::show_error_list(comma->error()), R"([(BadNumber (1, "1,5"))])");
}

// Lists are cut at "+", and a piece keeps its inner blanks in the stored name although the lookup
// ignores them: "Ctrl " still gives 65507. Blanks around the whole list are trimmed first. A key
// may also be written as a number, so 0x41, 65 and 6_5 all give 65.
TEST(ParseConfLine, KeyListsKeepPiecesAsWritten) {
  check({
      {"1 - KeyTap = Ctrl + c", R"([PRESS] 1 (KeyTap [("Ctrl ", 65507); (" c", 99)]))"},
      {"1 - key= \tmeta  +A", R"([PRESS; RELEASE; REPEAT] 1 (Key [("meta  ", 65511); ("A", 65)]))"},
      {"1 - key=a+ +b", R"([(BadKeyName (7, ""))])"},
      {"1 - key=0x41+65+6_5", R"([PRESS; RELEASE; REPEAT] 1 (Key [("0x41", 65); ("65", 65); ("6_5", 65)]))"},
      {"1 - toggle=shift+nosuchkey", R"([(BadKeyName (7, "nosuchkey"))])"},
  });
}

// Each character becomes a key named "U" plus at least four hex digits. U+00E9 keeps its code 233,
// while U+20AC gives 0x1000000 + 8364 = 16785580. Bytes that cannot start a sequence, such as C0
// or 80, are reported one by one; overlong forms, surrogates and codes above U+10FFFF are reported
// as one whole sequence. Unlike key lists, refused names are all collected.
TEST(ParseConfLine, TypeTexts) {
  check({
      {"1 - type=", "[PRESS] 1 (Type [])"},
      {"1 - type=\xC3\xA9", R"([PRESS] 1 (Type [("U00e9", 233)]))"},
      {"1 - type=\xE2\x82\xAC\xF0\x9F\x98\x80",
       R"([PRESS] 1 (Type [("U20ac", 16785580); ("U1f600", 16905728)]))"},
      // A byte-order mark is dropped only as the first item.
      {"1 - type=\xEF\xBB\xBF" "a", R"([PRESS] 1 (Type [("U0061", 97)]))"},
      {"1 - type=a\xEF\xBB\xBF", R"([PRESS] 1 (Type [("U0061", 97); ("Ufeff", 16842495)]))"},
      {"1 - type=\xEF\xBB\xBF\xEF\xBB\xBF", R"([PRESS] 1 (Type [("Ufeff", 16842495)]))"},
      {"1 - type=\xFF\xEF\xBB\xBF", R"([(BadUnicode (7, "\255"))])"},
      // Ill-formed sequences: a lead byte takes the length it announces.
      {"1 - type=\xC3" "A", R"([(BadUnicode (7, "\195A"))])"},
      {"1 - type=\xFF" "a\xE2", R"([(BadUnicode (7, "\255")); (BadUnicode (7, "\226"))])"},
      {"1 - type=\xE0\x80\x80", R"([(BadUnicode (7, "\224\128\128"))])"},
      {"1 - type=\xED\xA0\x80", R"([(BadUnicode (7, "\237\160\128"))])"},
      {"1 - type=\xF0\x8F\xBF\xBF", R"([(BadUnicode (7, "\240\143\191\191"))])"},
      {"1 - type=\xF4\x90\x80\x80", R"([(BadUnicode (7, "\244\144\128\128"))])"},
      {"1 - type=\xF0\x9F\x98" "A", R"([(BadUnicode (7, "\240\159\152A"))])"},
      {"1 - type=a\xF0\x9F\x98", R"([(BadUnicode (7, "\240\159\152"))])"},
      {"1 - type=\xC0\xAF", R"([(BadUnicode (7, "\192")); (BadUnicode (7, "\175"))])"},
      {"1 - type=\x80\xF5", R"([(BadUnicode (7, "\128")); (BadUnicode (7, "\245"))])"},
      // Names the key-name parser refuses: all of them, in text order.
      {"1 - type=a\x01" "b\x7F", R"([(BadKeyName (7, "U0001")); (BadKeyName (7, "U007f"))])"},
      {std::string("1 - type=\0", 10), R"([(BadKeyName (7, "U0000"))])"},
      // Decoding errors come alone: no name is looked up then.
      {"1 - type=\x01\xFF", R"([(BadUnicode (7, "\255"))])"},
  });
}

// Covers input far longer than usual: 100000 blanks count as one gap between words, a
// 300000-character command arrives complete, and each of 1000 bad bytes yields its own error.
TEST(ParseConfLine, LongLinesAreReadWhole) {
  const std::string words(100000, ' ');
  EXPECT_EQ(outcome("1" + words + "press - click=1"), "[PRESS] 1 (Click 1)");
  const std::string text(300000, 'x');
  const auto run = Parser::parse_conf_line(0, "1 - run=" + text);
  ASSERT_TRUE(run && *run);
  // Comparing inside EXPECT_TRUE keeps a failure from printing both long strings.
  EXPECT_TRUE(std::get<Operator::Run>((*run)->action).command == text);
  const auto bad = Parser::parse_conf_line(0, "1 - type=" + std::string(1000, '\xFF'));
  ASSERT_TRUE(bad && !*bad);
  EXPECT_EQ(bad->error().size(), 1000u);
}

}  // namespace
