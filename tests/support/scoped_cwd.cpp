/*
 * Switches the working directory and goes back on destruction, reporting trouble as test failures
 * instead of exceptions; if getcwd failed, old_ is empty and the destructor stays put.
 */
#include "support/scoped_cwd.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace testsupport {

ScopedCwd::ScopedCwd(const std::string& dir) {
  char buf[4096];
  if (::getcwd(buf, sizeof buf) != nullptr) old_ = buf;
  EXPECT_FALSE(old_.empty()) << "getcwd failed";
  EXPECT_EQ(::chdir(dir.c_str()), 0) << dir;
}

ScopedCwd::~ScopedCwd() {
  if (!old_.empty()) {
    EXPECT_EQ(::chdir(old_.c_str()), 0) << old_;
  }
}

}  // namespace testsupport
