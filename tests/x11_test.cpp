#include "x11.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <unistd.h>

#include "with_xvfb.h"
#include "xserver.h"

// Last: its macros (None, Bool, KeyPress...) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using TestX::Event;
using TestX::button_press;
using TestX::button_release;
using TestX::key_press;
using TestX::key_release;

// Key names resolve without a server.

TEST(ParseKeysym, ResolvesAliasesLibraryNamesAndNumbers) {
  const std::pair<const char*, int64_t> cases[] = {
      {"ctrl", XK_Control_L},
      {"CTRL", XK_Control_L},
      {"Control", XK_Control_L},
      {"control", XK_Control_L},
      {" \tctrl\r\n\f", XK_Control_L},
      {"ALT", XK_Alt_L},
      {"Meta", XK_Meta_L},
      {"sHiFt", XK_Shift_L},
      {" super ", XK_Super_L},
      {"Shift_L", XK_Shift_L},   // no alias: goes to the library as written
      {"A", XK_A},               // the library's names keep their letter case
      {"a", XK_a},
      {" Return ", XK_Return},
      {"7", XK_7},               // a name the library knows is never read as a number
      {"0X41", 65},
      {"0b1000001", 65},
      {"6_5", 65},
      {" 12345 ", 12345},
      {"-5", -5},
      {"4294967393", 4294967393},  // kept whole; only keycode lookups cut it
  };
  for (const auto& [name, keysym] : cases) {
    try {
      EXPECT_EQ(X11::parse_keysym(name), keysym) << '"' << name << '"';
    } catch (const X11::Bad_key_name& e) {
      ADD_FAILURE() << '"' << name << "\" failed as \"" << e.name << '"';
    }
  }
}

// The name a failing key name reports, or nothing when it resolves.
std::optional<std::string> bad_name(const std::function<void()>& parse) {
  try {
    parse();
  } catch (const X11::Bad_key_name& e) {
    return e.name;
  }
  return std::nullopt;
}

TEST(ParseKeysym, FailsWithTheTrimmedName) {
  const std::pair<const char*, const char*> cases[] = {
      {"nosuchkey", "nosuchkey"},
      {" \tNo Such Key \r\n", "No Such Key"},
      {"\va", "\va"},  // a vertical tab is not trimmed
      {"", ""},
      {"   ", ""},
      {"0x", "0x"},
      {"1.5", "1.5"},
      {"shift_l", "shift_l"},
  };
  for (const auto& [name, reported] : cases)
    EXPECT_EQ(bad_name([&] { X11::parse_keysym(name); }), reported) << '"' << name << '"';
}

TEST(ParseKeysyms, PairsEveryPieceAsWritten) {
  const X11::keysym_list expected{{"ctrl ", XK_Control_L}, {" a", XK_a}, {"B", XK_B}, {"\t65 ", 65}};
  EXPECT_EQ(X11::parse_keysyms("ctrl + a+B+\t65 "), expected);
  EXPECT_EQ(X11::parse_keysyms("Return"), (X11::keysym_list{{"Return", XK_Return}}));
}

TEST(ParseKeysyms, FailsAtTheFirstPieceThatDoesNotResolve) {
  const std::pair<const char*, const char*> cases[] = {
      {"a+ bogus +also bogus", "bogus"},
      {"", ""},
      {"a+", ""},
      {"+a", ""},
      {"a++b", ""},
      {"a+nosuch+", "nosuch"},
  };
  for (const auto& [text, reported] : cases)
    EXPECT_EQ(bad_name([&] { X11::parse_keysyms(text); }), reported) << '"' << text << '"';
}

// Sets an environment variable (nullptr unsets it) for the life of the object.
class Scoped_env {
 public:
  Scoped_env(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~Scoped_env() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(OpenDisplay, IsEmptyWhenNoServerCanBeReached) {
  for (const char* display : {static_cast<const char*>(nullptr), ":65000"}) {
    const Scoped_env env("DISPLAY", display);
    EXPECT_FALSE(X11::open_display().has_value()) << (display ? display : "DISPLAY unset");
  }
}

// The tests below talk to one private Xvfb per test program and check what
// it received.
class X11Server : public With_xvfb {
 protected:
  void SetUp() override {
    With_xvfb::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const Scoped_env env("DISPLAY", server_name().c_str());
    display_ = X11::open_display();
    ASSERT_TRUE(display_.has_value()) << "cannot open " << server_name();
    recorder_ = std::make_unique<TestX::Recorder>(server_name());
    sentinel_ = recorder_->keycode("Escape");
    ASSERT_NE(sentinel_, 0);
  }

  const X11::display& d() const { return *display_; }
  int code(const char* keysym_name) const { return recorder_->keycode(keysym_name); }

  // Every event that reached the server since the last call: a sentinel key
  // tap goes out after them on the same connection, and all that comes before
  // it is the answer.
  std::vector<Event> received() {
    X11::fake_key_event(d(), static_cast<unsigned>(sentinel_), 1);
    X11::fake_key_event(d(), static_cast<unsigned>(sentinel_), 0);
    X11::flush(d());
    auto events = recorder_->take_until({{key_press, sentinel_}, {key_release, sentinel_}});
    if (!events) ADD_FAILURE() << "the sentinel key tap did not arrive";
    return events.value_or(std::vector<Event>{});
  }

  // The keycodes the server holds down now.
  std::set<int> keys_down() const {
    char bits[32];
    XQueryKeymap(d().get(), bits);
    std::set<int> down;
    for (int code = 0; code < 256; ++code)
      if (bits[code / 8] & (1 << (code % 8))) down.insert(code);
    return down;
  }

  // The server's pointer button state, as a mask of ButtonNMask bits.
  unsigned buttons_down() const {
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    XQueryPointer(d().get(), DefaultRootWindow(d().get()), &root, &child, &rx, &ry, &wx, &wy,
                  &mask);
    return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
  }

  static Event press(int code) { return {key_press, code}; }
  static Event release(int code) { return {key_release, code}; }

  std::optional<X11::display> display_;
  std::unique_ptr<TestX::Recorder> recorder_;
  int sentinel_ = 0;
};

TEST_F(X11Server, PressKeySendsEveryKeyWithTheFlagInListOrder) {
  const int a = code("a"), b = code("b");
  const auto ab = X11::parse_keysyms("a+b");

  X11::press_key(d(), 1, ab);
  EXPECT_EQ(received(), (std::vector<Event>{press(a), press(b)}));
  EXPECT_EQ(keys_down(), (std::set<int>{a, b}));

  X11::press_key(d(), 0, ab);
  EXPECT_EQ(received(), (std::vector<Event>{release(a), release(b)}));
  EXPECT_EQ(keys_down(), std::set<int>{});

  // A repeat (flag 2) is one more press.
  const auto just_a = X11::parse_keysyms("a");
  X11::press_key(d(), 1, just_a);
  X11::press_key(d(), 2, just_a);
  X11::press_key(d(), 0, just_a);
  EXPECT_EQ(received(), (std::vector<Event>{press(a), press(a), release(a)}));
  EXPECT_EQ(keys_down(), std::set<int>{});
}

TEST_F(X11Server, PressKeyWithNoKeysSendsNothing) {
  X11::press_key(d(), 1, {});
  EXPECT_EQ(received(), std::vector<Event>{});
}

TEST_F(X11Server, TypeSeqPressesAndReleasesEachKeyInTurn) {
  const int a = code("a"), b = code("b");
  X11::type_seq(d(), X11::parse_keysyms("a+b+a"));
  EXPECT_EQ(received(),
            (std::vector<Event>{press(a), release(a), press(b), release(b), press(a), release(a)}));
  EXPECT_EQ(keys_down(), std::set<int>{});
}

TEST_F(X11Server, KeycodeLookupUsesTheLow32BitsOfTheKeysym) {
  const int a = code("a");
  const X11::keysym_list keys{{"a above 2^32", (int64_t{1} << 32) + XK_a}};
  EXPECT_EQ(X11::keycodes_of_keysyms(d(), keys), std::vector<unsigned>{static_cast<unsigned>(a)});
  X11::type_seq(d(), keys);
  EXPECT_EQ(received(), (std::vector<Event>{press(a), release(a)}));
}

// Runs f with standard error sent to a temporary file; returns what f wrote there.
std::string stderr_of(const std::function<void()>& f) {
  std::fflush(stderr);
  FILE* capture = std::tmpfile();
  const int saved = ::dup(2);
  ::dup2(::fileno(capture), 2);
  f();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::string text;
  std::rewind(capture);
  for (int c; (c = std::fgetc(capture)) != EOF;) text += static_cast<char>(c);
  std::fclose(capture);
  return text;
}

TEST_F(X11Server, AnUnboundKeySendsNothingAndNamesTheFirstUnboundKey) {
  // Neither number is a keysym of the server's mapping; the library does not
  // read decimal names, so they stay unresolved until the action runs.
  const auto keys = X11::parse_keysyms("a+ 123456789 +b+987654321");
  const std::pair<const char*, std::function<void()>> actions[] = {
      {"press_key 1", [&] { X11::press_key(d(), 1, keys); }},
      {"press_key 0", [&] { X11::press_key(d(), 0, keys); }},
      {"press_key 2", [&] { X11::press_key(d(), 2, keys); }},
      {"type_seq", [&] { X11::type_seq(d(), keys); }},
  };
  for (const auto& [what, action] : actions) {
    EXPECT_EQ(stderr_of(action), "Unbound key  123456789 \n") << what;
    EXPECT_EQ(received(), std::vector<Event>{}) << what;
  }
  try {
    X11::keycodes_of_keysyms(d(), keys);
    ADD_FAILURE() << "keycodes_of_keysyms did not fail";
  } catch (const X11::Unbound_key& e) {
    EXPECT_EQ(e.name, " 123456789 ");
  }
}

TEST_F(X11Server, PressButtonPressesOrReleasesThePointerButton) {
  for (const auto& [button, mask] : {std::pair{1, Button1Mask}, std::pair{3, Button3Mask}}) {
    X11::press_button(d(), 1, button);
    EXPECT_EQ(received(), (std::vector<Event>{{button_press, button}})) << button;
    EXPECT_EQ(buttons_down(), mask) << button;

    X11::press_button(d(), 0, button);
    EXPECT_EQ(received(), (std::vector<Event>{{button_release, button}})) << button;
    EXPECT_EQ(buttons_down(), 0u) << button;
  }
}

// Whether a descriptor is open in this process.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST_F(X11Server, TheLastOwnerOfADisplayClosesIt) {
  static_assert(!std::is_copy_constructible_v<X11::display>);
  static_assert(!std::is_copy_assignable_v<X11::display>);
  const Scoped_env env("DISPLAY", server_name().c_str());

  auto first = X11::open_display();
  ASSERT_TRUE(first.has_value());
  const int first_fd = ConnectionNumber(first->get());
  auto moved = std::make_optional(std::move(*first));
  first.reset();  // the moved-from handle owns nothing
  EXPECT_TRUE(is_open(first_fd));

  auto second = X11::open_display();
  ASSERT_TRUE(second.has_value());
  const int second_fd = ConnectionNumber(second->get());
  *moved = std::move(*second);  // closes the connection it held before
  EXPECT_FALSE(is_open(first_fd));
  EXPECT_TRUE(is_open(second_fd));

  second.reset();
  EXPECT_TRUE(is_open(second_fd));
  moved.reset();
  EXPECT_FALSE(is_open(second_fd));
}

}  // namespace
