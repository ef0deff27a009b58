/*
 * Runs key actions against a private X server and checks both the returned state and the key
 * events that reach the server. Each test builds a state from keymap text, passes it to
 * Execution::run_actions or run_action and reads the events back through a recorder on the same
 * server. A call returns the next state, which the tests feed into the following call. Text that
 * actions print is caught by redirecting descriptor 1 or 2, and pauses are timed with a steady
 * clock.
 */
#include "execution.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "processReaper.h"
#include "with_xvfb.h"
#include "xserver.h"

namespace {

using namespace std::chrono_literals;
using Input::keypress;
using TestX::Event;

using TestX::key_press;
using TestX::key_release;

// What the call writes on a descriptor (1 or 2) while it runs.
std::string written_on(int fd, const std::function<void()>& call) {
  std::FILE* capture = std::tmpfile();
  // The duplicate keeps the original target open so that dup2 can put it back later. The redirect
  // works below the stream buffers, so the call has to flush what it prints; text flushed after
  // the restore would miss the capture.
  const int saved = ::dup(fd);
  ::dup2(::fileno(capture), fd);
  // Both ways out restore the descriptor, or an exception would leave the rest of the test program
  // writing into the temporary file.
  try {
    call();
  } catch (...) {
    ::dup2(saved, fd);
    ::close(saved);
    std::fclose(capture);
    throw;
  }
  ::dup2(saved, fd);
  ::close(saved);
  // The redirected descriptor shares its offset with the capture, which now stands after the
  // written text.
  std::rewind(capture);
  std::string text;
  // c is an int so that a 0xff byte stays distinct from EOF.
  for (int c; (c = std::fgetc(capture)) != EOF;) text += static_cast<char>(c);
  std::fclose(capture);
  return text;
}

// Feeds the text to the loader line by line, without line feeds, with nullopt as the end. Text
// that does not parse fails the test but still gives an empty keymap, so the caller can go on.
KeyMap::t keymap_of(const std::string& text) {
  std::istringstream in(text);
  const auto loaded = KeyMap::load_from_gen([&]() -> std::optional<std::string> {
    std::string line;
    if (std::getline(in, line)) return line;
    return std::nullopt;
  });
  EXPECT_TRUE(loaded.has_value()) << text;
  return loaded ? *loaded : KeyMap::t();
}

MyLib::IntSet set_of(std::initializer_list<int64_t> xs) {
  MyLib::IntSet s = MyLib::IntSet::empty();
  for (int64_t x : xs) s = s.add(x);
  return s;
}

// One private Xvfb for the test program; each test gets its own connection
// and a recorder of what reaches the server.
class Actions : public With_xvfb {
 protected:
  static void SetUpTestSuite() {
    ProcessReaper::setup();
    With_xvfb::SetUpTestSuite();
  }

  void SetUp() override {
    With_xvfb::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before a server is used.
    if (IsSkipped() || HasFatalFailure()) return;
    ::setenv("DISPLAY", server_name().c_str(), 1);
    // The call gets no server name, so DISPLAY has to be set first.
    display_ = X11::open_display();
    ASSERT_TRUE(display_.has_value());
    recorder_ = std::make_unique<TestX::Recorder>(server_name());
    sentinel_ = recorder_->keycode("Escape");
  }

  const X11::display& d() const { return *display_; }
  // Expected events take their keycodes from the recorder's lookup by name, so the tests hold no
  // layout numbers.
  Event press(const char* keysym) { return {key_press, recorder_->keycode(keysym)}; }
  Event release(const char* keysym) { return {key_release, recorder_->keycode(keysym)}; }

  // Every event that reached the server since the last call: all that comes
  // before a sentinel tap sent after them on the same connection.
  std::vector<Event> received() {
    // The server handles the requests of one connection in order, so once this tap is seen, all
    // earlier events have been seen too. A test must not send Escape itself, since that tap would
    // end the list early.
    X11::press_key(d(), 1, {{"Escape", 0xff1b}});
    X11::press_key(d(), 0, {{"Escape", 0xff1b}});
    auto events = recorder_->take_until({{key_press, sentinel_}, {key_release, sentinel_}});
    if (!events) ADD_FAILURE() << "the sentinel key tap did not arrive";
    return events.value_or(std::vector<Event>{});
  }

  std::optional<X11::display> display_;
  std::unique_ptr<TestX::Recorder> recorder_;
  int sentinel_ = 0;
};

TEST_F(Actions, AnUnboundKeyRunsNothingAndReturnsTheVeryState) {
  const Execution::state s = Execution::initial_state(keymap_of("1 - keytap=a\n"));
  const Execution::state after = Execution::run_actions(d(), s, keypress::PRESS, 2);
  // Compares addresses, not contents: an equal but copied table would fail.
  EXPECT_EQ(&after.keymap.entries(), &s.keymap.entries());
  EXPECT_TRUE(identical(after.toggles, s.toggles));
  EXPECT_EQ(received(), std::vector<Event>{});
}

// Toggle numbers count from the last toggle line up: b is 0, a is 1.
TEST_F(Actions, ATogglePressesOnOneTriggerAndReleasesOnTheNext) {
  Execution::state s = Execution::initial_state(keymap_of("1 - toggle=a\n2 - toggle=b\n"));
  // Button 1 presses a and gives {1}, button 2 presses b and gives {0, 1}; then button 1 releases
  // a, leaving {0}, and button 2 releases b, leaving the empty set.
  const std::pair<int64_t, MyLib::IntSet> steps[] = {
      {1, set_of({1})}, {2, set_of({0, 1})}, {1, set_of({0})}, {2, set_of({})}};
  for (const auto& [button, toggles] : steps) {
    s = Execution::run_actions(d(), s, keypress::PRESS, button);
    EXPECT_EQ(s.toggles, toggles) << button;
  }
  EXPECT_EQ(received(), (std::vector{press("a"), press("b"), release("a"), release("b")}));
}

// A key without keycode sends nothing, but the action counts as done.
TEST_F(Actions, UnboundKeysAreReportedAndTheToggleFlipsAllTheSame) {
  const Execution::state s =
      Execution::initial_state(keymap_of("1 - toggle=123456789\n2 - keytap=a+123456789\n"));
  Execution::state after = s;
  EXPECT_EQ(written_on(2, [&] { after = Execution::run_actions(d(), s, keypress::PRESS, 1); }),
            "Unbound key 123456789\n");
  EXPECT_EQ(after.toggles, set_of({0}));
  // The tap reports the key twice, for press and release. The a in the same combination is not
  // sent either, as the empty event list below shows.
  EXPECT_EQ(written_on(2, [&] { Execution::run_actions(d(), s, keypress::PRESS, 2); }),
            "Unbound key 123456789\nUnbound key 123456789\n");
  EXPECT_EQ(received(), std::vector<Event>{});
}

// The rest of the list comes from the old keymap; the next key event uses
// the new one; the active toggles stay.
TEST_F(Actions, ChmapSwitchesTheKeymapAndKeepsTheToggles) {
  char dir[] = "/tmp/trelvo-chmap-XXXXXX";
  ASSERT_TRUE(::mkdtemp(dir));
  const std::string second = std::string(dir) + "/second.txt";
  const std::string empty = std::string(dir) + "/empty.txt";
  std::ofstream(second) << "3 - keytap=c\n";
  std::ofstream(empty) << "# nothing bound\n";
  // Button 2 holds the chmap and then a tap of b, which the second file does not bind; seeing b
  // tapped shows that the old list ran to its end.
  Execution::state s = Execution::initial_state(
      keymap_of("1 - toggle=a\n2 - chmap=" + second + "\n2 - keytap=b\n4 - chmap=" + empty + "\n"));
  s = Execution::run_actions(d(), s, keypress::PRESS, 1);
  const std::string out =
      written_on(1, [&] { s = Execution::run_actions(d(), s, keypress::PRESS, 2); });
  EXPECT_EQ(out, "Loaded keymap from \"" + second +
                     "\":\n{\n  (PRESS, 3): [(KeyTap [(\"c\", 99)])]\n}\n");
  EXPECT_EQ(s.toggles, set_of({0}));
  s = Execution::run_actions(d(), s, keypress::PRESS, 3);
  // a gets a press but no release: its toggle stays active, while the new keymap has no line that
  // would flip it.
  EXPECT_EQ(received(),
            (std::vector{press("a"), press("b"), release("b"), press("c"), release("c")}));
  // The new keymap has no chmap on 4; the old one's empty file is never read.
  EXPECT_EQ(written_on(1, [&] { s = Execution::run_actions(d(), s, keypress::PRESS, 4); }), "");
  EXPECT_EQ(
      written_on(
          1, [&] { s = Execution::run_action(d(), keypress::PRESS, s, Operator::Chmap{empty}); }),
      "Loaded keymap from \"" + empty + "\":\n{}\n");
  EXPECT_TRUE(s.keymap.entries().empty());
  EXPECT_EQ(s.toggles, set_of({0}));
  std::remove(second.c_str());
  std::remove(empty.c_str());
  ::rmdir(dir);
}

double seconds_taken(const std::function<void()>& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(Actions, ADelayPausesItsFullTimeEvenWhenAChildEndsMeanwhile) {
  const Execution::state s = Execution::initial_state(KeyMap::t());
  // The child ends after about 0.05 s, inside the 0.2 s delay, and its SIGCHLD can interrupt the
  // sleep, which must then go on for the remaining time.
  ProcessReaper::register_for_reaping(Execution::fork_and_run("sleep 0.05"));
  EXPECT_GE(
      seconds_taken([&] { Execution::run_action(d(), keypress::PRESS, s, Operator::Delay{0.2}); }),
      0.2);
  // Zero and negative delays, even minus infinity, return at once; the 0.1 s bound leaves room for
  // a slow machine.
  for (double none : {0.0, -0.5, -std::numeric_limits<double>::infinity()})
    EXPECT_LT(seconds_taken(
                  [&] { Execution::run_action(d(), keypress::PRESS, s, Operator::Delay{none}); }),
              0.1)
        << none;
}

TEST_F(Actions, ADelayThatIsNoTimeFailsAsSleep) {
  const Execution::state s = Execution::initial_state(KeyMap::t());
  // 0x1p63 is one more than the largest int64_t. Unlike minus infinity, plus infinity is an error
  // and not a long or empty pause.
  for (double invalid : {std::nan(""), std::numeric_limits<double>::infinity(), 0x1p63, 1e300}) {
    try {
      Execution::run_action(d(), keypress::PRESS, s, Operator::Delay{invalid});
      ADD_FAILURE() << invalid << " slept";
    } catch (const Unix::Unix_error& e) {
      EXPECT_EQ(Unix::show_failure(e), "Unix.Unix_error(Unix.EINVAL, \"sleep\", \"\")") << invalid;
    }
  }
}

TEST_F(Actions, RunwaitWaitsForTheCommandWhateverItsStatus) {
  const Execution::state s = Execution::initial_state(KeyMap::t());
  EXPECT_GE(seconds_taken([&] {
              Execution::run_action(d(), keypress::PRESS, s,
                                    Operator::RunWait{"sleep 0.2; exit 3"});
            }),
            0.2);
  // wait_pid hands back the raw wait status, so the exit code has to be extracted.
  const auto [pid, status] = Execution::wait_pid(Execution::fork_and_run("exit 3"));
  EXPECT_GT(pid, 0);
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST_F(Actions, ACommandHoldingANulByteIsNotStarted) {
  // The explicit length 8 keeps the NUL and the b. As a C string the command would end after "echo
  // a", so it has to be refused rather than run cut short.
  const std::string command("echo a\0b", 8);
  try {
    Execution::fork_and_run(command);
    ADD_FAILURE() << "started";
  } catch (const Unix::Unix_error& e) {
    EXPECT_EQ(Unix::show_failure(e),
              "Unix.Unix_error(Unix.EINVAL, \"create_process\", \"echo a\\000b\")");
  }
}

}  // namespace
