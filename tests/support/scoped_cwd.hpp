#pragma once

#include <string>

namespace testsupport {

// Makes `dir` this process's working directory until the end of the scope,
// then goes back to the one before.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::string old_;
};

}  // namespace testsupport
