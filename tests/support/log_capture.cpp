/*
 * Redirects the process-wide logger to a temporary file or a pipe and gives back what it wrote, as
 * text or split into lines.
 */
#include "support/log_capture.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace testsupport {

LogCapture::LogCapture(jsonlog::Level min_level, Into into) {
  if (into == Into::pipe) {
    int fds[2] = {-1, -1};
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_fd_ = fds[0];
    write_fd_ = fds[1];
  } else {
    path_ = dir_.file("log.jsonl");
    write_fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    EXPECT_GE(write_fd_, 0);
  }
  jsonlog::install(write_fd_, min_level);
}

LogCapture::~LogCapture() {
  finish();
  if (read_fd_ >= 0) ::close(read_fd_);
}

void LogCapture::finish() {
  if (write_fd_ < 0) return;
  // The logger lets go of the descriptor before it is closed; otherwise a later log line could
  // land in whatever reuses its number.
  jsonlog::install(-1);
  ::close(write_fd_);
  write_fd_ = -1;
}

std::string LogCapture::text() {
  if (!path_.empty()) return read_file(path_);
  // The read loop below ends only once the write end is closed. It drains the pipe, so a second
  // call returns an empty string.
  finish();
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(read_fd_, buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
  return all;
}

std::vector<std::string> LogCapture::split_lines(const std::string& all) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(all.substr(start, nl - start));
  if (start != all.size()) out.push_back("<unterminated>" + all.substr(start));
  return out;
}

}  // namespace testsupport
