#include "util/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "util/hex.hpp"
#include "util/quote.hpp"
#include "util/termination.hpp"

namespace util {
namespace {

// Enough for any chain of links the kernel itself would follow.
constexpr int kMaxLinks = 40;
// Attempts at a fresh temporary name before giving up on EEXIST.
constexpr int kMaxNameTries = 100;

// stat(2), or lstat(2) when `follow` is false, retried on EINTR. Returns 0 or
// the errno value.
int stat_path(const std::string& path, struct stat& st, bool follow) {
  for (;;) {
    const int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

int open_path(const std::string& path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// The directory part of `path` with its closing "/", or "" for a bare name.
std::string_view dir_part(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

// Where writing to `path` lands: the end of its chain of symbolic links.
struct Target {
  std::string path;
  int err = 0;        // of lstat on `path`; ELOOP for too many links
  struct stat st {};  // valid when err == 0
};

Target find_target(const std::string& path) {
  Target t{path};
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    t.err = stat_path(t.path, t.st, false);
    if (t.err != 0 || !S_ISLNK(t.st.st_mode)) return t;
    std::string link(static_cast<std::size_t>(t.st.st_size > 0 ? t.st.st_size : 255) + 1, '\0');
    for (;;) {
      const ssize_t n = ::readlink(t.path.c_str(), link.data(), link.size());
      if (n < 0) {
        t.err = errno;
        return t;
      }
      if (static_cast<std::size_t>(n) < link.size()) {
        link.resize(static_cast<std::size_t>(n));
        break;
      }
      link.resize(link.size() * 2);  // the link grew since lstat
    }
    if (!link.empty() && link.front() == '/') {
      t.path = std::move(link);
    } else {
      t.path = std::string(dir_part(t.path)) + link;
    }
  }
  t.err = ELOOP;
  return t;
}

std::uint64_t name_bits() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    bits = static_cast<std::uint64_t>(now.tv_nsec) ^
           (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
           (static_cast<std::uint64_t>(::getpid()) << 40);
  }
  return bits ^ (counter.fetch_add(1) * 0x9e3779b97f4a7c15ULL);
}

// Creates a new file beside `target`, named ".<name>.<16 hex digits>", that
// no other process can have opened. Returns the descriptor, or -1 with
// errno set.
int create_temp(const std::string& target, mode_t mode, std::string& temp) {
  const std::string_view dir = dir_part(target);
  const std::string_view name = std::string_view(target).substr(dir.size());
  for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
    temp.assign(dir).append(".").append(name).append(".");
    std::uint64_t bits = name_bits();
    for (int i = 0; i < 16; ++i, bits >>= 4)
      temp.push_back(hex_digit(static_cast<unsigned>(bits & 0xf)));
    const int fd = open_path(temp, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;  // errno is EEXIST
}

Status write_in_place(const std::string& path, std::string_view text, mode_t create_mode) {
  const int fd = open_for_writing(path, O_WRONLY | O_CREAT | O_TRUNC, create_mode);
  if (fd < 0) return fail(path_error("open", path, errno));
  const int err = write_all(fd, text);
  // Nothing can be done about a failed close here: the text has gone out.
  ::close(fd);
  if (err != 0) return fail(path_error("write", path, err));
  return {};
}

// Removes the temporary file on every way out that does not rename it.
// Swaps what the two names stand for, atomically; false when the file
// system cannot (or one of them has gone).
bool exchange_names(const std::string& a, const std::string& b) {
  for (;;) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
    if (errno != EINTR) return false;
  }
}

class TempFile {
 public:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Closes the descriptor; 0 or the errno value. EINTR counts as closed:
  // on Linux the descriptor is gone and the data was handed over.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 || errno == EINTR ? 0 : errno;
  }
  void keep() { path_.clear(); }

 private:
  std::string path_;
  int fd_;
};

// The error of a replacement that a caught termination signal stopped.
Error stopped(const std::string& path) {
  return Error("write " + shown(path) + ": " + std::string(kStoppedBySignal));
}

// The temporary file that a termination signal must remove before the
// process ends; null when there is none.
constinit std::atomic<const char*> g_temp_to_remove{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

void remove_temp_and_end(int sig) {
  if (const char* path = g_temp_to_remove.load()) ::unlink(path);
  // The default action ends the process once this handler returns, the
  // signal being blocked until then.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// For as long as the object lives, a termination signal that would end the
// process (one at its default disposition) first removes the temporary file
// named in watch(). The signals are blocked from construction until watch()
// or end(), so that none can come between the file's creation and its name
// being known to the handler; end() (also on destruction) restores the
// earlier dispositions and mask, and a signal still pending then has its
// earlier effect. A signal that is ignored or caught elsewhere is left
// alone: it does not end the process here.
class TempRemovalOnSignal {
 public:
  TempRemovalOnSignal() : handlers_(remove_temp_and_end, 0, at_default) {}

  // From here on a termination signal removes `path`; the signals are
  // unblocked again. The name is copied, so that it stays valid for the
  // handler until end().
  void watch(const std::string& path) {
    path_ = path;
    g_temp_to_remove.store(path_.c_str());
    handlers_.unblock();
  }

  void end() {
    handlers_.block();
    g_temp_to_remove.store(nullptr);
    handlers_.restore();
  }

  ~TempRemovalOnSignal() { end(); }
  TempRemovalOnSignal(const TempRemovalOnSignal&) = delete;
  TempRemovalOnSignal& operator=(const TempRemovalOnSignal&) = delete;

 private:
  // Only a signal that would end the process as it is.
  static bool at_default(const struct sigaction& earlier) {
    return (earlier.sa_flags & SA_SIGINFO) == 0 && earlier.sa_handler == SIG_DFL;
  }

  std::string path_;
  util::TerminationHandlers handlers_;
};

}  // namespace

int open_for_writing(const std::string& path, int flags, mode_t mode) {
  const int fd = open_path(path, flags | O_NONBLOCK, mode);
  if (fd < 0) return fd;
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

Error path_error(std::string_view op, const std::string& path, int err) {
  std::string text;
  text.append(op).append(" ").append(shown(path)).append(": ");
  if (err == kShortWrite) {
    text.append("short write");
  } else {
    text.append(errno_text(err));
  }
  return Error(std::move(text));
}

int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return kShortWrite;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

Status mkdir_all(const std::string& path, mode_t mode) {
  struct stat st {};
  if (stat_path(path, st, true) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(path_error("mkdir", path, ENOTDIR));
  }

  // Parents are found by cutting the last element (and any separators after
  // it) off.
  std::size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  std::size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  if (j > 1) {
    if (auto parent = mkdir_all(path.substr(0, j - 1), mode); !parent) return parent;
  }

  for (;;) {
    if (::mkdir(path.c_str(), mode) == 0) return {};
    if (errno != EINTR) break;
  }
  const int mkdir_errno = errno;
  // A path such as "a/." names a directory that mkdir cannot create but that
  // exists once the parents do; another process may also have just made it.
  if (stat_path(path, st, false) == 0 && S_ISDIR(st.st_mode)) return {};
  return fail(path_error("mkdir", path, mkdir_errno));
}

Status replace_file(const std::string& path, std::string_view text, mode_t create_mode) {
  if (termination_signal() != 0) return fail(stopped(path));
  const Target target = find_target(path);
  const bool exists = target.err == 0;
  // Whatever cannot be replaced by name (a device, a FIFO, a directory, a
  // path that cannot be looked at) is opened as it stands, so that the
  // system's own answer is what the caller sees.
  if (exists ? !S_ISREG(target.st.st_mode) : target.err != ENOENT) {
    return write_in_place(path, text, create_mode);
  }
  // A file this process may not write is not replaced behind its back
  // either: the open says why.
  if (exists && ::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) {
    return write_in_place(path, text, create_mode);
  }

  // A termination signal (a cancelled job) while the page is being written
  // must not leave a temporary file of several MB beside it.
  TempRemovalOnSignal removal;
  std::string temp_path;
  const int fd = create_temp(target.path, exists ? 0600 : create_mode, temp_path);
  if (fd < 0) {
    const int err = errno;
    removal.end();
    // A file that may be written in a directory that may not: the only way
    // left is the old one.
    if (exists && (err == EACCES || err == EPERM)) return write_in_place(path, text, create_mode);
    return fail(path_error("open", path, err));
  }
  TempFile temp(temp_path, fd);
  removal.watch(temp.path());

  if (exists) {
    const struct stat& old = target.st;
    struct stat mine {};
    if (::fstat(fd, &mine) == 0 && (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid)) {
      // Owner and group where allowed, else the group alone; neither is
      // worth failing the write for.
      if (::fchown(fd, old.st_uid, old.st_gid) != 0 &&
          ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        // The file stays this process's own.
      }
    }
    // After fchown, which may clear set-user-ID and set-group-ID bits.
    if (::fchmod(fd, old.st_mode & 07777) != 0) return fail(path_error("open", path, errno));
  }

  if (const int err = write_all(fd, text); err != 0) return fail(path_error("write", path, err));
  // A file system that reports a failed write only at close (NFS, quota)
  // must not get to replace the earlier file.
  if (const int err = temp.close(); err != 0) return fail(path_error("close", path, err));
  // A job stopped while the page was written leaves the earlier one.
  if (termination_signal() != 0) return fail(stopped(path));
  // No fsync: the rename alone makes every reader and every concurrent run
  // see either the earlier file or the whole new one, which is what is
  // promised. Surviving a power cut is not (the CI job is lost with the
  // machine), and a journal commit per run would cost more than the run's
  // whole file work.
  //
  // An earlier file trades names with the new one instead, and then goes
  // with the temporary name: readers see the same two states, but ext4
  // writes a file renamed over another out at once (about 0.3 ms, the
  // largest part of a small run's file work), which it does not for an
  // exchange. Where names cannot be exchanged (another file system, or the
  // earlier file has gone), the rename does the work.
  if (exists && exchange_names(temp.path(), target.path)) return {};
  for (;;) {
    if (::rename(temp.path().c_str(), target.path.c_str()) == 0) break;
    if (errno != EINTR) return fail(path_error("rename", path, errno));
  }
  temp.keep();
  return {};
}

std::optional<std::string> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

Result<std::string> read_file_at_most(const std::string& path, std::size_t most) {
  const int fd = open_path(path, O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return fail(path_error("open", path, errno));
  std::string text;
  char buf[16384];
  int err = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > most - text.size()) {
      ::close(fd);
      return fail("read " + shown(path) + ": larger than " + std::to_string(most) + " bytes");
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (err != 0) return fail(path_error("read", path, err));
  return text;
}

std::optional<std::vector<std::string>> list_directory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace util
