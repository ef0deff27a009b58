/*
 * Compares the text made by the Pretty printers and the Formatter with whole expected strings.
 * Most tests render a value through Pretty::to_string and check its flat form, or the point where
 * a line breaks. The last test builds a Formatter by hand from two callbacks, one that collects
 * text and one that counts flushes, and follows its state from one message to the next.
 */
#include "pretty.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using Pretty::Formatter;

// Hands list a printer that it runs on each element; the brackets and semicolons come from list
// itself.
std::string ints(const std::vector<int64_t>& v) {
  return Pretty::to_string([&](Formatter& f) {
    Pretty::list(f, v, [](Formatter& g, int64_t x) { g.integer(x); });
  });
}

TEST(PrettyForms, FlatForms) {
  using Pretty::integer;
  using Pretty::quoted;
  const std::pair<Pretty::Printer, const char*> cases[] = {
      {[](Formatter& f) { Pretty::constructor(f, "Click", integer(-1)); }, "(Click -1)"},
      {[](Formatter& f) { Pretty::constructor(f, "EV_KEY", {integer(30), quoted("x")}); },
       "(EV_KEY (30, \"x\"))"},
      {[](Formatter& f) {
         Pretty::named_fields(f, "EV_REL", {{"axis", integer(8)}, {"value", integer(-1)}});
       },
       "EV_REL {axis = 8; value = -1}"},
      {[](Formatter& f) {
         Pretty::record(f, {{"time_sec", integer(12)}, {"time_usec", integer(345)}});
       },
       "{ time_sec = 12; time_usec = 345 }"},
      {[](Formatter& f) { Pretty::tuple(f, {quoted("a"), integer(97)}); }, "(\"a\", 97)"},
      {[](Formatter& f) { f.text(Pretty::to_string(Pretty::floating(0.15))); }, "0.15"},
  };
  for (const auto& [print, text] : cases) EXPECT_EQ(Pretty::to_string(print), text);
  EXPECT_EQ(ints({}), "[]");
  EXPECT_EQ(ints({1, 2, 3}), "[1; 2; 3]");
}

TEST(PrettyForms, LongListBreaksAfterSemicolonsIndentedTwo) {
  std::vector<int64_t> v(30, 1234);
  const std::string out = ints(v);
  // The first line is 72 columns wide: the bracket, twelve items of five characters and eleven
  // spaces. A thirteenth item would make it 78, and the break comes before that.
  EXPECT_EQ(out,
            "[1234; 1234; 1234; 1234; 1234; 1234; 1234; 1234; 1234; 1234; 1234; 1234;\n"
            "  1234; 1234; 1234; 1234; 1234; 1234; 1234; 1234; 1234; 1234; 1234; 1234;\n"
            "  1234; 1234; 1234; 1234; 1234; 1234]");
}

TEST(PrettyFormatter, TextWithGivenWidthCountsThatWidth) {
  // Counted as one column, the long piece lets the list stay flat.
  const std::string out = Pretty::to_string([](Formatter& f) {
    f.open_box(2);
    f.text_as(1, std::string(100, 'x'));
    f.space();
    f.text("y");
    f.close_box();
  });
  EXPECT_EQ(out, std::string(100, 'x') + " y");
}

TEST(PrettyFormatter, KeepsItsStateBetweenMessagesAndWritesAtFlush) {
  std::string sink;
  int flushes = 0;
  Formatter f([&](std::string_view s) { sink += s; }, [&] { ++flushes; });
  f.text("Loaded");
  f.force_newline();
  f.text("{}");
  f.force_newline();
  f.flush();
  EXPECT_EQ(sink, "Loaded\n{}\n");
  // Two forced newlines and one flush give a count of 1, so a newline alone does not run the
  // second callback.
  EXPECT_EQ(flushes, 1);
  // After a flush the output counts from column 0 again, with no box open.
  f.open_box(4);
  // 70 columns, a space and 10 more make 81, too wide for one line, so the space becomes a newline
  // plus the box's indent of 4. The box is still open when flush writes the text.
  f.text(std::string(70, 'a'));
  f.space();
  f.text(std::string(10, 'b'));
  f.flush();
  EXPECT_EQ(sink, "Loaded\n{}\n" + std::string(70, 'a') + "\n    " + std::string(10, 'b'));
}

}  // namespace
