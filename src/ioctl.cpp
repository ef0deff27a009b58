#include "ioctl.h"

#include <linux/input.h>

#include "unix.h"

namespace Ioctl {

// A nonzero argument asks for the grab; a refusal is only the -1 result.
int eviocgrab(int fd) { return Unix::ioctl(fd, EVIOCGRAB, 1); }

}  // namespace Ioctl
