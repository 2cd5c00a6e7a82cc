#include "service/summary.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "service/cli.hpp"
#include "util/error.hpp"

namespace service {
namespace {

constexpr mode_t kDirMode = 0755;
constexpr mode_t kFileMode = 0644;

util::Error path_error(std::string_view op, const std::string& path, int err) {
  std::string text;
  text.append(op).append(" ").append(path).append(": ").append(util::errno_text(err));
  return util::Error(std::move(text));
}

// stat(2), or lstat(2) when `follow` is false, retried on EINTR. Returns 0 or
// the errno value.
int stat_path(const std::string& path, struct stat& st, bool follow) {
  for (;;) {
    const int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Creates `path` and every missing parent. An existing directory is accepted
// as it is; an existing non-directory fails with "not a directory". Parents
// are found by cutting the last element (and any separators after it) off.
util::Status make_dir_all(const std::string& path) {
  struct stat st {};
  if (stat_path(path, st, true) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return util::fail(path_error("mkdir", path, ENOTDIR));
  }

  std::size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;  // trailing separators
  std::size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;  // the last element
  if (j > 1) {
    if (auto parent = make_dir_all(path.substr(0, j - 1)); !parent) return parent;
  }

  for (;;) {
    if (::mkdir(path.c_str(), kDirMode) == 0) return {};
    if (errno != EINTR) break;
  }
  const int mkdir_errno = errno;
  // A path such as "a/." names a directory that mkdir cannot create but that
  // exists once the parents do.
  if (stat_path(path, st, false) == 0 && S_ISDIR(st.st_mode)) return {};
  return util::fail(path_error("mkdir", path, mkdir_errno));
}

// Closes `fd` on every way out; the close's own result is of no interest
// once the text has been written.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() { ::close(fd_); }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

util::Status write_all(int fd, const std::string& path, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::fail(path_error("write", path, errno));
    }
    if (n == 0) return util::fail("write " + path + ": short write");
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::string EnsureTrailingSlash(std::string_view path) {
  std::string out(path);
  if (out.empty() || out.back() != '/') out.push_back('/');
  return out;
}

util::Status CLI::saveResults(const std::string& summary) {
  // The amended location stays in the record whatever happens below.
  ResultLocation = EnsureTrailingSlash(ResultLocation);
  const std::string location = ResultLocation;

  if (auto made = make_dir_all(location); !made) return made;

  const std::string path = location + "summary.html";
  int fd = -1;
  for (;;) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
    if (fd >= 0 || errno != EINTR) break;
  }
  if (fd < 0) return util::fail(path_error("open", path, errno));
  const FileCloser closer(fd);

  return write_all(fd, path, summary);
}

}  // namespace service
