#include "process/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <string_view>
#include <unordered_set>

#include "process/look_path.hpp"
#include "process/signal_text.hpp"
#include "util/quote.hpp"
#include "util/termination.hpp"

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
  return util::Error("fork/exec " + util::shown(path) + ": " + util::errno_text(err));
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

// The signals that end a job (util::kTerminationSignals). While a child
// runs they are passed on to it, so that it is not left running on its own,
// and the run then ends as if the signal had ended the child, even when the
// child exits with status 0 after cleaning up. As a container's PID 1 this
// process would otherwise never see them at all: the kernel drops them at a
// default disposition.
//
// The running child, read by the handler; 0 when there is none.
constinit std::atomic<pid_t> g_child{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);
// The first of them that reached the running child; 0 when none has.
constinit std::atomic<int> g_relayed{0};
static_assert(std::atomic<int>::is_always_lock_free);

void forward_signal(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  const pid_t child = g_child.load();
  // A signal from the terminal (Ctrl-C, hang-up) went to the whole
  // foreground process group; a child still in ours has had it already,
  // and a second SIGINT would cut short the cleanup it runs for the first.
  const bool group_had_it =
      info != nullptr && info->si_code == SI_KERNEL && child > 0 && ::getpgid(child) == ::getpgrp();
  if (child > 0 && !group_had_it) ::kill(child, sig);
  // The job is being stopped, whether this process passed the signal on or
  // the terminal sent it to the child as well.
  int none = 0;
  if (child > 0) g_relayed.compare_exchange_strong(none, sig);
  errno = saved_errno;
}

// Forwarding of the signals to the child for as long as the object lives.
// The signals are blocked while the handlers go in and while the child is
// started, so that none is lost between the two and none reaches the
// handler before the child's id is known; the earlier dispositions and
// mask come back at the end. A signal that was ignored stays ignored (as
// under nohup): it is neither caught nor passed on.
class SignalForwarding {
 public:
  SignalForwarding() : handlers_(forward_signal, SA_RESTART, not_ignored) { g_relayed.store(0); }

  // The child is running: from here on the signals reach it.
  void started(pid_t child) {
    g_child.store(child);
    handlers_.unblock();
  }

  // The child has ended but is not yet reaped, so its id cannot yet name
  // another process.
  ~SignalForwarding() {
    handlers_.block();
    g_child.store(0);
    handlers_.restore();
  }

  SignalForwarding(const SignalForwarding&) = delete;
  SignalForwarding& operator=(const SignalForwarding&) = delete;

 private:
  static bool not_ignored(const struct sigaction& earlier) { return earlier.sa_handler != SIG_IGN; }

  util::TerminationHandlers handlers_;
};

// Waits until the child has ended without reaping it.
util::Status await_end(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) return util::fail("wait: " + util::errno_text(errno));
  }
  return {};
}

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

Ended run(const Command& command) {
  std::string path = command.program;
  if (path.find('/') == std::string::npos) {
    auto found = look_path(path);
    if (!found) return {util::fail(found.error())};
    path = std::move(*found);
  }

  auto env = dedup_env(command.env);
  if (!env) return {util::fail(env.error())};

  std::vector<std::string> argv_texts;
  argv_texts.reserve(command.args.size() + 1);
  argv_texts.push_back(command.program);
  argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
  if (has_nul(path)) return {util::fail(start_error(path, EINVAL))};
  for (const std::string& arg : argv_texts) {
    if (has_nul(arg)) return {util::fail(start_error(path, EINVAL))};
  }
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(*env);

  SpawnSetup setup;
  if (int rc = setup.prepare()) return {util::fail(start_error(path, rc))};

  pid_t pid = 0;
  util::Status waited;
  {
    SignalForwarding forwarding;
    // A termination signal that this process caught before (see
    // util::catch_termination_signals) stops the job before the child
    // starts: the run ends as if it had been passed on. One that comes
    // from here on is held until the child runs, and then reaches it.
    if (const int caught = util::termination_signal(); caught != 0) {
      return {util::fail("signal: " + signal_text(caught)), caught};
    }
    if (int rc = ::posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(), argv.data(),
                               envp.data())) {
      return {util::fail(start_error(path, rc))};
    }
    forwarding.started(pid);
    if (command.on_start != nullptr) command.on_start();
    waited = await_end(pid);
  }
  // The handlers are gone: no signal reaches the child from here on.
  const int relayed = g_relayed.load();
  if (!waited) return {waited, relayed};
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {util::fail("wait: " + util::errno_text(errno)), relayed};
  }
  // A job that was being stopped does not go on as if the child had
  // finished its work, whatever it exited with.
  if (relayed != 0) return {util::fail("signal: " + signal_text(relayed)), relayed};
  return {describe_exit(status)};
}

}  // namespace process
