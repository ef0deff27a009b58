// The evdev grab.
#pragma once

namespace Ioctl {

/// Asks for exclusive hold of an evdev device: 0 when granted, -1 when refused.
/// Never throws.
int eviocgrab(int fd);

}  // namespace Ioctl
