#include "service/step_summary.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>

#include "service/comment_fit.hpp"
#include "util/env.hpp"
#include "util/file.hpp"

namespace service {
namespace {

class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() { ::close(fd_); }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

util::Status append_step_summary(const std::string& comment) {
  const std::string path = util::getenv_or_empty("GITHUB_STEP_SUMMARY");
  if (path.empty()) return {};

  const int fd = util::open_for_writing(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd < 0) return util::fail(util::path_error("open", path, errno));
  const FileCloser closer(fd);

  // GitHub shows a step's summary only while the whole file stays within
  // its limit, so the room is what earlier writers of the step have left.
  std::size_t room = kStepSummaryLimit;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    room = size < room ? room - static_cast<std::size_t>(size) : 0;
  }
  // One byte of the room is the closing line feed.
  FittedComment fitted = fit_comment(comment, room > 0 ? room - 1 : 0, Measure::bytes);
  log_if_shortened("job summary", fitted, Measure::bytes);
  fitted.text.push_back('\n');
  if (const int err = util::write_all(fd, fitted.text); err != 0) {
    return util::fail(util::path_error("write", path, err));
  }
  return {};
}

}  // namespace service
