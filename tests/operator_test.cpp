/*
 * Checks how actions are printed and which key event values each kind of action gets by default.
 * The tables pair an action with its expected text or values and pass it through show or
 * default_keypress_types. Expected texts are exact, including escapes, number format and line
 * breaks, so a change in the printer's layout shows up here.
 */
#include "operator.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

using namespace Operator;

// Bytes outside printable ASCII become three-digit decimal escapes, so the two bytes C3 A9 print
// as \195\169. Whole floats keep a trailing point, as in "1.", and the infinities are written as
// names rather than as inf.
TEST(Operator, PrintsEveryConstructor) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<t, const char*> cases[] = {
      {Chmap{"mapping_01.txt"}, R"((Chmap "mapping_01.txt"))"},
      {Chmap{"\xC3\xA9.txt"}, R"((Chmap "\195\169.txt"))"},
      {Key{{{"a", 97}, {"b", 98}}}, R"((Key [("a", 97); ("b", 98)]))"},
      {KeyTap{{{"Ctrl ", 65507}, {" c", 99}}}, R"((KeyTap [("Ctrl ", 65507); (" c", 99)]))"},
      {Type{{}}, "(Type [])"},
      // Inside a test, Run alone names testing::Test::Run.
      {Operator::Run{"echo \"a\" \\ b"}, R"((Run "echo \"a\" \\ b"))"},
      {RunWait{"x\ty\n"}, R"((RunWait "x\ty\n"))"},
      {Click{1}, "(Click 1)"},
      {Click{-1}, "(Click -1)"},
      {Delay{1.0}, "(Delay 1.)"},
      {Delay{0.0}, "(Delay 0.)"},
      {Delay{0.15}, "(Delay 0.15)"},
      {Delay{-0.5}, "(Delay -0.5)"},
      {Delay{0.00001}, "(Delay 1e-05)"},
      {Delay{2.5e20}, "(Delay 2.5e+20)"},
      {Delay{std::numeric_limits<double>::quiet_NaN()}, "(Delay nan)"},
      {Delay{inf}, "(Delay infinity)"},
      {Delay{-inf}, "(Delay neg_infinity)"},
      {Toggle{0, {{"a", 97}}}, R"((Toggle (0, [("a", 97)])))"},
      {Toggle{3, {}}, "(Toggle (3, []))"},
  };
  for (const auto& [action, text] : cases) EXPECT_EQ(show(action), text);
  EXPECT_EQ(show_keys({}), "[]");
  EXPECT_EQ(show_keys({{"0X7FFFFFFFFFFFFFFF", -1}}), R"([("0X7FFFFFFFFFFFFFFF", -1)])");
}

// Nine keys are too wide for one line, so the list moves to a new line indented by three columns.
// As many pairs as fit go on each line, and continuation lines are indented by five.
TEST(Operator, LongActionsBreakInsideTheirBoxes) {
  const keys many = {{"Control_L", 65507}, {"Alt_L", 65513},   {"Super_L", 65515},
                     {"U00e9", 233},       {"Insert", 65379},  {"eacute", 233},
                     {"Break", 65387},     {"Escape", 65307},  {"A", 65}};
  EXPECT_EQ(show(Key{many}),
            "(Key\n"
            "   [(\"Control_L\", 65507); (\"Alt_L\", 65513); (\"Super_L\", 65515);\n"
            "     (\"U00e9\", 233); (\"Insert\", 65379); (\"eacute\", 233); (\"Break\", 65387);\n"
            "     (\"Escape\", 65307); (\"A\", 65)])");
  // The pair's closing "))" stands inside the box, after a cut.
  EXPECT_EQ(show(Toggle{12, many}),
            "(Toggle (12,\n"
            "   [(\"Control_L\", 65507); (\"Alt_L\", 65513); (\"Super_L\", 65515);\n"
            "     (\"U00e9\", 233); (\"Insert\", 65379); (\"eacute\", 233); (\"Break\", 65387);\n"
            "     (\"Escape\", 65307); (\"A\", 65)]\n"
            "   ))");
}

// Default-constructed payloads are enough because these defaults follow from the constructor. The
// vectors compare in order, so PRESS has to come before RELEASE and REPEAT.
TEST(Operator, DefaultKeypressTypesByConstructor) {
  using enum Input::keypress;
  using v = std::vector<Input::keypress>;
  const std::pair<t, v> cases[] = {
      {Chmap{}, {PRESS}},
      {Key{}, {PRESS, RELEASE, REPEAT}},
      {KeyTap{}, {PRESS}},
      {Type{}, {PRESS}},
      {Operator::Run{}, {PRESS}},
      {RunWait{}, {PRESS}},
      {Click{}, {PRESS, RELEASE, REPEAT}},
      {Delay{}, {PRESS, RELEASE}},
      {Toggle{}, {PRESS}},
  };
  for (const auto& [action, values] : cases)
    EXPECT_EQ(default_keypress_types(action), values) << show(action);
}

}  // namespace
