// What refuse_syscalls can refuse, shared with the probe that checks that a
// refusal took effect: the seccomp name of this architecture, the calls by
// name with their numbers here, and the error numbers by name.
#pragma once

#include <errno.h>
#include <linux/audit.h>
#include <stddef.h>
#include <string.h>
#include <sys/syscall.h>

// The architecture as the kernel names it in seccomp_data; left undefined
// where the filter does not know it, and refuse_syscalls then runs nothing.
#if defined(__x86_64__)
#define REFUSE_ARCH AUDIT_ARCH_X86_64
#elif defined(__i386__)
#define REFUSE_ARCH AUDIT_ARCH_I386
#elif defined(__aarch64__)
#define REFUSE_ARCH AUDIT_ARCH_AARCH64
#elif defined(__arm__) && defined(__ARMEB__)
#define REFUSE_ARCH AUDIT_ARCH_ARMEB
#elif defined(__arm__)
#define REFUSE_ARCH AUDIT_ARCH_ARM
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
#define REFUSE_ARCH AUDIT_ARCH_PPC64LE
#elif defined(__powerpc64__)
#define REFUSE_ARCH AUDIT_ARCH_PPC64
#elif defined(__s390x__)
#define REFUSE_ARCH AUDIT_ARCH_S390X
#elif defined(__riscv) && __riscv_xlen == 64 && defined(AUDIT_ARCH_RISCV64)
#define REFUSE_ARCH AUDIT_ARCH_RISCV64
#elif defined(__mips__) && defined(__MIPSEL__) && _MIPS_SIM == _ABI64
#define REFUSE_ARCH AUDIT_ARCH_MIPSEL64
#elif defined(__mips__) && defined(__MIPSEL__) && _MIPS_SIM == _ABIO32
#define REFUSE_ARCH AUDIT_ARCH_MIPSEL
#elif defined(__loongarch_lp64) && defined(AUDIT_ARCH_LOONGARCH64)
#define REFUSE_ARCH AUDIT_ARCH_LOONGARCH64
#endif

// refuse_syscalls' status where it cannot refuse what it is asked to: no
// filter for this architecture, or no such call on it. The tests skip then.
#define REFUSE_UNSUPPORTED 77

struct refusable {
  const char* name;
  long number;  // -1: no such call on this architecture
};

// A name may stand for several calls: 32-bit architectures have a second
// ppoll with 64-bit times, which the C library tries first. The list ends
// with a null name.
static const struct refusable refusable_calls[] = {
#ifdef SYS_pidfd_open
    {"pidfd_open", SYS_pidfd_open},
#else
    {"pidfd_open", -1},
#endif
#ifdef SYS_timerfd_create
    {"timerfd_create", SYS_timerfd_create},
#else
    {"timerfd_create", -1},
#endif
#ifdef SYS_unshare
    {"unshare", SYS_unshare},
#else
    {"unshare", -1},
#endif
#ifdef SYS_ppoll
    {"ppoll", SYS_ppoll},
#endif
#ifdef SYS_ppoll_time64
    {"ppoll", SYS_ppoll_time64},
#endif
#if !defined(SYS_ppoll) && !defined(SYS_ppoll_time64)
    {"ppoll", -1},
#endif
    {NULL, 0},
};

static const struct refusable refusable_errors[] = {
    {"ENOSYS", ENOSYS}, {"EPERM", EPERM}, {"EMFILE", EMFILE}, {"EACCES", EACCES}, {NULL, 0}};

// The first entry of the name (its first len characters), NULL for none.
static inline const struct refusable* refusable_find(const struct refusable* table,
                                                     const char* name, size_t len) {
  for (; table->name; ++table)
    if (strlen(table->name) == len && strncmp(table->name, name, len) == 0) return table;
  return NULL;
}
