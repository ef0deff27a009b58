#include "ioctl.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Descriptors that are no evdev device: the grab is refused by its result
// alone.
TEST(Ioctl, GrabOfANonDeviceIsRefusedWithoutThrowing) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  for (int fd : {fds[0], fds[1], ::fileno(file), -1}) {
    int result = 0;
    EXPECT_NO_THROW(result = Ioctl::eviocgrab(fd));
    EXPECT_EQ(result, -1) << fd;
  }
  std::fclose(file);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
