#include "util/append_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/file.hpp"
#include "util/quote.hpp"
#include "util/termination.hpp"

namespace util {
namespace {

// Another holder of the lock is looked at again every kLockStep, for
// AppendFile::kLockWait in all; a run of this tool holds it for one append
// of at most about 1 MiB.
constexpr std::chrono::milliseconds kLockStep{5};
constexpr int kLockTries = static_cast<int>(AppendFile::kLockWait / kLockStep);

bool is_regular(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

enum class Lock { held, given_up, none };

// Takes the exclusive lock on `fd`: given up after kLockWait, none on a
// file system without locks or when a termination signal came meanwhile.
Lock lock(int fd) {
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Lock::held;
    if (errno != EWOULDBLOCK && errno != EINTR) return Lock::none;
    if (!wait_unless_terminated(kLockStep)) return Lock::none;
  }
  return Lock::given_up;
}

}  // namespace

Result<AppendFile> AppendFile::open(const std::string& path, mode_t create_mode) {
  const int fd = open_for_writing(path, O_WRONLY | O_APPEND | O_CREAT, create_mode);
  if (fd < 0) return fail(path_error("open", path, errno));
  AppendFile file(path, fd);
  if (is_regular(fd)) file.lock_given_up_ = lock(fd) == Lock::given_up;
  return file;
}

AppendFile::AppendFile(AppendFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      lock_given_up_(other.lock_given_up_) {}

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::uint64_t> AppendFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

Status AppendFile::append(std::string_view text) {
  if (termination_signal() != 0) {
    return fail(Error("write " + shown(path_) + ": " + std::string(kStoppedBySignal)));
  }
  // Where this call's bytes lie: each write of a file opened for appending
  // lands at its end, and leaves the offset at the end of what it wrote.
  // The bytes are this call's alone as long as each write begins where the
  // one before ended.
  off_t begin = -1;
  off_t end = -1;
  bool contiguous = true;
  int err = 0;
  while (!text.empty()) {
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) {
      err = kShortWrite;
      break;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0) continue;  // a FIFO or a device: nothing to cut back
    if (begin < 0) {
      begin = at - static_cast<off_t>(n);
    } else if (at - static_cast<off_t>(n) != end) {
      contiguous = false;
    }
    end = at;
  }
  if (err == 0) return {};

  // The file ends with this call's bytes, nobody else's after them: the
  // earlier content is restored by cutting them off.
  struct stat st {};
  if (begin >= 0 && contiguous && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size == end) {
    while (::ftruncate(fd_, begin) != 0 && errno == EINTR) {
    }
  }
  return fail(path_error("write", path_, err));
}

}  // namespace util
