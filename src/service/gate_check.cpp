#include "service/gate_check.hpp"

#include <optional>
#include <string>

#include "jsonlog/logger.hpp"
#include "util/env.hpp"
#include "util/quote.hpp"

namespace service {

util::Result<std::vector<gates::Condition>> gates_from_environment() {
  const std::string text = util::getenv_or_empty("QUORVANE_GATES");
  if (text.empty()) return std::vector<gates::Condition>{};
  auto conditions = gates::parse(text);
  if (!conditions) return conditions;
  // Without a baseline asked for, a relative condition could only fail,
  // and only once the evaluation has run.
  const auto baseline = baseline_request_from_environment();
  if (baseline && baseline->kind == BaselineRequest::Kind::none) {
    for (std::size_t i = 0; i < conditions->size(); ++i) {
      const gates::Condition& c = (*conditions)[i];
      if (!gates::needs_baseline(c)) continue;
      return util::fail("invalid QUORVANE_GATES condition " + std::to_string(i + 1) + " " +
                        util::quoted(gates::print(c)) +
                        ": no baseline to compare with: set QUORVANE_BASELINE_EXPERIMENT or "
                        "QUORVANE_BASELINE_PREFIX");
    }
  }
  return conditions;
}

gates::Figures figures_of(const Evaluation& session) {
  return [&session](const gates::Metric& metric) -> std::optional<double> {
    using Kind = gates::Metric::Kind;
    switch (metric.kind) {
      case Kind::run_count:
        return session.RunCount;
      case Kind::total_tokens:
        return session.TotalTokens;
      case Kind::total_cost:
        return session.TotalCost;
      case Kind::latency_p50:
        return session.LatencyP50;
      case Kind::latency_p99:
        return session.LatencyP99;
      case Kind::feedback_avg:
      case Kind::feedback_count: {
        if (!session.FeedbackStats) return std::nullopt;
        const FeedbackStat* stat = session.FeedbackStats->find(metric.key);
        if (stat == nullptr) return std::nullopt;
        return metric.kind == Kind::feedback_avg ? stat->Avg : stat->N;
      }
    }
    return std::nullopt;
  };
}

bool GateResults::all_held() const {
  for (const gates::Outcome& outcome : outcomes) {
    if (!outcome.held) return false;
  }
  return true;
}

util::Result<GateResults> checkGates(const Evaluation& run, const Baseline& baseline) {
  auto conditions = gates_from_environment();
  if (!conditions) return util::fail(std::move(conditions.error()));
  GateResults results;
  results.conditions = std::move(*conditions);
  if (results.conditions.empty()) return results;
  const gates::Figures run_figures = figures_of(run);
  std::optional<gates::Figures> baseline_figures;
  if (baseline.found) baseline_figures = figures_of(*baseline.found);
  results.outcomes = gates::evaluate(results.conditions, run_figures,
                                     baseline_figures ? &*baseline_figures : nullptr);
  return results;
}

util::Status gateVerdict(const GateResults& results) {
  if (results.conditions.empty()) return {};
  if (results.all_held()) {
    jsonlog::info("gates held", {{"count", std::to_string(results.conditions.size())}});
    return {};
  }
  return util::fail(gates::failure_message(results.conditions, results.outcomes));
}

}  // namespace service
