// Runs a program with some system calls refused, as an older kernel or a
// container's seccomp filter refuses them:
//
//   refuse_syscalls CALL=ERRNO... -- PROGRAM [ARGS...]
//
// CALL is one of the names in refusable_calls, ERRNO one of those in
// refusable_errors. Each refused call fails with that error number in
// PROGRAM and in everything it starts; every other call goes through.
//
// Where it cannot do that (no filter for this architecture, or a CALL that
// this architecture lacks) it runs nothing, says why on one line and exits
// with status REFUSE_UNSUPPORTED, so that the tests can skip.
#define _GNU_SOURCE
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "refusable_calls.h"

#define COUNT(a) (sizeof(a) / sizeof((a)[0]))
#define MAX_REFUSED 8

#ifndef REFUSE_ARCH

int main(void) {
  struct utsname u;
  fprintf(stderr, "refuse_syscalls: no seccomp filter for this architecture (%s)\n",
          uname(&u) == 0 ? u.machine : "unknown");
  return REFUSE_UNSUPPORTED;
}

#else

int main(int argc, char** argv) {
  // Per refused call: compare the number, on a match return the error.
  struct sock_filter filter[4 + 2 * MAX_REFUSED + 1] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, REFUSE_ARCH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
  };
  unsigned short len = 4;
  int i = 1;
  for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
    const char* eq = strchr(argv[i], '=');
    const struct refusable* call =
        eq ? refusable_find(refusable_calls, argv[i], (size_t)(eq - argv[i])) : NULL;
    const struct refusable* error =
        eq ? refusable_find(refusable_errors, eq + 1, strlen(eq + 1)) : NULL;
    if (!call || !error) {
      fprintf(stderr, "refuse_syscalls: cannot refuse '%s'\n", argv[i]);
      return 2;
    }
    if (call->number < 0) {
      fprintf(stderr, "refuse_syscalls: this architecture has no %s\n", call->name);
      return REFUSE_UNSUPPORTED;
    }
    for (const struct refusable* c = call; c->name && strcmp(c->name, call->name) == 0; ++c) {
      if ((size_t)len + 2 >= COUNT(filter)) {
        fprintf(stderr, "refuse_syscalls: cannot refuse '%s': too many calls\n", argv[i]);
        return 2;
      }
      filter[len++] =
          (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)c->number, 0, 1);
      filter[len++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K,
                                                   SECCOMP_RET_ERRNO | (unsigned)error->number);
    }
  }
  if (i + 1 >= argc) {
    fprintf(stderr, "usage: refuse_syscalls CALL=ERRNO... -- PROGRAM [ARGS...]\n");
    return 2;
  }
  filter[len++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  const struct sock_fprog program = {.len = len, .filter = filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) < 0 ||
      syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) < 0) {
    perror("refuse_syscalls: seccomp");
    return 2;
  }
  execvp(argv[i + 1], argv + i + 1);
  perror(argv[i + 1]);
  return 127;
}

#endif
