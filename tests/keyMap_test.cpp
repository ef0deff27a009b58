#include "keyMap.h"

#include <algorithm>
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

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A fresh directory that is the working directory while the object lives.
class Scratch_dir {
 public:
  Scratch_dir() {
    std::string tmpl = (fs::temp_directory_path() / "keymap_test.XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
    previous_ = fs::current_path();
    fs::current_path(path_);
  }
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
  f.flush();
  return out;
}

// What loading prints: the dump for standard output, or the message that
// goes to standard error.
struct Messages {
  std::string out;
  std::string err;
};

Messages load_messages(const std::string& name) {
  try {
    const KeyMap::load_result r = KeyMap::load(name);
    if (r) return {"Loaded keymap from " + Text::quoted(name) + ":\n" + KeyMap::show(*r) + "\n", ""};
    return {"", parse_failure_message(name, r.error())};
  } catch (const Sys_error& e) {
    return {"", "Could not load config file: " + e.text};
  }
}

[[maybe_unused]] std::string load_and_show(const std::string& contents) {
  Scratch_dir dir;
  write_file("km.txt", contents);
  const KeyMap::load_result r = KeyMap::load("km.txt");
  return r ? KeyMap::show(*r) : "errors " + Parser::show_error_list(r.error());
}

[[maybe_unused]] KeyMap::load_result load_lines(std::vector<std::string> lines) {
  size_t next = 0;
  return KeyMap::load_from_gen([&]() -> std::optional<std::string> {
    if (next == lines.size()) return std::nullopt;
    return lines[next++];
  });
}

// The reference runs: each case names a file, what to create under that
// name, and the streams the program printed for it.

const fs::path cases_dir = fs::path(TRELVO_TEST_DATA) / "keymap-cases";

std::vector<std::string> case_names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(cases_dir))
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ReferenceRun : public testing::TestWithParam<std::string> {};

TEST_P(ReferenceRun, PrintsTheRecordedStreams) {
  const fs::path c = cases_dir / GetParam();
  const std::string name = read_file(c / "name");
  const std::string kind = read_file(c / "kind");
  Scratch_dir dir;
  if (kind == "file\n") {
    if (fs::path(name).has_parent_path()) fs::create_directories(fs::path(name).parent_path());
    write_file(name, read_file(c / "keymap"));
  } else if (kind == "dir\n") {
    fs::create_directories(name);
  }
  const Messages m = load_messages(name);
  const std::string err =
      "Could not open display\n" + (m.err.empty() ? "" : m.err + "\n") +
      "No naga devices found or you don't have permission to access them.\n";
  EXPECT_EQ(m.out, read_file(c / "stdout"));
  EXPECT_EQ(err, read_file(c / "stderr"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReferenceRun, testing::ValuesIn(case_names()),
                         [](const auto& info) {
                           std::string n = info.param;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

}  // namespace
