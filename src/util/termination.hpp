#pragma once

#include <chrono>
#include <csignal>
#include <string_view>

namespace util {

// The signals that end a CI job: a cancelled run, `docker stop`, Ctrl-C, a
// closed terminal.
inline constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// From here to the end of the process, a termination signal no longer ends
// it at once: the first one is noted (termination_signal()), and the work
// in progress stops at its next safe point, where it asks. A signal that is
// ignored now stays ignored (as under nohup). A container's entry point,
// PID 1 of its namespace, sees the signals only this way: the kernel drops
// a signal whose disposition there is the default. Later calls do nothing.
void catch_termination_signals();

// The first termination signal caught since catch_termination_signals(),
// or 0.
int termination_signal();

// Waits for `duration`, or less when a termination signal is caught
// meanwhile (on any thread). False when one was caught, before the wait or
// during it. Before catch_termination_signals(), a plain wait.
bool wait_unless_terminated(std::chrono::milliseconds duration);

// Why an operation that a caught termination signal stopped did not
// happen; the run says which signal it was.
inline constexpr std::string_view kStoppedBySignal = "stopped by a termination signal";

}  // namespace util
