#include "langsmith/settle.hpp"

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

#include "jsonlog/logger.hpp"

namespace langsmith {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr seconds kFirstWait{2};
constexpr seconds kLongestWait{15};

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

void settle_session_info(const Endpoint& endpoint, std::optional<seconds> settle_time,
                         SessionInfo& session) {
  if (!settle_time) return;
  // (A copy: each read replaces `session`.)
  const std::string recorded_name = session.recorded_name;

  const Clock::time_point deadline = Clock::now() + *settle_time;
  std::optional<std::int32_t> previous_runs = session.first.RunCount;
  int reads = 1;
  for (Clock::duration wait = kFirstWait;;
       wait = std::min<Clock::duration>(wait * 2, kLongestWait)) {
    const Clock::duration left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      jsonlog::log(jsonlog::Level::Warn,
                   "session statistics were still changing when the settling time ran out",
                   {{"previous_run_count", count_text(previous_runs)},
                    {"run_count", count_text(session.first.RunCount)}});
      return;
    }
    std::this_thread::sleep_for(std::min(wait, left));

    auto next = GetSessionInfo(endpoint, recorded_name);
    if (!next) {
      jsonlog::log(jsonlog::Level::Warn,
                   "reading the session again failed; the report shows the last good read",
                   {{"error", next.error().message()}});
      return;
    }
    ++reads;
    const bool settled = same_counts(session.first, next->first);
    previous_runs = session.first.RunCount;
    session = std::move(*next);
    if (settled) {
      jsonlog::info(
          "session statistics settled",
          {{"reads", std::to_string(reads)}, {"run_count", count_text(session.first.RunCount)}});
      return;
    }
  }
}

}  // namespace langsmith
