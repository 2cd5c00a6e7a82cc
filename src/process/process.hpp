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

// Starts the child and waits for it. Succeeds only when it exits with
// status 0. Error texts: "exit status N", "signal: <description>" with
// " (core dumped)" when the system says so, `exec: "NAME": executable file
// not found in $PATH`, `exec: "NAME": cannot run executable found relative
// to current directory` (a PATH match through an empty or relative element
// is not run), "exec: environment variable contains NUL", or
// "fork/exec PATH: <system reason>" for any other start failure.
//
// While the child runs, SIGTERM, SIGINT and SIGHUP sent to this process are
// passed on to it (except what the terminal sent to the whole process
// group, which the child has had already, and a signal this process
// ignores); before it starts and once it has ended they have their earlier
// effect. The child starts with every signal unblocked and SIGPIPE at its
// default.
util::Status run(const Command& command);

// The last of SIGTERM, SIGINT and SIGHUP that reached this process while
// the child of the latest run() ran (whether passed on or already sent to
// the child by the terminal); 0 when none did. A child that a signal from
// elsewhere ended, or that failed by itself, leaves it 0.
int received_signal();

}  // namespace process
