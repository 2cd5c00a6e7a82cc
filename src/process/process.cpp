#include "process/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string_view>
#include <unordered_set>

#include "process/look_path.hpp"
#include "process/signal_text.hpp"

namespace process {
namespace {

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The environment with only the last entry of each name kept, where that
// last entry stands. Entries without "=" are kept as they are; empty ones
// are dropped. A NUL byte anywhere is refused.
util::Result<std::vector<std::string>> dedup_env(const std::vector<std::string>& env) {
  bool saw_nul = false;
  std::unordered_set<std::string_view> seen;
  std::vector<const std::string*> kept;
  for (auto it = env.rbegin(); it != env.rend(); ++it) {
    const std::string& entry = *it;
    if (has_nul(entry)) {
      saw_nul = true;
      continue;
    }
    std::size_t eq = entry.find('=');
    if (eq == 0) {
      // A single leading "=" belongs to the name.
      eq = entry.find('=', 1);
      if (eq == std::string::npos) eq = 0;
    }
    if (eq == std::string::npos) {
      if (!entry.empty()) kept.push_back(&entry);
      continue;
    }
    if (!seen.insert(std::string_view(entry).substr(0, eq)).second) continue;
    kept.push_back(&entry);
  }
  if (saw_nul) return util::fail("exec: environment variable contains NUL");
  std::vector<std::string> out;
  out.reserve(kept.size());
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) out.push_back(**it);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

util::Error start_error(const std::string& path, int err) {
  return util::Error("fork/exec " + path + ": " + util::errno_text(err));
}

// Spawn attributes and file actions, released on every way out.
class SpawnSetup {
 public:
  SpawnSetup() {
    attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
    actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
    if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Standard input from the null device; standard output and error are
  // inherited. The child starts with no blocked signals and with SIGPIPE at
  // its default, whatever this process did with them.
  int prepare() {
    if (!attr_ok_ || !actions_ok_) return ENOMEM;
    if (int rc = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0))
      return rc;
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (int rc = ::posix_spawnattr_setsigmask(&attr_, &none)) return rc;
    if (int rc = ::posix_spawnattr_setsigdefault(&attr_, &defaults)) return rc;
    return ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_{};
  posix_spawn_file_actions_t actions_{};
  bool attr_ok_ = false;
  bool actions_ok_ = false;
};

util::Status describe_exit(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return util::fail("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    std::string text = "signal: " + signal_text(WTERMSIG(status));
    if (WCOREDUMP(status)) text += " (core dumped)";
    return util::fail(std::move(text));
  }
  return util::fail("unexpected wait status " + std::to_string(status));
}

}  // namespace

util::Status run(const Command& command) {
  std::string path = command.program;
  if (path.find('/') == std::string::npos) {
    auto found = look_path(path);
    if (!found) return util::fail(found.error());
    path = std::move(*found);
  }

  auto env = dedup_env(command.env);
  if (!env) return util::fail(env.error());

  std::vector<std::string> argv_texts;
  argv_texts.reserve(command.args.size() + 1);
  argv_texts.push_back(command.program);
  argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
  if (has_nul(path)) return util::fail(start_error(path, EINVAL));
  for (const std::string& arg : argv_texts) {
    if (has_nul(arg)) return util::fail(start_error(path, EINVAL));
  }
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(*env);

  SpawnSetup setup;
  if (int rc = setup.prepare()) return util::fail(start_error(path, rc));

  pid_t pid = 0;
  if (int rc = ::posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(), argv.data(),
                             envp.data())) {
    return util::fail(start_error(path, rc));
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return util::fail("wait: " + util::errno_text(errno));
  }
  return describe_exit(status);
}

}  // namespace process
