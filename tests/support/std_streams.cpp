/*
 * Swaps descriptors 1 and 2 for files and keeps duplicates of the old ones for restore(); working
 * on descriptors also covers the output of child processes.
 */
#include "support/std_streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

RedirectedStdStreams::RedirectedStdStreams(const std::string& out_path,
                                           const std::string& err_path) {
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC;
  const int out = ::open(out_path.c_str(), flags, 0644);
  const int err = ::open(err_path.c_str(), flags, 0644);
  if (out < 0 || err < 0) throw std::runtime_error("cannot open the capture files");
  saved_out_ = ::dup(1);
  saved_err_ = ::dup(2);
  ::dup2(out, 1);
  ::dup2(err, 2);
  ::close(out);
  ::close(err);
}

void RedirectedStdStreams::restore() {
  // A negative saved_out_ marks the streams as already restored, so the destructor does nothing
  // after an explicit restore().
  if (saved_out_ < 0) return;
  ::dup2(saved_out_, 1);
  ::dup2(saved_err_, 2);
  ::close(saved_out_);
  ::close(saved_err_);
  saved_out_ = saved_err_ = -1;
}

}  // namespace testsupport
