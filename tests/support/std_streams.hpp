#pragma once

#include <string>

namespace testsupport {

// Points this process's standard output and error at two files (created or
// truncated; output appended to) until restore() or the end of the scope,
// so that what a child shares with us can be read back.
class RedirectedStdStreams {
 public:
  RedirectedStdStreams(const std::string& out_path, const std::string& err_path);
  ~RedirectedStdStreams() { restore(); }
  RedirectedStdStreams(const RedirectedStdStreams&) = delete;
  RedirectedStdStreams& operator=(const RedirectedStdStreams&) = delete;

  void restore();

 private:
  int saved_out_ = -1;
  int saved_err_ = -1;
};

}  // namespace testsupport
