#include "ioctl.h"

#include <linux/input.h>
#include <sys/ioctl.h>

namespace Ioctl {

int eviocgrab(int fd) { return ::ioctl(fd, EVIOCGRAB, 1); }

}  // namespace Ioctl
