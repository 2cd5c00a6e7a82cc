#pragma once

#include <string>
#include <vector>

#include "jsonlog/logger.hpp"
#include "support/run_binary.hpp"

namespace testsupport {

// Points the process-wide logger at a file (read back at any time) or a pipe
// (for tests about what a pipe receives) for the object's lifetime.
class LogCapture {
 public:
  enum class Into { file, pipe };

  explicit LogCapture(jsonlog::Level min_level = jsonlog::Level::Info, Into into = Into::file);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The pipe's read end.
  int read_fd() const { return read_fd_; }

  // Detaches the logger and closes the write end, so that reading a pipe ends.
  void finish();

  // Everything written so far; a pipe is finished first.
  std::string text();
  // The same split into lines; an unterminated rest is marked "<unterminated>".
  std::vector<std::string> lines() { return split_lines(text()); }

  static std::vector<std::string> split_lines(const std::string& all);

 private:
  TempDir dir_;
  std::string path_;  // empty for a pipe
  int read_fd_ = -1;
  int write_fd_ = -1;
};

}  // namespace testsupport
