#include "trelvo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "processReaper.h"
#include "unix.h"

namespace {

TEST(ButtonNumber, SideKeysFromOneTopButtonsFromThirteen) {
  // In these cases codes below 275 give code - 1 and codes from 275 give code - 262: 274 gives
  // 273, but 275 gives 13. Different codes can therefore share a number, as 14 and 275 do, and
  // nothing is clamped, so 0 gives -1.
  const std::pair<int64_t, int64_t> cases[] = {
      {2, 1},     {13, 12},  {14, 13},  {271, 270}, {272, 271}, {273, 272},
      {274, 273}, {275, 13}, {279, 17}, {1, 0},     {0, -1},    {65535, 65273},
  };
  for (const auto& [code, button] : cases)
    EXPECT_EQ(RizoDuduvo::button_number(code), button) << code;
}

TEST(Devices, TenModelsEachWithItsSideKeysFirst) {
  ASSERT_EQ(RizoDuduvo::devices.size(), 10u);
  const std::string prefix = "/dev/input/by-id/usb-Razer_Razer_Naga";
  for (const auto& group : RizoDuduvo::devices) {
    // The check must end the test when it fails, because group[0] is read next.
    ASSERT_FALSE(group.empty());
    EXPECT_FALSE(group[0].top_buttons);
    EXPECT_TRUE(group[0].path.ends_with("-event-kbd")) << group[0].path;
    for (size_t i = 1; i < group.size(); ++i) {
      EXPECT_TRUE(group[i].top_buttons);
      EXPECT_TRUE(group[i].path.ends_with("-event-mouse")) << group[i].path;
    }
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the path begins with the prefix.
    for (const auto& e : group) EXPECT_EQ(e.path.rfind(prefix, 0), 0u) << e.path;
  }
  EXPECT_EQ(RizoDuduvo::devices[6].size(), 1u);  // the Naga Chroma: side keys only
}

// The count includes the descriptor that the directory iterator itself holds, so it is useful only
// for comparison with another call.
size_t open_descriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

// Gives each test its own directory with two empty files, kbd and mouse, and removes it
// afterwards. A test names a missing device by asking for a path that was not created.
class OpenIfExists : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/trelvo-devices-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    dir_ = tmpl;
    std::ofstream(dir_ + "/kbd");
    std::ofstream(dir_ + "/mouse");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  std::string dir_;
};

// The side keys are opened first and listed last.
TEST_F(OpenIfExists, OpensTheWholeGroupAndListsItInReverse) {
  const auto opened = RizoDuduvo::open_if_exists({{path("kbd"), false}, {path("mouse"), true}});
  ASSERT_TRUE(opened.has_value());
  ASSERT_EQ(opened->size(), 2u);
  const auto& top = (*opened)[0];
  const auto& side = (*opened)[1];
  EXPECT_EQ(top.path, path("mouse"));
  EXPECT_TRUE(top.top_buttons);
  EXPECT_EQ(side.path, path("kbd"));
  EXPECT_FALSE(side.top_buttons);
  // The kernel hands out the lowest free number, so the smaller descriptor was opened first.
  EXPECT_LT(side.fd, top.fd);
  for (const auto& o : *opened) {
    EXPECT_EQ(::fcntl(o.fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << o.path;
    ::close(o.fd);
  }
}

TEST_F(OpenIfExists, AMissingInterfaceGivesNothingAndLeavesNothingOpen) {
  const size_t before = open_descriptors();
  // The missing path comes last in one group and first in the other. In the first group kbd can
  // already be open when gone fails, and unless it is closed again the count rises by one.
  for (const RizoDuduvo::device_group& group :
       {RizoDuduvo::device_group{{path("kbd"), false}, {path("gone"), true}},
        RizoDuduvo::device_group{{path("gone"), false}, {path("mouse"), true}}}) {
    EXPECT_FALSE(RizoDuduvo::open_if_exists(group).has_value()) << group[0].path;
    EXPECT_EQ(open_descriptors(), before) << group[0].path;
  }
}

// The event wait lists the readable descriptors in the reverse of the given
// order, and has no limit on descriptor numbers (select's is 1024).
TEST(EventWait, ReadyDescriptorsInReverseOrderWhateverTheirNumber) {
  rlimit limit;
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < 2100 && limit.rlim_max >= 2100) {
    limit.rlim_cur = 2100;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  int p[2], q[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::pipe(q), 0);
  ASSERT_EQ(::dup2(p[0], 2000), 2000) << "no descriptor 2000 under this limit";
  ASSERT_EQ(::write(p[1], "x", 1), 1);
  ASSERT_EQ(::write(q[1], "x", 1), 1);
  const sigset_t& mask = ProcessReaper::wait_mask();
  EXPECT_EQ(Unix::wait_readable({q[0], 2000}, mask), (std::vector<int>{2000, q[0]}));
  EXPECT_EQ(Unix::wait_readable({2000, q[0]}, mask), (std::vector<int>{q[0], 2000}));
  char byte;
  ASSERT_EQ(::read(2000, &byte, 1), 1);
  ::close(p[1]);  // the end of file counts as readable too
  EXPECT_EQ(Unix::wait_readable({2000}, mask), std::vector<int>{2000});
  for (int fd : {p[0], q[0], q[1], 2000}) ::close(fd);
  try {
    Unix::wait_readable({2000}, mask);
    ADD_FAILURE() << "a closed descriptor was waited on";
  } catch (const Unix::Unix_error& e) {
    EXPECT_EQ(Unix::show_failure(e), "Unix.Unix_error(Unix.EBADF, \"select\", \"\")");
  }
}

TEST(ProcessArgs, OptionsAndTheKeymapFileInAnyOrder) {
  // The first element is the program name and is not taken for the keymap file. A second -k
  // changes nothing.
  const std::pair<std::vector<std::string>, Trelvo::options> cases[] = {
      {{"trelvo"}, {false, std::nullopt}},
      {{"trelvo", "-k"}, {true, std::nullopt}},
      {{"trelvo", "my.txt", "-k", "-k"}, {true, "my.txt"}},
      {{"trelvo", ""}, {false, ""}},
  };
  for (const auto& [argv, expected] : cases) {
    const Trelvo::options o = Trelvo::process_args(argv);
    EXPECT_EQ(o.side_keys_only, expected.side_keys_only) << argv.size();
    EXPECT_EQ(o.keymap_file, expected.keymap_file) << argv.size();
  }
}

}  // namespace
