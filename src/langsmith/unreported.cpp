/*
 * Gathers the keys of the statistics a session lacks and logs them as one warning;
 * warn_unreported() takes its list from unreported_figures(), so both name the same figures.
 */
#include "langsmith/unreported.hpp"

#include <optional>
#include <string_view>

#include "jsonlog/logger.hpp"
#include "util/quote.hpp"

namespace langsmith {

std::vector<std::string> unreported_figures(const Evaluation& session) {
  std::vector<std::string> out;
  const auto note = [&out](std::string_view key, bool reported) {
    if (!reported) out.emplace_back(key);
  };
  note("total_cost", session.TotalCost.has_value());
  note("total_tokens", session.TotalTokens.has_value());
  note("latency_p50", session.LatencyP50.has_value());
  note("latency_p99", session.LatencyP99.has_value());
  note("run_count", session.RunCount.has_value());
  // A session with no feedback statistics at all adds nothing here, since there are no keys to
  // name.
  if (session.FeedbackStats) {
    for (const auto& [key, stat] : *session.FeedbackStats) {
      // Values without an average are enough to pass a key over; it is named only when it has
      // neither.
      if (!stat.Avg && stat.Values.empty()) {
        out.push_back("feedback_stats." + util::shown(key) + ".avg");
      }
    }
  }
  return out;
}

void warn_unreported(const Evaluation& session) {
  const std::vector<std::string> figures = unreported_figures(session);
  if (figures.empty()) return;
  std::string list;
  for (const std::string& figure : figures) {
    // The separator goes before every figure but the first: "total_cost, run_count".
    if (!list.empty()) list += ", ";
    list += figure;
  }
  jsonlog::log(jsonlog::Level::Warn,
               "LangSmith did not report these statistics: the summary shows them as 0, the "
               "gates and the comparison as missing",
               {{"figures", list}});
}

}  // namespace langsmith
