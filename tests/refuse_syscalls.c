// Runs a program with some system calls refused, as an older kernel or a
// container's seccomp filter refuses them:
//
//   refuse_syscalls CALL=ERRNO... -- PROGRAM [ARGS...]
//
// CALL is one of the names in `calls`, ERRNO one of those in `errors`. Each
// refused call fails with that error number in PROGRAM and in everything it
// starts; every other call goes through.
#define _GNU_SOURCE
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#define NATIVE_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define NATIVE_ARCH AUDIT_ARCH_AARCH64
#else
#error "refuse_syscalls: unknown architecture"
#endif

struct named {
  const char* name;
  int number;
};

static const struct named calls[] = {
    {"pidfd_open", SYS_pidfd_open},
    {"timerfd_create", SYS_timerfd_create},
    {"unshare", SYS_unshare},
};

static const struct named errors[] = {
    {"ENOSYS", ENOSYS}, {"EPERM", EPERM}, {"EMFILE", EMFILE}, {"EACCES", EACCES}};

static int lookup(const struct named* table, size_t n, const char* name, size_t len) {
  for (size_t i = 0; i < n; ++i)
    if (strlen(table[i].name) == len && strncmp(table[i].name, name, len) == 0)
      return table[i].number;
  return -1;
}

#define COUNT(a) (sizeof(a) / sizeof((a)[0]))
#define MAX_REFUSED 8

int main(int argc, char** argv) {
  // Per refused call: compare the number, on a match return the error.
  struct sock_filter filter[4 + 2 * MAX_REFUSED + 1] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_ARCH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
  };
  unsigned short len = 4;
  int i = 1;
  for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
    const char* eq = strchr(argv[i], '=');
    const int call = eq ? lookup(calls, COUNT(calls), argv[i], (size_t)(eq - argv[i])) : -1;
    const int error = eq ? lookup(errors, COUNT(errors), eq + 1, strlen(eq + 1)) : -1;
    if (call < 0 || error < 0 || (size_t)len + 2 >= COUNT(filter)) {
      fprintf(stderr, "refuse_syscalls: cannot refuse '%s'\n", argv[i]);
      return 2;
    }
    filter[len++] = (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)call, 0, 1);
    filter[len++] = (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (unsigned)error);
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
