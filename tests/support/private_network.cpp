/*
 * Forks a child that moves into fresh network and mount namespaces, runs a callback there and
 * sends the outcome to the parent over a pipe. The parent writes the replacement files into a
 * temporary directory before the fork, and the child bind-mounts them over the system paths. A
 * one-character prefix on the report separates a reason for failure from a result, and the parent
 * turns it into `why` or the returned string.
 */
#include "support/private_network.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/run_binary.hpp"

namespace testsupport {
namespace {

// A write may take fewer bytes than offered, so the offset advances by what was taken; an
// interrupted write is retried from the same offset.
bool write_all(int fd, const std::string& text) {
  std::size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

std::string bind_over(const std::string& from, const std::string& to) {
  if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return "mount --bind over " + to + ": " + std::strerror(errno);
  return "";
}

// The namespaces of the child, or why they could not be made.
std::string enter_private_network(const TempDir& dir, const PrivateFiles& files) {
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
    return std::string("unshare: ") + std::strerror(errno);
  // Mounts made here stay in this namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("mount --make-rprivate /: ") + std::strerror(errno);
  if (auto failed = bind_over(dir.file("hosts"), "/etc/hosts"); !failed.empty()) return failed;
  if (files.resolv_conf) {
    if (auto failed = bind_over(dir.file("resolv.conf"), "/etc/resolv.conf"); !failed.empty())
      return failed;
  }
  // A path that is absent or not a directory is skipped, since the bind mount would fail on it and
  // end the whole run.
  for (const auto& hidden : files.hidden_dirs) {
    struct stat st {};
    if (::stat(hidden.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (auto failed = bind_over(dir.file("empty"), hidden); !failed.empty()) return failed;
  }
  // The socket only carries the ioctl calls. It is opened after unshare so that it belongs to the
  // new network namespace and "lo" means the private interface.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  // The current flags are read first so that adding IFF_UP keeps the others. When this call fails
  // the second is not made, so errno still tells the first failure; it is saved before close can
  // change it.
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  const int saved = errno;
  ::close(fd);
  if (!up) return std::string("bringing up lo: ") + std::strerror(saved);
  return "";
}

}  // namespace

std::optional<std::string> run_in_private_network(const std::string& hosts,
                                                  const std::function<std::string()>& body,
                                                  std::string& why) {
  return run_in_private_network(PrivateFiles{hosts, std::nullopt, {}}, body, why);
}

std::optional<std::string> run_in_private_network(const PrivateFiles& files,
                                                  const std::function<std::string()>& body,
                                                  std::string& why) {
  TempDir dir;
  write_file(dir.file("hosts"), files.hosts);
  if (files.resolv_conf) write_file(dir.file("resolv.conf"), *files.resolv_conf);
  ::mkdir(dir.file("empty").c_str(), 0755);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    why = std::string("pipe: ") + std::strerror(errno);
    return std::nullopt;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    why = std::string("fork: ") + std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(fds[0]);
    // '!' and a reason, or '=' and what the body returned.
    std::string report;
    const std::string failure = enter_private_network(dir, files);
    if (!failure.empty()) {
      report = "!" + failure;
    } else {
      try {
        report = "=" + body();
      } catch (const std::exception& e) {
        report = std::string("!exception in the private network: ") + e.what();
      } catch (...) {
        report = "!exception in the private network";
      }
    }
    // The child leaves through _exit, so the destructor of `dir` does not run here and the
    // directory stays the parent's to remove.
    const bool written = write_all(fds[1], report);
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  std::string got;
  char buf[4096];
  // The pipe is drained before waitpid: a report larger than the pipe holds would otherwise block
  // the child in write while the parent waits for its exit.
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An empty result from `body` still arrives as "=", so no bytes at all means that the child died
  // early. The status in the message is the raw wait status: exit code 1 shows as 256.
  if (got.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    why = "the child in the private network ended without a report (status " +
          std::to_string(status) + ")";
    return std::nullopt;
  }
  if (got.front() == '!') {
    why = got.substr(1);
    return std::nullopt;
  }
  return got.substr(1);
}

}  // namespace testsupport
