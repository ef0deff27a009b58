/*
 * Loads keymap text and compares the result, largely through its printed dump, character for
 * character. Text goes in either as a real file through KeyMap::load or as a generator of lines
 * through KeyMap::load_from_gen, and two tests require the same outcome from both. Faulty text
 * comes back as a list of parse errors, while a file that cannot be read throws Sys_error. File
 * names are relative, so a Scratch_dir has to live from the writing of a file until it is loaded.
 * The last suite replays recorded runs from a data directory.
 */
#include "keyMap.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "text.h"
#include "unix.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, not as an error. Binary mode keeps the
// bytes as they are.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, std::string_view bytes) {
  // The stream is a temporary, so the file is flushed and closed when this statement ends and can
  // be loaded right after it.
  std::ofstream(p, std::ios::binary) << bytes;
}

// A fresh directory that is the working directory while the object lives.
class Scratch_dir {
 public:
  // mkdtemp fills in the Xs inside tmpl, which is why it needs a writable buffer. The working
  // directory belongs to the whole process, so objects of this class may nest but not otherwise
  // overlap.
  Scratch_dir() {
    std::string tmpl = (fs::temp_directory_path() / "keymap_test.XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
    previous_ = fs::current_path();
    fs::current_path(path_);
  }
  // Steps out of the directory before deleting it, so that the process is not left in a removed
  // one.
  ~Scratch_dir() {
    fs::current_path(previous_);
    fs::remove_all(path_);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_, previous_;
};

// The message a caller forms for a parse failure: the heading, then the
// list from column 0 of the next line, as one rendering.
std::string parse_failure_message(const std::string& name, const Parser::error_list& errors) {
  std::string out;
  Pretty::Formatter f([&out](std::string_view s) { out += s; });
  f.text("Could not parse keymap at \"" + name + "\":");
  f.force_newline();
  Parser::pp_error_list(f, errors);
  // The formatter may hold text back until it is flushed, so out is complete only after this.
  f.flush();
  return out;
}

// What loading prints: the dump for standard output, or the message that
// goes to standard error.
struct Messages {
  std::string out;
  std::string err;
};

// Fills one of the two members and leaves the other empty. The dump ends with a line feed; the
// error texts do not, and the caller adds it.
Messages load_messages(const std::string& name) {
  try {
    const KeyMap::load_result r = KeyMap::load(name);
    if (r) return {"Loaded keymap from " + Text::quoted(name) + ":\n" + KeyMap::show(*r) + "\n", ""};
    return {"", parse_failure_message(name, r.error())};
  } catch (const Sys_error& e) {
    return {"", "Could not load config file: " + e.text};
  }
}

// Marks a failed parse with the word errors, so one string comparison covers both outcomes. A
// Sys_error is not caught and fails the test.
std::string load_and_show(const std::string& contents) {
  Scratch_dir dir;
  write_file("km.txt", contents);
  const KeyMap::load_result r = KeyMap::load("km.txt");
  return r ? KeyMap::show(*r) : "errors " + Parser::show_error_list(r.error());
}

KeyMap::load_result load_lines(std::vector<std::string> lines) {
  size_t next = 0;
  // The generator refers to locals of this function, so the loader may call it only while loading.
  return KeyMap::load_from_gen([&]() -> std::optional<std::string> {
    if (next == lines.size()) return std::nullopt;
    return lines[next++];
  });
}

const char* const example =
    "1 PRESS - key = a\n"
    "2 PRESS RELEASE - toggle = b\n"
    "13 PRESS - click = 1\n"
    "13 PRESS - delay = 150\n"
    "2 PRESS - toggle = c\n";

const char* const example_dump =
    "{\n"
    "  (RELEASE, 2): [(Toggle (1, [(\"b\", 98)]))],\n"
    "  (PRESS, 1): [(Key [(\"a\", 97)])],\n"
    "  (PRESS, 2): [(Toggle (1, [(\"b\", 98)])); (Toggle (0, [(\"c\", 99)]))],\n"
    "  (PRESS, 13): [(Click 1); (Delay 0.15)]\n"
    "}";

TEST(KeyMapLoad, ExampleDump) {
  EXPECT_EQ(load_and_show(example), example_dump);
  const auto from_lines = load_lines({"1 PRESS - key = a", "2 PRESS RELEASE - toggle = b",
                                      "13 PRESS - click = 1", "13 PRESS - delay = 150",
                                      "2 PRESS - toggle = c"});
  ASSERT_TRUE(from_lines);
  EXPECT_EQ(KeyMap::show(*from_lines), example_dump);
}

TEST(KeyMapLoad, LineEndsAndEmptyFiles) {
  std::string crlf;
  // Turns each line feed into a CR LF pair; the dump must not change, so the CR before a line feed
  // is dropped.
  for (const char* c = example; *c; ++c) crlf += *c == '\n' ? std::string("\r\n") : std::string(1, *c);
  EXPECT_EQ(load_and_show(crlf), example_dump);
  // Cuts the final line feed: the last line counts without one.
  const std::string unterminated(example, std::strlen(example) - 1);
  EXPECT_EQ(load_and_show(unterminated), example_dump);
  EXPECT_EQ(load_and_show(""), "{}");
  EXPECT_EQ(load_and_show("\n\n   \n# 1 - key=a\n\t#\n"), "{}");
  // Only line feeds end lines: a carriage return alone, a vertical tab or a
  // NUL stays inside its line.
  EXPECT_EQ(load_and_show("1 - click=1\r2 - click=2\n"),
            R"(errors [(BadNumber (1, "1\r2 - click=2"))])");
  // The explicit length 13 carries the NUL past the end of a C string. Escapes print in decimal,
  // so the vertical tab, byte 11, shows as \011.
  EXPECT_EQ(load_and_show(std::string("1 - run=a\0b\v\n", 13)),
            "{\n  (PRESS, 1): [(Run \"a\\000b\\011\")]\n}");
}

TEST(KeyMapLoad, ErrorsOfAllFaultyLinesInLineOrder) {
  const char* const file =
      "# header\n"
      "1 FOO - click=x\n"
      "\n"
      "2 - key=a\n"
      "x - y\n"
      "3 - keytap=zz\n";
  EXPECT_EQ(load_and_show(file),
            "errors [(BadKeypressType (2, \"FOO\")); (BadNumber (2, \"x\")); (BadNumber (5, \"x\"));\n"
            "  (MissingEquals 5); (BadKeyName (6, \"zz\"))]");
  EXPECT_EQ(load_and_show("1 key=a\n2 - key=a\n3 - key=b\n"), "errors [(MissingHyphen 1)]");
}

TEST(KeyMapLoad, SameKeyKeepsFileOrder) {
  // A trigger named twice on a line binds the action twice, hence the two clicks.
  EXPECT_EQ(load_and_show("4 - run=first\n5 - run=other\n4 - run=second\n4 PRESS PRESS - click=2\n"),
            "{\n"
            "  (PRESS, 4): [(Run \"first\"); (Run \"second\"); (Click 2); (Click 2)],\n"
            "  (PRESS, 5): [(Run \"other\")]\n"
            "}");
}

TEST(KeyMapLoad, TogglesNumberedFromTheLastToggleLineUp) {
  // Numbers go to toggle lines, not to bindings: d is 0, c is 1 on both of its triggers, and a is
  // 2. The key line does not count.
  const char* const file =
      "1 - toggle=a\n"
      "2 - key=b\n"
      "3 PRESS RELEASE - toggle=c\n"
      "4 - toggle=d\n";
  Scratch_dir dir;
  write_file("km.txt", file);
  // The second load must give the same numbers, so counting starts afresh each time.
  for (int load = 0; load < 2; ++load) {
    const auto r = KeyMap::load("km.txt");
    ASSERT_TRUE(r);
    using enum Input::keypress;
    const std::pair<KeyMap::key, int64_t> numbers[] = {
        {{PRESS, 1}, 2}, {{PRESS, 3}, 1}, {{RELEASE, 3}, 1}, {{PRESS, 4}, 0}};
    for (const auto& [k, number] : numbers) {
      const auto& actions = KeyMap::find(k, *r);
      ASSERT_EQ(actions.size(), 1u);
      EXPECT_EQ(std::get<Operator::Toggle>(*actions[0]).number, number);
    }
  }
  EXPECT_EQ(load_and_show("7 - toggle=a\n"), "{\n  (PRESS, 7): [(Toggle (0, [(\"a\", 97)]))]\n}");
}

TEST(KeyMapFind, BoundAndUnboundKeys) {
  using enum Input::keypress;
  // The click line names no trigger and goes to press and release alike. With the run line added,
  // release holds two actions and press one.
  const auto r = load_lines({"2 - click=3", "2 RELEASE - run=x"});
  ASSERT_TRUE(r);
  EXPECT_EQ(KeyMap::find({PRESS, 2}, *r).size(), 1u);
  EXPECT_EQ(KeyMap::find({RELEASE, 2}, *r).size(), 2u);
  EXPECT_TRUE(KeyMap::find({PRESS, 3}, *r).empty());
  EXPECT_TRUE(KeyMap::find({PRESS, 2}, KeyMap::t()).empty());
  // A copy shares the table.
  const KeyMap::t copy = *r;
  EXPECT_EQ(&copy.entries(), &r->entries());
}

// Keys sort by kind and then numerically, 2 before 13, whatever the insertion order. In the loaded
// text, 0O44 is octal for 36 and U41 is hexadecimal for keysym 65. Without named triggers, delay
// goes to release and press, and key to repeat as well. Blanks around a name stay in its printed
// form, except those right after the equals sign.
TEST(KeyMapPrint, KeyOrderAndLongEntries) {
  using enum Input::keypress;
  KeyMap::t::table table;
  const auto click = [](int64_t button) {
    return std::make_shared<const Operator::t>(Operator::Click{button});
  };
  table[{PRESS, 13}] = {click(1)};
  table[{RELEASE, 2}] = {click(2)};
  table[{PRESS, 2}] = {click(3)};
  table[{REPEAT, -1}] = {click(4)};
  EXPECT_EQ(KeyMap::show(KeyMap::t(table)),
            "{\n"
            "  (RELEASE, 2): [(Click 2)],\n"
            "  (PRESS, 2): [(Click 3)],\n"
            "  (PRESS, 13): [(Click 1)],\n"
            "  (REPEAT, -1): [(Click 4)]\n"
            "}");
  // Lines 2 and 3 of a reference run: the entries break inside their boxes.
  EXPECT_EQ(load_and_show("0O44 -  delay= 109\n"
                          "0O44 - key=  U41  +super+ \tmeta  +A+alt+Q+c+Tab+shift\n"),
            "{\n"
            "  (RELEASE, 36):\n"
            "  [(Delay 0.109);\n"
            "    (Key\n"
            "       [(\"U41  \", 65); (\"super\", 65515); (\" \\tmeta  \", 65511); (\"A\", 65);\n"
            "         (\"alt\", 65513); (\"Q\", 81); (\"c\", 99); (\"Tab\", 65289);\n"
            "         (\"shift\", 65505)])\n"
            "    ],\n"
            "  (PRESS, 36):\n"
            "  [(Delay 0.109);\n"
            "    (Key\n"
            "       [(\"U41  \", 65); (\"super\", 65515); (\" \\tmeta  \", 65511); (\"A\", 65);\n"
            "         (\"alt\", 65513); (\"Q\", 81); (\"c\", 99); (\"Tab\", 65289);\n"
            "         (\"shift\", 65505)])\n"
            "    ],\n"
            "  (REPEAT, 36):\n"
            "  [(Key\n"
            "      [(\"U41  \", 65); (\"super\", 65515); (\" \\tmeta  \", 65511); (\"A\", 65);\n"
            "        (\"alt\", 65513); (\"Q\", 81); (\"c\", 99); (\"Tab\", 65289);\n"
            "        (\"shift\", 65505)])\n"
            "    ]\n"
            "}");
}

TEST(KeyMapLoad, SystemErrors) {
  Scratch_dir dir;
  fs::create_directory("adir");
  const auto text_of = [](const std::string& name) {
    try {
      (void)KeyMap::load(name);
    } catch (const Sys_error& e) {
      return e.text;
    }
    return std::string("no failure");
  };
  EXPECT_EQ(text_of("missing.txt"), "missing.txt: No such file or directory");
  EXPECT_EQ(text_of("nodir/x.txt"), "nodir/x.txt: No such file or directory");
  // A directory can be opened for reading and fails only at the first read, so this message
  // carries no file name.
  EXPECT_EQ(text_of("adir"), "Is a directory");
  // The NUL would cut the name short and open "adir".
  const std::string with_nul("adir\0x", 6);
  EXPECT_EQ(text_of(with_nul), with_nul + ": No such file or directory");
}

TEST(KeyMapLoad, FileReadAcrossBlocksAsItsLines) {
  std::vector<std::string> lines;
  std::string file;
  for (int i = 0; i < 30000; ++i) {
    // The command length runs from 0 to 96, so line ends fall at shifting places within a read
    // block. The six lines of 200000 characters each are meant to span several blocks.
    lines.push_back(std::to_string(i % 20) + " - run=" + std::string(i % 97, 'r'));
    if (i % 5000 == 0) lines.push_back("1 - run=" + std::string(200000, 'x'));
  }
  for (const auto& l : lines) file += l + "\n";
  const auto from_file = load_and_show(file);
  const auto from_lines = load_lines(lines);
  ASSERT_TRUE(from_lines);
  // Compares with == because EXPECT_EQ would print both dumps, megabytes long, on a mismatch.
  EXPECT_TRUE(from_file == KeyMap::show(*from_lines));
}

// A read that a signal interrupts is resumed: a handler installed without
// SA_RESTART interrupts the loader while it waits on a pipe.
void ignore_signal(int) {}

TEST(KeyMapLoad, ReadsResumeAfterInterruption) {
  Scratch_dir dir;
  ASSERT_EQ(mkfifo("km.fifo", 0600), 0);
  struct sigaction sa {};
  sa.sa_handler = ignore_signal;
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  // The load runs in this thread, so the signals have to be aimed at it and not at the writer.
  const pthread_t loader = pthread_self();
  // Opening a FIFO blocks until the other end is opened too, so writing needs its own thread. The
  // flushed first line leaves the loader waiting for more while five signals arrive, 20 ms apart.
  std::thread writer([loader] {
    std::ofstream out("km.fifo", std::ios::binary);
    out << "1 - click=1\n" << std::flush;
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      pthread_kill(loader, SIGUSR1);
    }
    out << "2 - click=2" << std::flush;
  });
  // A loader that gave up must not take the writer down with SIGPIPE.
  const auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  // The outer optional tells whether load returned, the inner result whether the text parsed; the
  // final assertion needs both.
  std::optional<KeyMap::load_result> r;
  std::string failure;
  try {
    r = KeyMap::load("km.fifo");
  } catch (const Sys_error& e) {
    failure = e.text;
  }
  // The join comes before the handlers are restored, because the writer may still send SIGUSR1,
  // whose default action ends the process. Catching Sys_error above makes sure the join is
  // reached; destroying a joinable thread would terminate the program.
  writer.join();
  std::signal(SIGPIPE, old_pipe);
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(failure, "");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(KeyMap::find({Input::keypress::PRESS, 2}, **r).size(), 1u);
}

// The reference runs: each case names a file, what to create under that
// name, and the streams the program printed for it.

const fs::path cases_dir = fs::path(TRELVO_TEST_DATA) / "keymap-cases";

std::vector<std::string> case_names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(cases_dir))
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order; sorting keeps the order of the tests stable.
  std::sort(names.begin(), names.end());
  return names;
}

class ReferenceRun : public testing::TestWithParam<std::string> {};

TEST_P(ReferenceRun, PrintsTheRecordedStreams) {
  const fs::path c = cases_dir / GetParam();
  const std::string name = read_file(c / "name");
  const std::string kind = read_file(c / "kind");
  Scratch_dir dir;
  // The kind file ends with a line feed, while the name is used byte for byte. For any other kind
  // nothing is created, so the load meets a missing file.
  if (kind == "file\n") {
    if (fs::path(name).has_parent_path()) fs::create_directories(fs::path(name).parent_path());
    write_file(name, read_file(c / "keymap"));
  } else if (kind == "dir\n") {
    fs::create_directories(name);
  }
  const Messages m = load_messages(name);
  // The recorded error stream has fixed lines before and after the keymap message; they are added
  // here because only the loading is run.
  const std::string err =
      "Could not open display\n" + (m.err.empty() ? "" : m.err + "\n") +
      "No naga devices found or you don't have permission to access them.\n";
  EXPECT_EQ(m.out, read_file(c / "stdout"));
  EXPECT_EQ(err, read_file(c / "stderr"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReferenceRun, testing::ValuesIn(case_names()),
                         [](const auto& info) {
                           // Test names may not contain hyphens. Two cases that differ only in a
                           // hyphen and an underscore would get the same name.
                           std::string n = info.param;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

}  // namespace
