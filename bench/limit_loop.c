/* The physical limit of a side-key daemon: read evdev records from a node
 * and send each key record to the X server as it is, with nothing between.
 * No keymap, no parsing, no signal handling. The X keycode is the evdev code
 * plus 8, the server's own evdev mapping, so code 2 comes out as the key "1".
 *
 *   limit_loop NODE
 *
 * Prints "ready" once the display is open and the node is read, and runs
 * until the node reports end of file or an error. */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { record_size = 24, records_per_read = 8 };

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s NODE\n", argv[0]);
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    perror(argv[1]);
    return 1;
  }
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "Could not open display\n");
    return 1;
  }
  printf("ready\n");
  fflush(stdout);

  unsigned char buf[record_size * records_per_read];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return n == 0 ? 0 : 1;
    for (ssize_t at = 0; at + record_size <= n; at += record_size) {
      uint16_t type, code;
      int32_t value;
      memcpy(&type, buf + at + 16, 2);
      memcpy(&code, buf + at + 18, 2);
      memcpy(&value, buf + at + 20, 4);
      if (type != 1) continue;
      XTestFakeKeyEvent(dpy, code + 8u, value != 0, CurrentTime);
      XFlush(dpy);
    }
  }
}
