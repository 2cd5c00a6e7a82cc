#include "langsmith/settle.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "jsonlog/logger.hpp"
#include "util/termination.hpp"

namespace langsmith {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kFirstWait{2000};
constexpr milliseconds kLongestWait{15000};

// Whether two reads of a session show the same counts: runs, and the
// count of every feedback key (a key in one read only differs).
bool same_counts(const Evaluation& a, const Evaluation& b) {
  if (a.RunCount != b.RunCount) return false;
  const FeedbackStats none;
  const FeedbackStats& fa = a.FeedbackStats ? *a.FeedbackStats : none;
  const FeedbackStats& fb = b.FeedbackStats ? *b.FeedbackStats : none;
  if (fa.size() != fb.size()) return false;
  // Both are ordered by key.
  return std::equal(fa.begin(), fa.end(), fb.begin(), [](const auto& x, const auto& y) {
    return x.key == y.key && x.stat.N == y.stat.N;
  });
}

// A run count as the log lines show it.
std::string count_text(const std::optional<std::int32_t>& count) {
  return count ? std::to_string(*count) : "not reported";
}

}  // namespace

std::optional<milliseconds> settle_wait(int reads, milliseconds left) {
  if (left <= milliseconds::zero()) return std::nullopt;
  milliseconds wait = kFirstWait;
  for (int n = 1; n < reads && wait < kLongestWait; ++n) wait *= 2;
  return std::min({wait, kLongestWait, left});
}

void settle_session_info(const Endpoint& endpoint, std::optional<seconds> settle_time,
                         SessionInfo& session) {
  if (!settle_time) return;
  // (A copy: each read replaces `session`.)
  const std::string recorded_name = session.recorded_name;

  const Clock::time_point deadline = Clock::now() + *settle_time;
  std::optional<std::int32_t> previous_runs = session.first.RunCount;
  for (int reads = 1;; ++reads) {
    const auto wait =
        settle_wait(reads, std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
    if (!wait) {
      jsonlog::log(jsonlog::Level::Warn,
                   "session statistics were still changing when the settling time ran out",
                   {{"previous_run_count", count_text(previous_runs)},
                    {"run_count", count_text(session.first.RunCount)}});
      return;
    }
    // The job is being stopped: the run ends where it is.
    if (!util::wait_unless_terminated(*wait)) return;

    auto next =
        GetSessionInfo(endpoint, recorded_name, std::max(deadline, Clock::now() + kLeastReadTime));
    if (util::termination_signal() != 0) return;
    if (!next) {
      jsonlog::log(jsonlog::Level::Warn,
                   "reading the session again failed; the report shows the last good read",
                   {{"error", next.error().message()}});
      return;
    }
    const bool settled = same_counts(session.first, next->first);
    previous_runs = session.first.RunCount;
    session = std::move(*next);
    if (settled) {
      jsonlog::info("session statistics settled",
                    {{"reads", std::to_string(reads + 1)},
                     {"run_count", count_text(session.first.RunCount)}});
      return;
    }
  }
}

}  // namespace langsmith
