#pragma once

#include <signal.h>

#include <chrono>
#include <csignal>
#include <iterator>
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

// Handlers of the termination signals for a while, over whatever was there
// before. The constructor blocks the signals in the calling thread, then
// installs `handler` (with `flags` as sa_flags, SA_SIGINFO added for the
// three-argument form; no further signal blocked while it runs) for each
// signal whose earlier disposition `takes` accepts (one that is ignored, or caught elsewhere, may
// be left alone); unblock() lets them come; block() holds them again, so that the caller can take
// away what the handler acts on; restore() (also on destruction) holds them too, puts the earlier
// dispositions back, then the earlier mask, so that a signal still pending has its earlier effect.
// Nothing happens after restore().
class TerminationHandlers {
 public:
  using Takes = bool (*)(const struct sigaction& earlier);

  TerminationHandlers(void (*handler)(int), int flags, Takes takes);
  TerminationHandlers(void (*handler)(int, siginfo_t*, void*), int flags, Takes takes);
  ~TerminationHandlers() { restore(); }
  TerminationHandlers(const TerminationHandlers&) = delete;
  TerminationHandlers& operator=(const TerminationHandlers&) = delete;

  void unblock();
  void block();
  void restore();

 private:
  TerminationHandlers(const struct sigaction& action, Takes takes);

  sigset_t old_mask_{};
  struct sigaction old_[std::size(kTerminationSignals)]{};
  bool installed_[std::size(kTerminationSignals)] = {};
  bool restored_ = false;
};

// Why an operation that a caught termination signal stopped did not
// happen; the run says which signal it was.
inline constexpr std::string_view kStoppedBySignal = "stopped by a termination signal";

}  // namespace util
