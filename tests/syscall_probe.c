// Makes each named system call once, as a raw call that changes nothing,
// and prints how it went:
//
//   syscall_probe CALL[=ANYTHING]...
//
// One line CALL=RESULT for each, RESULT the name of the error it failed with
// or "ok". A name that stands for several calls (ppoll and, on 32-bit
// architectures, ppoll_time64) shows each different result once, joined by
// commas. It takes refuse_syscalls' own arguments: run under refuse_syscalls
// with them, it prints them back, one a line, exactly when every call was
// refused as asked.
#define _GNU_SOURCE
#include <stdio.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include "refusable_calls.h"

// The call with arguments under which it does no harm: the descriptors it
// makes are closed again, and the waits end at once.
static long make_call(long number) {
  // Zero seconds and nanoseconds in both the 32-bit and the 64-bit layout.
  static const long long no_time[2] = {0, 0};
  long r = -1;
  errno = ENOSYS;
#ifdef SYS_pidfd_open
  if (number == SYS_pidfd_open && (r = syscall(number, getpid(), 0)) >= 0) close((int)r);
#endif
#ifdef SYS_timerfd_create
  if (number == SYS_timerfd_create && (r = syscall(number, CLOCK_MONOTONIC, TFD_CLOEXEC)) >= 0)
    close((int)r);
#endif
#ifdef SYS_unshare
  if (number == SYS_unshare) r = syscall(number, 0);
#endif
#ifdef SYS_ppoll
  if (number == SYS_ppoll) r = syscall(number, NULL, 0, no_time, NULL, 0);
#endif
#ifdef SYS_ppoll_time64
  if (number == SYS_ppoll_time64) r = syscall(number, NULL, 0, no_time, NULL, 0);
#endif
  (void)no_time;
  return r;
}

// The error's name into the buffer.
static void name_error(int code, char* out, size_t size) {
  for (const struct refusable* e = refusable_errors; e->name; ++e)
    if (e->number == code) {
      snprintf(out, size, "%s", e->name);
      return;
    }
  snprintf(out, size, "errno %d", code);
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* eq = strchr(argv[i], '=');
    const size_t len = eq ? (size_t)(eq - argv[i]) : strlen(argv[i]);
    const struct refusable* call = refusable_find(refusable_calls, argv[i], len);
    printf("%.*s=", (int)len, argv[i]);
    if (!call) {
      printf("unknown\n");
      continue;
    }
    char shown[4][32];
    size_t n = 0;
    for (const struct refusable* c = call; c->name && strcmp(c->name, call->name) == 0 && n < 4;
         ++c) {
      char* result = shown[n];
      if (c->number < 0)
        snprintf(result, sizeof shown[n], "no such call");
      else if (make_call(c->number) < 0)
        name_error(errno, result, sizeof shown[n]);
      else
        snprintf(result, sizeof shown[n], "ok");
      size_t j = 0;
      while (j < n && strcmp(shown[j], result) != 0) ++j;
      if (j == n) printf("%s%s", n++ ? "," : "", result);
    }
    printf("\n");
  }
  return 0;
}
