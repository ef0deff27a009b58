// The real trelvo binary end to end: its command line, start-up, event loop,
// actions and reaping, with FIFO mice in a private mount namespace and a
// private Xvfb that records what reaches it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <signal.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "daemon_harness.h"
#include "test_support.h"
#include "xserver.h"

namespace {

using namespace DaemonHarness;
using namespace std::chrono_literals;
using TestX::Event;

using TestX::button_press;
using TestX::button_release;
using TestX::key_press;
using TestX::key_release;

// The daemon is expected to name itself by the path it was started with, so this constant opens
// both the error lines and the usage text, which are compared byte for byte.
const std::string program = TRELVO_BINARY;
const std::string usage = program +
                          " [options...] [keymap.txt]\n"
                          "  -k Use side keys only (no top buttons) - might reduce CPU usage\n"
                          "  -help  Display this list of options\n"
                          "  --help  Display this list of options\n";

// The side keys are key codes 2 to 13 (buttons 1 to 12); the top buttons
// start at code 275 (button 13).
uint16_t side_key(int button) { return static_cast<uint16_t>(button + 1); }

// Every test needs the namespace; under CI its absence is a failure.
class Daemon_test : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool available = namespaces_available();
    if (!available) SKIP_UNLESS_CI(no_namespace);
  }
};

// ... and these an X server too.
class With_x : public Daemon_test {
 protected:
  void SetUp() override {
    Daemon_test::SetUp();
    // A skip or a fatal failure in the base class ends only that SetUp, so this one has to ask for
    // it before it starts a server.
    if (IsSkipped() || HasFatalFailure()) return;
    try {
      // The server comes first because the recorder is built from its name. An exception from
      // either one ends in the handler below, as a skip or, under CI, a failure.
      xvfb = std::make_unique<TestX::Xvfb>();
      recorder = std::make_unique<TestX::Recorder>(xvfb->name());
    } catch (const std::exception& e) {
      SKIP_UNLESS_CI(e.what());
    }
  }

  // The daemon on the Naga Epic (both interfaces) with keymap km.txt and
  // further files.
  Launch on_epic(const std::string& keymap,
                 std::vector<std::pair<std::string, std::string>> files = {},
                 std::vector<std::string> args = {"km.txt"}) {
    files.emplace_back("km.txt", keymap);
    return Launch{.args = std::move(args),
                  .nodes = {std::string(epic_kbd), std::string(epic_mouse)},
                  .display = xvfb->name(),
                  .files = std::move(files)};
  }

  // Starts the daemon; returns once it takes input.
  std::unique_ptr<Daemon> start(const Launch& launch) {
    auto d = std::make_unique<Daemon>(launch);
    EXPECT_TRUE(d->wait_stdout("Taking input from: ")) << d->err();
    return d;
  }
  std::unique_ptr<Daemon> start(const std::string& keymap,
                                std::vector<std::pair<std::string, std::string>> files = {},
                                std::vector<std::string> args = {"km.txt"}) {
    return start(on_epic(keymap, std::move(files), std::move(args)));
  }

  // The wrapper that refuses the calls ("CALL=ERRNO"), into `wrapper`;
  // skips, or fails under CI, where they cannot be refused here. Callers
  // return when the test was skipped or failed.
  void refusing(const std::vector<std::string>& calls, std::vector<std::string>& wrapper) {
    const Refusal r = refuse(calls);
    if (!r.unsupported.empty()) SKIP_UNLESS_CI(r.unsupported);
    ASSERT_EQ(r.failure, "");
    wrapper = r.wrapper;
  }

  // Events carry keycodes, so the keysym name is translated by the recorder instead of fixing
  // numbers in the tests.
  Event key(Event::Kind kind, const char* keysym) { return Event{kind, recorder->keycode(keysym)}; }
  // Fits a keytap or a typed character of one key. For b+c both presses come before both releases,
  // so that sequence has to be written out.
  std::vector<Event> tap(const char* keysym) {
    return {key(key_press, keysym), key(key_release, keysym)};
  }

  // Declared before the recorder and so destroyed after it: the server outlives the object that
  // was built from its name.
  std::unique_ptr<TestX::Xvfb> xvfb;
  std::unique_ptr<TestX::Recorder> recorder;
};

std::string file_text(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

// The order of the parts is the order in which the recorder must have seen the events.
std::vector<Event> concat(std::initializer_list<std::vector<Event>> parts) {
  std::vector<Event> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// --- The command line ----------------------------------------------------

TEST_F(Daemon_test, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  // A usage error is one line led by the program name, followed by the whole usage text, on
  // standard error and with status 2.
  const auto error = [](const std::string& line) { return program + ": " + line + "\n" + usage; };
  // The rows show that arguments are handled from left to right and that the first one to decide
  // ends the run. A --help before "-x" still succeeds; "a -x b" reports the option, because it
  // comes before the second keymap, while "a b -x" reports the second keymap.
  const Case cases[] = {
      {{"-help"}, 0, usage, ""},
      {{"--help"}, 0, usage, ""},
      {{"-k", "km.txt", "--help", "-x", "a", "b"}, 0, usage, ""},
      {{"-x"}, 2, "", error("unknown option '-x'.")},
      {{"-K"}, 2, "", error("unknown option '-K'.")},
      {{"-HELP"}, 2, "", error("unknown option '-HELP'.")},
      {{"-"}, 2, "", error("unknown option '-'.")},
      {{"--"}, 2, "", error("unknown option '--'.")},
      {{"-help=1"}, 2, "", error("unknown option '-help=1'.")},
      {{"-x=1"}, 2, "", error("unknown option '-x=1'.")},
      {{"-k=yes"}, 2, "", error("wrong argument 'yes'; option '-k=yes' expects no argument.")},
      {{"-k="}, 2, "", error("wrong argument ''; option '-k=' expects no argument.")},
      {{"a", "b"}, 2, "", error("Only one keymap must be specified on the command line.")},
      {{"a", "-x", "b"}, 2, "", error("unknown option '-x'.")},
      {{"-k", "-k", "a", "b", "-x"},
       2,
       "",
       error("Only one keymap must be specified on the command line.")},
  };
  for (const Case& c : cases) {
    // The brackets show in a failure message where one argument ends and the next begins.
    std::string joined;
    for (const auto& a : c.args) joined += " [" + a + "]";
    Daemon d(Launch{.args = c.args});
    // Has to come before out() and err(): it waits for the end of both streams, so the comparisons
    // below see the complete output.
    EXPECT_EQ(d.wait_exit(), c.status) << joined;
    EXPECT_EQ(d.out(), c.out) << joined;
    EXPECT_EQ(d.err(), c.err) << joined;
  }
}

// --- Start-up failures ---------------------------------------------------

TEST_F(Daemon_test, AllThreeStepsFailTogether) {
  // No arguments, no DISPLAY, no files and no nodes. The daemon falls back to mapping_01.txt and
  // reports all three problems in one run, so a failed step must not keep the later ones from
  // being tried.
  Daemon d(Launch{});
  EXPECT_EQ(d.wait_exit(), 1);
  EXPECT_EQ(d.out(), "");
  EXPECT_EQ(d.err(),
            "Could not open display\n"
            "Could not load config file: mapping_01.txt: No such file or directory\n"
            "No naga devices found or you don't have permission to access them.\n");
}

TEST_F(Daemon_test, AGoodKeymapWithoutDisplayIsDumpedThenTheDisplayFails) {
  // Only the display is missing here. Both streams share one pipe, because the order of the dump
  // on standard output and the message on standard error is what the test is about. In the dump,
  // 97 is the keysym of "a".
  Daemon d(Launch{.args = {"km.txt"},
                  .nodes = {std::string(epic_kbd), std::string(epic_mouse)},
                  .files = {{"km.txt", "1 - keytap=a\n"}},
                  .one_stream = true});
  EXPECT_EQ(d.wait_exit(), 1);
  EXPECT_EQ(d.out(),
            "Loaded keymap from \"km.txt\":\n"
            "{\n"
            "  (PRESS, 1): [(KeyTap [(\"a\", 97)])]\n"
            "}\n"
            "Could not open display\n");
}

TEST_F(Daemon_test, TheExampleKeymapLoads) {
  const std::string text = file_text(std::string(TRELVO_EXAMPLES) + "/mapping_01.txt");
  ASSERT_FALSE(text.empty());
  Daemon d(Launch{.files = {{"mapping_01.txt", text}}});
  EXPECT_EQ(d.wait_exit(), 1);
  EXPECT_EQ(d.out().rfind("Loaded keymap from \"mapping_01.txt\":\n{\n", 0), 0u) << d.out();
  EXPECT_EQ(d.err(),
            "Could not open display\n"
            "No naga devices found or you don't have permission to access them.\n");
}

TEST_F(With_x, AFaultyKeymapClosesTheDevicesAgainAndFails) {
  // Display and devices are both present, so the keymap alone is at fault. The first line is well
  // formed and the 2 in the report is the number of the second. The empty standard output shows
  // that the daemon never announced its input.
  Daemon d(Launch{.args = {"km.txt"},
                  .nodes = {std::string(epic_kbd), std::string(epic_mouse)},
                  .display = xvfb->name(),
                  .files = {{"km.txt", "1 - key=a\nno hyphen here\n"}}});
  EXPECT_EQ(d.wait_exit(), 1);
  EXPECT_EQ(d.out(), "");
  EXPECT_EQ(d.err(), "Could not parse keymap at \"km.txt\":\n[(MissingHyphen 2)]\n");
}

// The reference runs of keymap loading: `trelvo NAME` in a fresh directory,
// without DISPLAY and without a mouse, byte for byte.
TEST_F(Daemon_test, KeymapReferenceRuns) {
  const std::filesystem::path cases = std::string(TRELVO_TEST_DATA) + "/keymap-cases";
  const auto read = file_text;
  size_t replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(cases)) {
    if (!entry.is_directory()) continue;
    const auto& dir = entry.path();
    const std::string name = read(dir / "name");
    const std::string kind = read(dir / "kind");
    Launch launch{.args = {name}};
    if (kind.rfind("file", 0) == 0) launch.files.emplace_back(name, read(dir / "keymap"));
    if (kind.rfind("dir", 0) == 0) launch.dirs.push_back(name);
    Daemon d(launch);
    EXPECT_EQ(d.wait_exit(), std::stoi(read(dir / "status"))) << dir;
    EXPECT_EQ(d.out(), read(dir / "stdout")) << dir;
    EXPECT_EQ(d.err(), read(dir / "stderr")) << dir;
    ++replayed;
  }
  EXPECT_EQ(replayed, 79u);
}

// --- The device search ---------------------------------------------------

// The daemon's descriptors by number, each with the path it names.
std::map<int, std::string> descriptors(pid_t pid) {
  std::map<int, std::string> held;
  for (const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    held[std::stoi(e.path().filename())] = std::filesystem::read_symlink(e.path(), ec).string();
  }
  return held;
}

// The daemon grabs the side-key node alone, with or without -k: grabbed top
// buttons would stop the pointer's own buttons. A grab of a FIFO fails and
// the daemon goes on, so the preloaded shim notes which node it asked for.
TEST_F(With_x, DeviceSearch) {
  struct Case {
    std::string what;
    std::vector<std::string> nodes;
    std::vector<std::string> args;
    std::vector<std::string_view> taken;  // as the line names them
  };
  const Case cases[] = {
      {"both interfaces, top buttons named first",
       {std::string(epic_kbd), std::string(epic_mouse)},
       {},
       {epic_mouse, epic_kbd}},
      {"-k: the side keys only",
       {std::string(epic_kbd), std::string(epic_mouse)},
       {"-k"},
       {epic_kbd}},
      {"the first model of the table wins",
       {std::string(naga2014_kbd), std::string(naga2014_mouse), std::string(epic_kbd),
        std::string(epic_mouse)},
       {},
       {epic_mouse, epic_kbd}},
      {"a model without its top-button node is skipped",
       {std::string(epic_kbd), std::string(dock_kbd), std::string(dock_mouse)},
       {},
       {dock_mouse, dock_kbd}},
      {"... unless -k",
       {std::string(epic_kbd), std::string(dock_kbd), std::string(dock_mouse)},
       {"-k"},
       {epic_kbd}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("km.txt");
    Daemon d(Launch{.args = args,
                    .nodes = c.nodes,
                    .display = xvfb->name(),
                    .files = {{"km.txt", "1 - keytap=a\n"}},
                    .preload = CALLS_SHIM});
    std::string line = "Taking input from: ";
    for (size_t i = 0; i < c.taken.size(); ++i)
      line += (i ? ", \"" : "\"") + by_id_path(c.taken[i]) + "\"";
    ASSERT_TRUE(d.wait_stdout(line + "\n")) << c.what << "\n" << d.out() << d.err();
    // Only the chosen interfaces stay open.
    std::vector<std::string> devices;
    for (const auto& [fd, p] : descriptors(d.pid()))
      if (p.rfind("/dev/input/", 0) == 0) devices.push_back(p);
    std::vector<std::string> expected;
    for (auto n : c.taken) expected.push_back(by_id_path(n));
    std::sort(devices.begin(), devices.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(devices, expected) << c.what;
    // A key handled: the grabs, made before the first wait, are all done.
    const std::string_view side = c.taken.back();
    d.write(side, key_report(side_key(1), 1));
    ASSERT_EQ(recorder->take(2, 10s), tap("a")) << c.what;
    EXPECT_EQ(file_text(d.workdir() + "/calls.log"),
              "loaded\nEVIOCGRAB 1 " + by_id_path(side) + "\n")
        << c.what;
  }
}

// --- Running -------------------------------------------------------------

TEST_F(With_x, ABareKeyBindingFollowsPressRepeatAndRelease) {
  auto d = start("1 - key=a\n");
  // The values 1, 2 and 0 are press, repeat and release. The repeat sends a second press without a
  // release between them, hence three events.
  d->write(epic_kbd,
           key_report(side_key(1), 1) + key_report(side_key(1), 2) + key_report(side_key(1), 0));
  EXPECT_EQ(recorder->take(3, 10s),
            (std::vector{key(key_press, "a"), key(key_press, "a"), key(key_release, "a")}));
}

TEST_F(With_x, KeytapTypeClickAndToggle) {
  // Button 5 is tapped twice for its toggle: the first tap presses d and the second releases it.
  // The button releases in the loop add no events, as these bindings act on the press. The keys of
  // b+c are released in the order they were pressed.
  auto d = start(
      "2 - keytap=b+c\n"
      "3 - type=hi\n"
      "4 - click=3\n"
      "5 - toggle=d\n");
  for (int button : {2, 3, 4, 5, 5})
    d->write(epic_kbd, key_report(side_key(button), 1) + key_report(side_key(button), 0));
  const std::vector<Event> expected = concat({
      {key(key_press, "b"), key(key_press, "c"), key(key_release, "b"), key(key_release, "c")},
      tap("h"),
      tap("i"),
      {Event{button_press, 3}, Event{button_release, 3}},
      {key(key_press, "d")},
      {key(key_release, "d")},
  });
  EXPECT_EQ(recorder->take(expected.size(), 10s), expected);
}

TEST_F(With_x, ChmapToAGoodFileSwitchesFromTheNextEventAndKeepsToggles) {
  // Button 2 has two actions, and the tap of e after the chmap must still arrive: the event being
  // handled finishes with the old keymap.
  auto d = start(
      "1 - toggle=d\n"
      "2 - chmap=second.txt\n"
      "2 - keytap=e\n"
      "3 - keytap=f\n",
      {{"second.txt", "1 - toggle=d\n3 - keytap=g\n"}});
  d->write(epic_kbd, key_report(side_key(1), 1) + key_report(side_key(2), 1));
  EXPECT_TRUE(d->wait_stdout("Loaded keymap from \"second.txt\":\n{\n")) << d->out();
  // Button 3 is bound to f in the first keymap and to g in the second, so a g proves the switch.
  d->write(epic_kbd, key_report(side_key(3), 1) + key_report(side_key(1), 1));
  // The toggle 0 of the new keymap finds 0 active: it releases d.
  const std::vector<Event> expected =
      concat({{key(key_press, "d")}, tap("e"), tap("g"), {key(key_release, "d")}});
  EXPECT_EQ(recorder->take(expected.size(), 10s), expected);
}

TEST_F(With_x, ChmapToAFaultyOrMissingFileKeepsTheKeymap) {
  auto d = start(
      "1 - chmap=bad.txt\n"
      "1 - keytap=a\n"
      "2 - chmap=missing.txt\n"
      "2 - keytap=b\n"
      "3 - keytap=c\n",
      {{"bad.txt", "garbage\n"}});
  // The taps of a and b show that the actions after a failed chmap still run, and the c that the
  // first keymap is still in force.
  d->write(epic_kbd,
           key_report(side_key(1), 1) + key_report(side_key(2), 1) + key_report(side_key(3), 1));
  const std::vector<Event> expected = concat({tap("a"), tap("b"), tap("c")});
  EXPECT_EQ(recorder->take(expected.size(), 10s), expected);
  // The taps reach the test through the X server and say nothing about the pipe, so the last
  // message is awaited before standard error is compared as a whole.
  EXPECT_TRUE(
      d->wait_stderr("Could not load config file: missing.txt: No such file or directory\n"));
  EXPECT_EQ(d->err(),
            "Could not parse keymap at \"bad.txt\":\n[(MissingHyphen 1)]\n"
            "Could not load config file: missing.txt: No such file or directory\n");
}

TEST_F(With_x, RunGoesOnWhileLaterEventsAreHandled) {
  // The command polls for a file named go in the daemon's working directory, which lets the test
  // decide when it ends.
  auto d = start(
      "1 - run=echo started; while [ ! -e go ]; do sleep 0.02; done; echo finished\n"
      "2 - keytap=a\n");
  d->write(epic_kbd, key_report(side_key(1), 1));
  ASSERT_TRUE(d->wait_stdout("started\n"));
  d->write(epic_kbd, key_report(side_key(2), 1));
  // Arrives while the command is still looping, since go does not exist yet.
  EXPECT_EQ(recorder->take(2, 10s), tap("a"));
  // The newline in front makes this match a line of its own, not the same word inside a longer
  // line.
  EXPECT_EQ(d->out().find("\nfinished\n"), std::string::npos);
  // The temporary stream creates the empty file and closes it at once.
  std::ofstream(d->workdir() + "/go");
  EXPECT_TRUE(d->wait_stdout("finished\n"));
}

// A runwait or a delay on button 1 holds back the tap on button 2 that
// arrived with it.
TEST_F(With_x, RunwaitAndDelayHoldUpTheNextEvent) {
  struct Case {
    std::string binding;
    std::chrono::milliseconds at_least;
  };
  // Each bound equals the time in the binding: sleep 0.5 is 500 ms and delay=200 is 200 ms. There
  // is no upper bound other than the recorder's, so a slow machine does not fail the test.
  for (const Case& c :
       {Case{"1 - runwait=sleep 0.5\n", 500ms}, Case{"1 press - delay=200\n", 200ms}}) {
    auto d = start(c.binding + "2 - keytap=a\n");
    // Taken before the write, so that the measured span contains the whole hold-up.
    const auto sent = std::chrono::steady_clock::now();
    d->write(epic_kbd, key_report(side_key(1), 1) + key_report(side_key(2), 1));
    EXPECT_EQ(recorder->take(2, 10s), tap("a")) << c.binding;
    EXPECT_GE(std::chrono::steady_clock::now() - sent, c.at_least) << c.binding;
  }
}

// Hold-ups and keymap switches by the thousand leave the daemon with the
// descriptors it had: a delay's timer and a keymap's file are closed again,
// else the table fills and later timers and switches fail without a word.
// (A delay of 0 ms may make no timer at all.)
TEST_F(With_x, ManyHoldUpsAndSwitchesLeaveTheDescriptorsAsTheyWere) {
  auto d = start("1 - delay=1\n2 - runwait=true\n3 - chmap=km.txt\n4 - keytap=a\n");
  const std::string mark = event_record(1, side_key(4), 1);
  d->write(epic_kbd, mark);
  ASSERT_EQ(recorder->take(2, 10s), tap("a"));
  const auto before = descriptors(d->pid());
  std::string presses;
  for (const auto& [button, times] : {std::pair{1, 1000}, {2, 200}, {3, 200}})
    for (int i = 0; i < times; ++i) presses += event_record(1, side_key(button), 1);
  d->write(epic_kbd, presses + mark);
  ASSERT_EQ(recorder->take(2, 60s), tap("a"));
  EXPECT_EQ(descriptors(d->pid()), before);
  EXPECT_EQ(d->err(), "");
}

TEST_F(With_x, NineEventsInOneBurstAreAllHandledInOrder) {
  auto d = start("1 - key=a\n");
  std::string burst;
  std::vector<Event> expected;
  // Even steps press and odd ones release, which makes five presses and four releases. The records
  // go out in one write, with no EV_SYN records between them.
  for (int i = 0; i < 9; ++i) {
    burst += event_record(1, side_key(1), i % 2 == 0 ? 1 : 0);
    expected.push_back(key(i % 2 == 0 ? key_press : key_release, "a"));
  }
  d->write(epic_kbd, burst);
  EXPECT_EQ(recorder->take(9, 10s), expected);
}

TEST_F(With_x, WithBothInterfacesReadyTheSideKeysComeFirst) {
  auto d = start(
      "3 press - delay=500\n"
      "1 - keytap=k\n"
      "13 - keytap=m\n");
  // The delay of 500 ms keeps the daemon busy while both interfaces receive input. Both writes
  // have to fall inside it, or the daemon would just handle them as they come.
  d->write(epic_kbd, key_report(side_key(3), 1));
  std::this_thread::sleep_for(100ms);  // the daemon is in its delay now
  // The top button is written first, yet k is expected before m: the order of arrival across the
  // interfaces does not count.
  d->write(epic_mouse, key_report(275, 1));
  d->write(epic_kbd, key_report(side_key(1), 1));
  EXPECT_EQ(recorder->take(4, 10s), concat({tap("k"), tap("m")}));
}

// The daemon blocks SIGCHLD outside its wait; its commands get the signal
// mask it started with (the harness starts it with none blocked). The shell
// reads its mask with builtins alone: while it starts a program, it blocks
// signals itself.
TEST_F(With_x, StartedCommandsInheritNoDeviceButTheStandardStreams) {
  auto d = start(
      "1 - run=while read -r k v; do [ $k = SigBlk: ] && echo $v > mask.txt; done"
      " < /proc/$$/status; ls -l /proc/$$/fd > fds.txt; echo listed; echo to-stderr >&2\n");
  d->write(epic_kbd, key_report(side_key(1), 1));
  ASSERT_TRUE(d->wait_stdout("listed\n"));
  EXPECT_TRUE(d->wait_stderr("to-stderr\n"));
  const auto read = [&](const char* name) { return file_text(d->workdir() + "/" + name); };
  const std::string fds = read("fds.txt");
  EXPECT_NE(fds.find("/dev/null"), std::string::npos) << fds;  // standard input
  EXPECT_EQ(fds.find("/dev/input"), std::string::npos) << fds;
  EXPECT_EQ(read("mask.txt"), "0000000000000000\n");
}

// --- Ending --------------------------------------------------------------

TEST_F(With_x, FatalFailures) {
  struct Case {
    std::string what;
    std::string keymap;
    std::function<void(Daemon&)> act;
    std::string report;
  };
  // The cut record is 25 bytes, one whole record and a single byte more. The NUL case passes a
  // length because a plain literal would end at the NUL; its 16 bytes run up to and including the
  // b and leave out the newline.
  const Case cases[] = {
      {"an unplugged mouse", "", [](Daemon& d) { d.close_node(epic_kbd); }, "End_of_file"},
      {"a record cut short", "", [](Daemon& d) { d.write(epic_kbd, event_record(0, 0, 0) + "x"); },
       "Failure(\"partial read of input event\")"},
      {"a delay that is no time", "1 - delay=nan\n",
       [](Daemon& d) { d.write(epic_kbd, key_report(side_key(1), 1)); },
       "Unix.Unix_error(Unix.EINVAL, \"sleep\", \"\")"},
      {"a command holding a NUL byte", std::string("1 - run=echo a\0b\n", 16),
       [](Daemon& d) { d.write(epic_kbd, key_report(side_key(1), 1)); },
       "Unix.Unix_error(Unix.EINVAL, \"create_process\", \"echo a\\000b\")"},
  };
  for (const Case& c : cases) {
    auto d = start(c.keymap);
    c.act(*d);
    // Status 2 sets a failure while running apart from one at start-up, which gives 1.
    EXPECT_EQ(d->wait_exit(), 2) << c.what;
    EXPECT_EQ(d->err(), "Fatal error: exception " + c.report + "\n") << c.what;
    // Standard output must end with a complete line. It cannot be empty here, because start has
    // already waited for the announcement.
    EXPECT_EQ(d->out().substr(d->out().size() - 1), "\n") << c.what;
  }
}

// A failing event wait ends the daemon with the report too, rather than
// being tried again and again without a word. Refusing ppoll refuses the
// daemon's event wait alone where the X library waits with poll.
TEST_F(With_x, AFailingEventWaitIsFatal) {
#ifndef SYS_poll
  GTEST_SKIP() << "the C library's poll is ppoll on this architecture: refusing ppoll would "
                  "refuse the X library's waits too";
#else
  Launch launch = on_epic("1 - keytap=a\n");
  refusing({"ppoll=EPERM"}, launch.wrapper);
  if (IsSkipped() || HasFatalFailure()) return;
  auto d = start(launch);
  EXPECT_EQ(d->wait_exit(10s), 2);
  EXPECT_EQ(d->err(), "Fatal error: exception Unix.Unix_error(Unix.EPERM, \"select\", \"\")\n");
#endif
}

// The daemon never closes its X connection, neither after a failed start-up
// nor before the fatal report: it ends with the process. The preloaded shim
// notes every XCloseDisplay in calls.log.
TEST_F(With_x, AFailedStartUpLeavesTheXConnectionOpen) {
  Launch launch = on_epic("no hyphen here\n");
  launch.preload = CALLS_SHIM;
  Daemon d(launch);
  EXPECT_EQ(d.wait_exit(), 1);
  EXPECT_EQ(d.err(), "Could not parse keymap at \"km.txt\":\n[(MissingHyphen 1)]\n");
  EXPECT_EQ(file_text(d.workdir() + "/calls.log"), "loaded\n");
}

// With the X server gone (the session ended) an unplugged mouse is still
// reported as such: closing the dead connection first would end the daemon
// through the X library's own fatal error instead.
TEST_F(With_x, AFailureAfterTheXServerWentAwayIsReportedAsItself) {
  Launch launch = on_epic("1 - keytap=a\n");
  launch.preload = CALLS_SHIM;
  auto d = start(launch);
  recorder.reset();
  xvfb.reset();
  d->close_node(epic_kbd);
  EXPECT_EQ(d->wait_exit(), 2);
  EXPECT_EQ(d->err(), "Fatal error: exception End_of_file\n");
  EXPECT_EQ(file_text(d->workdir() + "/calls.log"),
            "loaded\nEVIOCGRAB 1 " + by_id_path(epic_kbd) + "\n");
}

// --- Reaping -------------------------------------------------------------

size_t count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  // Moves on by one character, so overlapping matches would count as well; "r\n" cannot overlap
  // itself.
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// Waits until the daemon has no child left at all; whether it came in time.
bool no_children_left(pid_t pid, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!children_of(pid).empty())
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    else
      std::this_thread::sleep_for(10ms);
  return true;
}

// 200 background commands: ending at once, often before their registration,
// and ending together in a burst while the daemon is idle in its wait.
TEST_F(With_x, BackgroundCommandsLeaveNoZombie) {
  for (const std::string command : {"echo r", "sleep 0.3; echo r"}) {
    auto d = start("1 - run=" + command + "\n");
    std::string presses;
    // Presses without releases are enough, as each of them starts the command once.
    for (int i = 0; i < 200; ++i) presses += event_record(1, side_key(1), 1);
    d->write(epic_kbd, presses);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (count(d->out(), "r\n") < 200 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    // The output can arrive before a command has exited, so the children are waited for separately
    // below.
    EXPECT_EQ(count(d->out(), "r\n"), 200u) << command;
    EXPECT_TRUE(no_children_left(d->pid()))
        << command << ": " << children_of(d->pid(), true).size() << " zombies";
  }
}

// A command that ends while the daemon is busy outside its waits, here
// loading and printing a large keymap, is collected as soon as the daemon
// waits again, without another event: its SIGCHLD stays pending until the
// wait lets it in. Caught there and then, the wait that follows would not
// know of it.
TEST_F(With_x, ACommandEndingDuringAKeymapSwitchIsCollectedWithoutAnotherEvent) {
  std::string big;
  for (int i = 0; i < 40000; ++i) big += std::to_string(i % 12 + 1) + " - keytap=a\n";
  auto d = start("1 - run=true\n1 - chmap=big.txt\n1 - keytap=b\n", {{"big.txt", big}});
  d->write(epic_kbd, key_report(side_key(1), 1));
  ASSERT_EQ(recorder->take(2, 20s), tap("b"));  // the switch is done
  EXPECT_TRUE(no_children_left(d->pid(), 5s))
      << children_of(d->pid(), true).size() << " zombies";
  EXPECT_EQ(d->err(), "");
}

// The system calls that the kernel may refuse where the daemon runs: on an
// older kernel (ENOSYS), under a container's seccomp filter (EPERM), with a
// full descriptor table (EMFILE); "" refuses none.
//
// pidfd_open stays refused although the daemon no longer calls it: a runwait
// that went back to waiting on a pidfd, or a C library whose posix_spawn or
// waitpid starts using one, must still keep the daemon going on the kernels
// and in the containers that refuse it.
class Refused : public With_x, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    With_x::SetUp();
    if (IsSkipped() || HasFatalFailure() || GetParam().empty()) return;
    refusing({"pidfd_open=" + GetParam(), "timerfd_create=" + GetParam()}, wrapper);
  }
  Launch with_refusals(Launch launch) {
    launch.wrapper = wrapper;
    return launch;
  }
  std::vector<std::string> wrapper;
};

INSTANTIATE_TEST_SUITE_P(, Refused, ::testing::Values("", "ENOSYS", "EPERM", "EMFILE"),
                         [](const auto& info) {
                           return info.param.empty() ? std::string("NoCall") : info.param;
                         });

// Background commands that end while a delay or a runwait holds the daemon
// up are collected at once; the hold-up lasts its own time all the same,
// neither cut short nor started again by the interruption, and the daemon
// goes on with the next event.
TEST_P(Refused, CommandsEndingDuringADelayOrARunwaitAreCollectedAtOnce) {
  struct Case {
    std::string hold;
    std::chrono::milliseconds lasts;
    size_t children_left;  // the waited command, still running
  };
  for (const Case& c : {Case{"delay=3000", 3000ms, 0}, Case{"runwait=sleep 2", 2000ms, 1}}) {
    auto d = start(with_refusals(on_epic("1 - run=sleep 0.5; echo ended\n2 - " + c.hold +
                                         "\n2 - keytap=b\n3 - keytap=c\n")));
    const auto sent = std::chrono::steady_clock::now();
    const std::string run = key_report(side_key(1), 1);
    d->write(epic_kbd, run + run + run + key_report(side_key(2), 1));
    while (count(d->out(), "ended\n") < 3 && std::chrono::steady_clock::now() - sent < 10s)
      std::this_thread::sleep_for(5ms);
    ASSERT_EQ(count(d->out(), "ended\n"), 3u) << c.hold << d->err();
    const auto ended = std::chrono::steady_clock::now();
    while (children_of(d->pid()).size() != c.children_left &&
           std::chrono::steady_clock::now() - ended < 500ms)
      std::this_thread::sleep_for(5ms);
    EXPECT_EQ(children_of(d->pid(), true), std::vector<pid_t>{}) << c.hold << ": zombies";
    EXPECT_EQ(children_of(d->pid()).size(), c.children_left) << c.hold;
    EXPECT_EQ(recorder->take(2, 10s), tap("b")) << c.hold;
    const auto held = std::chrono::steady_clock::now() - sent;
    EXPECT_GE(held, c.lasts) << c.hold;
    EXPECT_LT(held, c.lasts + 400ms) << c.hold;
    d->write(epic_kbd, key_report(side_key(3), 1));
    EXPECT_EQ(recorder->take(2, 10s), tap("c")) << c.hold;
    EXPECT_EQ(d->err(), "") << c.hold;
  }
}

// A stop of the daemon (Ctrl-Z, then fg) during a delay or a runwait counts
// toward it: the next action comes at the hold-up's end, or at once after
// the continue when the end passed during the stop.
TEST_F(With_x, AHoldUpKeepsItsEndAcrossStops) {
  struct Stop {
    std::chrono::milliseconds at, lasts;  // from the hold-up's start
  };
  struct Case {
    std::string hold;
    std::vector<Stop> stops;
    std::chrono::milliseconds next;  // the next action, from the hold-up's start
  };
  const Case cases[] = {
      {"delay=1500", {{100ms, 1000ms}}, 1500ms},
      {"delay=1500", {{200ms, 300ms}, {800ms, 300ms}}, 1500ms},
      {"delay=1500", {{300ms, 2000ms}}, 2300ms},
      {"runwait=sleep 1.5", {{100ms, 1000ms}}, 1500ms},
      {"runwait=sleep 1.5", {{300ms, 2000ms}}, 2300ms},
  };
  for (const Case& c : cases) {
    auto d = start("1 - keytap=a\n1 - " + c.hold + "\n1 - keytap=b\n");
    d->write(epic_kbd, key_report(side_key(1), 1));
    ASSERT_EQ(recorder->take(2, 10s), tap("a")) << c.hold;
    const auto started = std::chrono::steady_clock::now();
    for (const Stop& s : c.stops) {
      std::this_thread::sleep_until(started + s.at);
      ASSERT_EQ(::kill(d->pid(), SIGSTOP), 0);
      std::this_thread::sleep_until(started + s.at + s.lasts);
      ASSERT_EQ(::kill(d->pid(), SIGCONT), 0);
    }
    EXPECT_EQ(recorder->take(2, 10s), tap("b")) << c.hold;
    const auto next = std::chrono::steady_clock::now() - started;
    // The hold-up starts a little before its first key is seen.
    EXPECT_GE(next, c.next - 100ms) << c.hold << ", " << c.stops.size() << " stops";
    EXPECT_LT(next, c.next + 300ms) << c.hold << ", " << c.stops.size() << " stops";
  }
}

TEST_F(With_x, AStoppedAndContinuedCommandIsCollectedAfterItEnds) {
  // $$ is the shell's own pid; printing it tells the test which process to stop.
  auto d = start("1 - run=echo child $$ up; while [ ! -e done ]; do sleep 0.02; done\n");
  d->write(epic_kbd, key_report(side_key(1), 1));
  ASSERT_TRUE(d->wait_stdout(" up\n"));
  // The leading newline finds the printed line and not the command text, and 7 is the length of
  // "\nchild ". stoi stops at the blank after the number.
  const pid_t child = std::stoi(d->out().substr(d->out().rfind("\nchild ") + 7));
  ASSERT_EQ(::kill(child, SIGSTOP), 0);
  while (DaemonHarness::process_state(child) != 'T') std::this_thread::sleep_for(5ms);
  ASSERT_EQ(::kill(child, SIGCONT), 0);
  while (DaemonHarness::process_state(child) == 'T') std::this_thread::sleep_for(5ms);
  // Stopping and continuing must not make the daemon take the command for ended: it is still
  // there, and it is the only child.
  EXPECT_EQ(children_of(d->pid()), std::vector<pid_t>{child});
  std::ofstream(d->workdir() + "/done");
  EXPECT_TRUE(no_children_left(d->pid()));
}

}  // namespace
