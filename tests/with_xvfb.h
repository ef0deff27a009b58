// A test fixture with one private X server for the whole test program.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"
#include "xserver.h"

/// Starts one Xvfb before the program's first test of the fixture and stops
/// it after the last; a test skips (fails under CI) when it could not start.
/// Subclasses that override SetUp call this one first and return when the
/// test was skipped or failed.
class With_xvfb : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      server_ = std::make_unique<TestX::Xvfb>();
    } catch (const std::exception& e) {
      start_error_ = e.what();
    }
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    if (!server_) SKIP_UNLESS_CI(start_error_);
  }

  /// The display name of the server, ":N".
  static const std::string& server_name() { return server_->name(); }

 private:
  static inline std::unique_ptr<TestX::Xvfb> server_;
  static inline std::string start_error_;
};
