// Small helpers shared by the test programs.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/types.h>

#include <gtest/gtest.h>

namespace TestSupport {

/// Whether the tests run under CI (the environment variable CI is "true"),
/// where a missing prerequisite such as Xvfb or a mount namespace is a
/// failure rather than a reason to skip.
inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

/// The state letter of a process in /proc/PID/stat ('R', 'S', 'T', 'Z' ...),
/// '?' when there is no such process.
inline char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // "pid (comm) state ...": the name may hold blanks and parentheses.
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

}  // namespace TestSupport

/// Skips the current test for want of a prerequisite, or fails it under CI.
#define SKIP_UNLESS_CI(why)                 \
  do {                                      \
    if (TestSupport::in_ci()) FAIL() << why; \
    GTEST_SKIP() << why;                    \
  } while (0)
