#include "util/termination.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>

namespace util {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constinit std::atomic<int> g_caught{0};
static_assert(std::atomic<int>::is_always_lock_free);
// A pipe that the handler writes a byte to, so that a wait on any thread
// ends whichever thread the kernel chose to run the handler on. It is never
// read: once a signal has come, every wait ends at once.
constinit std::atomic<int> g_wake_write{-1};
constinit std::atomic<int> g_wake_read{-1};

void note_termination(int sig) {
  const int saved_errno = errno;
  int none = 0;
  g_caught.compare_exchange_strong(none, sig);
  if (const int fd = g_wake_write.load(); fd >= 0) {
    const char byte = 0;
    // A full pipe is readable already, so a failed write loses nothing.
    if (::write(fd, &byte, 1) < 0) {
    }
  }
  errno = saved_errno;
}

// `handler`'s disposition, nothing further blocked while it runs.
struct sigaction action_of(void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  return action;
}

struct sigaction action_of(void (*handler)(int, siginfo_t*, void*), int flags) {
  struct sigaction action = action_of(static_cast<void (*)(int)>(nullptr), flags | SA_SIGINFO);
  action.sa_sigaction = handler;
  return action;
}

sigset_t termination_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kTerminationSignals) sigaddset(&set, sig);
  return set;
}

}  // namespace

void catch_termination_signals() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    g_wake_read.store(fds[0]);
    g_wake_write.store(fds[1]);
  }
  // Interrupted system calls go on: the work stops where it asks, not in
  // the middle of a write.
  const struct sigaction act = action_of(note_termination, SA_RESTART);
  for (const int sig : kTerminationSignals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &act, nullptr);
  }
}

int termination_signal() { return g_caught.load(); }

bool wait_unless_terminated(milliseconds duration) {
  const Clock::time_point end = Clock::now() + duration;
  for (;;) {
    if (g_caught.load() != 0) return false;
    const auto left = std::chrono::ceil<milliseconds>(end - Clock::now());
    if (left <= milliseconds::zero()) return true;
    // Without the pipe (or before the handlers), poll ignores the negative
    // descriptor and only waits.
    pollfd wake{g_wake_read.load(), POLLIN, 0};
    ::poll(&wake, 1, static_cast<int>(std::min<milliseconds::rep>(left.count(), INT_MAX)));
  }
}

TerminationHandlers::TerminationHandlers(void (*handler)(int), int flags, Takes takes)
    : TerminationHandlers(action_of(handler, flags), takes) {}

TerminationHandlers::TerminationHandlers(void (*handler)(int, siginfo_t*, void*), int flags,
                                         Takes takes)
    : TerminationHandlers(action_of(handler, flags), takes) {}

TerminationHandlers::TerminationHandlers(const struct sigaction& action, Takes takes) {
  const sigset_t set = termination_set();
  ::pthread_sigmask(SIG_BLOCK, &set, &old_mask_);
  for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i) {
    const int sig = kTerminationSignals[i];
    installed_[i] = ::sigaction(sig, nullptr, &old_[i]) == 0 && takes(old_[i]) &&
                    ::sigaction(sig, &action, nullptr) == 0;
  }
}

void TerminationHandlers::unblock() {
  if (!restored_) ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

void TerminationHandlers::block() {
  if (restored_) return;
  const sigset_t set = termination_set();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void TerminationHandlers::restore() {
  if (restored_) return;
  block();
  restored_ = true;
  for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i) {
    if (installed_[i]) ::sigaction(kTerminationSignals[i], &old_[i], nullptr);
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

}  // namespace util
