// Preloaded into the daemon by the tests: notes in calls.log, in the working
// directory, that it was loaded, every call of XCloseDisplay, and every
// EVIOCGRAB with its argument and the path of the descriptor it names; then
// lets the call through. A grab of a FIFO fails, so only this log shows
// which node the daemon asked for.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/input.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <X11/Xlib.h>

static void note(const char* line) {
  const int fd = open("calls.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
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

int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (request == EVIOCGRAB) {
    char link[64], path[PATH_MAX], line[PATH_MAX + 64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    path[n < 0 ? 0 : n] = '\0';
    // The grab takes an int, passed in the variadic slot.
    snprintf(line, sizeof line, "EVIOCGRAB %d %s\n", (int)(intptr_t)arg, path);
    note(line);
  }
  int (*real)(int, unsigned long, ...) =
      (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
  return real(fd, request, arg);
}
