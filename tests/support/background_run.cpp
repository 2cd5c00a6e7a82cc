#include "support/background_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {
namespace {

// The pointers lead into the strings' own storage, so `texts` must stay alive and unchanged while
// the result is in use. execve finds the end of each array by the closing null.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

BackgroundRun::BackgroundRun(const Invocation& inv, const Options& options) {
  std::vector<std::string> env_texts = child_environment(inv.inherit, inv.env);
  std::vector<std::string> argv_texts{inv.program.empty() ? binary_path() : inv.program};
  argv_texts.insert(argv_texts.end(), inv.args.begin(), inv.args.end());
  std::vector<char*> envp = pointers(env_texts);
  std::vector<char*> argv = pointers(argv_texts);

  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // A pipe without a reader from the start: no process ever holds its
  // reading end while the program runs.
  int gone_pipe[2] = {-1, -1};
  if (options.stdout_reader_gone) {
    if (::pipe2(gone_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    ::close(gone_pipe[0]);
  }

  // Where a namespace's first process is told to this one.
  int pid_pipe[2] = {-1, -1};
  if (options.pid_namespace && ::pipe2(pid_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Only async-signal-safe calls from here to exec.
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
    }
    for (const int sig : options.ignored_signals) ::signal(sig, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 ||
        ::dup2(err_pipe[1], 2) < 0) {
      ::_exit(126);
    }
    if (gone_pipe[1] >= 0 && ::dup2(gone_pipe[1], 1) < 0) ::_exit(126);
    for (const int fd : options.closed_streams) ::close(fd);
    if (!options.terminal.empty()) {
      // A session leader's first terminal opened becomes its controlling
      // one, and its process group the foreground group there.
      if (::setsid() < 0) ::_exit(126);
      const int tty = ::open(options.terminal.c_str(), O_RDWR);
      if (tty < 0) ::_exit(126);
      ::close(tty);
    }
    if (!inv.cwd.empty() && ::chdir(inv.cwd.c_str()) != 0) ::_exit(126);
    if (options.address_space_limit) {
      const rlimit limit{*options.address_space_limit, *options.address_space_limit};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
    }
    if (options.file_size_limit) {
      const rlimit limit{*options.file_size_limit, *options.file_size_limit};
      ::signal(SIGXFSZ, SIG_IGN);
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    if (options.pid_namespace) {
      // The next child is the namespace's PID 1; this process stays outside
      // it and ends as that child does.
      if (::unshare(CLONE_NEWPID) != 0) ::_exit(125);
      const pid_t program = ::fork();
      if (program < 0) ::_exit(125);
      if (program > 0) {
        // Should this fail, pid() names this process instead.
        if (::write(pid_pipe[1], &program, sizeof program) < 0) {
        }
        int status = 0;
        while (::waitpid(program, &status, 0) < 0) {
          if (errno != EINTR) ::_exit(125);
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
      }
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  program_pid_ = pid_;
  if (options.pid_namespace) {
    ::close(pid_pipe[1]);
    pid_t program = -1;
    if (::read(pid_pipe[0], &program, sizeof program) == static_cast<ssize_t>(sizeof program)) {
      program_pid_ = program;
    }
    ::close(pid_pipe[0]);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (gone_pipe[1] >= 0) ::close(gone_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
}

BackgroundRun::~BackgroundRun() {
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  if (pid_ > 0) kill_and_reap();
}

void BackgroundRun::kill_and_reap() {
  // The program first: its parent outside the namespace would not take it
  // along.
  if (program_pid_ != pid_) ::kill(program_pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

Outcome BackgroundRun::finish(int timeout_ms) {
  Outcome outcome;
  const bool timed_out =
      !read_streams(out_fd_, err_fd_, outcome.out, outcome.err, timeout_ms < 0 ? 0 : timeout_ms);
  // The streams may stay open in a grandchild after the program has ended;
  // the program's own end is what counts.
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid_, &status, timed_out ? WNOHANG : 0);
    if (got == pid_) break;
    if (got < 0 && errno == EINTR) continue;
    kill_and_reap();
    outcome.status = -1;
    return outcome;
  }
  pid_ = -1;
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.status = 128 + WTERMSIG(status);
  return outcome;
}

}  // namespace testsupport
