// Small helpers shared by the test programs.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace TestSupport {

/// Whether the tests run under CI (the environment variable CI is "true"),
/// where a missing prerequisite such as Xvfb or a mount namespace is a
/// failure rather than a reason to skip.
inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

}  // namespace TestSupport

/// Skips the current test for want of a prerequisite, or fails it under CI.
#define SKIP_UNLESS_CI(why)                 \
  do {                                      \
    if (TestSupport::in_ci()) FAIL() << why; \
    GTEST_SKIP() << why;                    \
  } while (0)
