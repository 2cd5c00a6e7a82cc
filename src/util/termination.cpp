#include "util/termination.hpp"

#include <fcntl.h>
#include <poll.h>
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

}  // namespace

void catch_termination_signals() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    g_wake_read.store(fds[0]);
    g_wake_write.store(fds[1]);
  }
  struct sigaction act {};
  act.sa_handler = note_termination;
  // Interrupted system calls go on: the work stops where it asks, not in
  // the middle of a write.
  act.sa_flags = SA_RESTART;
  sigemptyset(&act.sa_mask);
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

}  // namespace util
