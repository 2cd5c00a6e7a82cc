#pragma once

#include <string>
#include <vector>

#include "util/error.hpp"

namespace process {

// A child to start: the program (looked up on PATH when it holds no "/"),
// its arguments (passed one to one, no shell), and its whole environment as
// "NAME=value" entries; where a name occurs more than once the last entry
// wins. Standard input is the null device; standard output and error are
// inherited.
struct Command {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> env;
  // Called once the child has started, before waiting for it: work that
  // may overlap the child's run. Starting it only then keeps this process
  // single-threaded while it spawns.
  void (*on_start)() = nullptr;
};

// How the child's run ended.
struct Ended {
  // Success only when the child exited with status 0 and no termination
  // signal came (see below). Error texts: "exit status N", "signal:
  // <description>" with " (core dumped)" when the system says so,
  // `exec: "NAME": executable file not found in $PATH`, `exec: "NAME":
  // cannot run executable found relative to current directory` (a PATH
  // match through an empty or relative element is not run), "exec:
  // environment variable contains NUL", or "fork/exec PATH: <system
  // reason>" for any other start failure.
  util::Status status;
  // The termination signal (SIGTERM, SIGINT, SIGHUP) that came to this
  // process while the child ran and reached the child, passed on by this
  // process or sent by the terminal to the whole process group; 0 when none
  // came. A run that a signal came to counts as ended by it, whatever the
  // child then did: `status` is "signal: <description>" of that signal,
  // the same text as for a child that the signal ended, also when the
  // child exited with status 0 (many programs do on SIGTERM). This field
  // tells the two apart.
  int relayed_signal = 0;
};

// Starts the child and waits for it.
//
// While the child runs, SIGTERM, SIGINT and SIGHUP sent to this process are
// passed on to it (except what the terminal sent to the whole process
// group, which the child has had already, and a signal this process
// ignores); before it starts and once it has ended they have their earlier
// effect. When util::catch_termination_signals() has caught one already,
// the child is not started: the run ends as if that signal had been passed
// on. The child starts with every signal unblocked and SIGPIPE at its
// default.
Ended run(const Command& command);

}  // namespace process
