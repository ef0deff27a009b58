// Preloaded into the daemon by the tests: notes in xclose.log, in the working
// directory, that it was loaded and every call of XCloseDisplay, then lets
// the call through.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <X11/Xlib.h>

static void note(const char* line) {
  const int fd = open("xclose.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!write(fd, line, strlen(line));
  close(fd);
}

__attribute__((constructor)) static void loaded(void) { note("loaded\n"); }

int XCloseDisplay(Display* display) {
  note("XCloseDisplay\n");
  int (*real)(Display*) = (int (*)(Display*))dlsym(RTLD_NEXT, "XCloseDisplay");
  return real(display);
}
