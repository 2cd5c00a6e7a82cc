/*
 * Starts a program with a chosen environment, collects its two output streams through pipes and
 * reports how it ended; the rest are file and directory helpers for tests. A run builds the
 * environment and argument arrays, spawns the child, drains both pipes until they end and then
 * reaps the process. Temporary directories are made on construction and removed with their
 * contents on destruction, even where a test took permissions away.
 */
#include "support/run_binary.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testsupport {

const char* binary_path() {
  // QUORVANE_BINARY points the process-level tests at another build of the
  // tool, such as the one unpacked from a package.
  const char* other = std::getenv("QUORVANE_BINARY");
  return other != nullptr && *other != '\0' ? other : QUORVANE_BINARY;
}
const char* source_dir() { return QUORVANE_SOURCE_DIR; }

// The map keeps one value per name and yields the name order. Changes come last, so they can
// override or remove G_SLICE as well as inherited entries.
std::vector<std::string> child_environment(
    bool inherit, const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::string> env;
  if (inherit) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      // Splits at the first '=', so "A=b=c" gives the name "A" and the value "b=c".
      const auto eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  } else if (const char* slice = std::getenv("G_SLICE"); slice != nullptr) {
    // Under user-mode QEMU (the cross suites) every program runs inside
    // the emulator, whose GLib allocator can deadlock a forked child before
    // its exec when another thread held the allocator's lock at the fork:
    // the child of a test or of the tool then never starts its program.
    // The suites set G_SLICE=always-malloc for the emulator (scripts/cross,
    // scripts/ci-static), and it reaches every program, clean environments
    // too.
    env["G_SLICE"] = slice;
  }
  for (const auto& [k, v] : changes) {
    if (v) {
      env[k] = *v;
    } else {
      env.erase(k);
    }
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

Outcome run(const Invocation& inv) {
  std::vector<std::string> env_entries = child_environment(inv.inherit, inv.env);
  std::vector<char*> envp;
  // The pointers lead into the strings' own buffers, so `env_entries` must stay unchanged until
  // the spawn; the same holds for `argv_s` below.
  for (auto& e : env_entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string program = inv.program.empty() ? binary_path() : inv.program;
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), inv.args.begin(), inv.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the program; the copies made on descriptors
  // 1 and 2 stay open. A stray write end in the child could keep the reader from ever seeing the
  // end.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  if (!inv.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, inv.cwd.c_str());

  pid_t pid = 0;
  // posix_spawn does not search PATH, so `program` must be a path. It returns the error number
  // itself, which is why `rc` and not errno goes into the message.
  const int rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
  }

  Outcome outcome;
  // Reading comes before waiting, because a child that fills a pipe nobody drains would never
  // exit.
  read_streams(out_pipe[0], err_pipe[0], outcome.out, outcome.err, -1);
  int wstatus = 0;
  rusage usage{};
  while (::wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
  }
  outcome.peak_rss_kib = usage.ru_maxrss;
  // A program killed by SIGKILL (9) reports 137, as a shell would.
  if (WIFEXITED(wstatus))
    outcome.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus))
    outcome.status = 128 + WTERMSIG(wstatus);
  return outcome;
}

// Polls both descriptors together, so that a child writing much to one stream is not stuck while
// the other is being read.
bool read_streams(int& out_fd, int& err_fd, std::string& out, std::string& err, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  bool ended = true;
  char buf[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    int wait_ms = -1;
    if (timeout_ms >= 0) {
      // The time left is computed anew on each pass, so steady output cannot extend the limit. It
      // is cut to whole milliseconds: 0.4 ms left counts as 0 and ends the wait.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        ended = false;
        break;
      }
      wait_ms = static_cast<int>(left);
    }
    const int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2 && ready > 0; ++i) {
      // Any event leads to a read, not just POLLIN: a closed write end may show up as POLLHUP
      // alone, and the read then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the finished stream drops out while the other goes
        // on.
        fds[i].fd = -1;
      }
    }
  }
  out_fd = fds[0].fd;
  err_fd = fds[1].fd;
  return ended;
}

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so the string holds the real path afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / "quorvane-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore search rights first so that a test's read-only directory goes too.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // chmod follows links, so symlinks are left out to keep directories outside the tree
    // unchanged. The mode is set before the iterator advances into the directory, which lets it
    // list the contents.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  ::chmod(path_.c_str(), 0755);
  std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened gives "", the same as an empty one.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::optional<std::vector<std::string>> list_directory(const std::string& path) {
  std::error_code ec;
  std::filesystem::directory_iterator it(path, ec);
  // Opening also fails for a path that is not a directory; an empty directory gives an empty list
  // instead.
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& entry : it) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void write_file(const std::string& path, const std::string& content, int mode) {
  {
    // The inner scope closes the stream before chmod. Setting the mode afterwards allows a new
    // file to end up read-only, and the umask does not reduce it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

}  // namespace testsupport
