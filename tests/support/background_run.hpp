#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "support/run_binary.hpp"

namespace testsupport {

// A program started in the background with both output streams captured,
// for tests that act on the running process (send it a signal) or start it
// under a resource limit, or with its standard streams closed. It starts with every signal at its
// default (but those of Options::ignored_signals) and unblocked, whatever
// the test process does with them.
//
//   BackgroundRun run(invocation);
//   ... ::kill(run.pid(), SIGTERM) ...
//   const Outcome outcome = run.finish(10000);
class BackgroundRun {
 public:
  struct Options {
    // RLIMIT_AS for the program, set after fork and before exec.
    std::optional<rlim_t> address_space_limit;
    // RLIMIT_FSIZE for the program, with SIGXFSZ ignored, so that a write
    // past the limit fails with EFBIG as one to a full disk fails with
    // ENOSPC (a write that crosses it writes up to the limit first).
    std::optional<rlim_t> file_size_limit;
    // A terminal (the slave side of a pseudo-terminal) that becomes the
    // program's controlling terminal, in a session of its own, so that
    // what is typed there reaches its process group.
    std::string terminal;
    // Standard streams (0, 1, 2) that the program starts without: closed
    // before exec. Nothing it writes there is captured.
    std::vector<int> closed_streams;
    // Standard output is a pipe that nothing reads: its reading end is
    // closed before the program starts, so every write there fails (EPIPE,
    // and SIGPIPE where that is not ignored).
    bool stdout_reader_gone = false;
    // The program runs as PID 1 of a PID namespace of its own, as a
    // container's entry point does (the kernel then drops every signal it
    // has no handler for). Needs root, as CI has.
    bool pid_namespace = false;
    // Signals the program inherits as ignored (as under nohup).
    std::vector<int> ignored_signals;
  };
  explicit BackgroundRun(const Invocation& invocation) : BackgroundRun(invocation, Options{}) {}
  BackgroundRun(const Invocation& invocation, const Options& options);
  // Kills and reaps a program still running.
  ~BackgroundRun();
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  // The program's process id (as this process sees it, also for PID 1 of
  // a namespace of its own).
  pid_t pid() const { return program_pid_; }

  // Reads both streams until the program has ended, for at most
  // `timeout_ms`; a program still running then is killed, and the
  // outcome's status is -1.
  Outcome finish(int timeout_ms);

 private:
  void kill_and_reap();

  pid_t pid_ = -1;  // the child of this process: the program, or its parent
  pid_t program_pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
};

}  // namespace testsupport
