#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>

#include "gates/gates.hpp"

// The metrics and the comparison operators: one table each, which the
// parser, the printer, the evaluation, the gate check and the report's
// comparison all read. A new metric is a line of kMetricTable (and its
// enumerator in Metric::Kind).
namespace gates {

// Which way a metric is better.
enum class Better { higher, lower, neither };

// What a metric's value counts.
enum class Unit {
  count,    // whole things: runs, tokens, feedback values
  seconds,  // a latency
  dollars,  // a cost
  score,    // an average of feedback scores
};

// What a metric is, apart from how a session's record gives it.
struct MetricInfo {
  Metric::Kind kind;
  // Its name in the conditions: the whole name ("run_count"), or, for a
  // metric of every feedback key, what follows "feedback.KEY" ("" or ".n").
  std::string_view name;
  bool per_feedback_key;
  Better better;
  Unit unit;
  // Each example of the dataset has the figure too, so that a condition on
  // it against the baseline may carry a confidence.
  bool per_example = false;
};

// The word that starts a metric of a feedback key: "feedback.KEY".
inline constexpr std::string_view kFeedbackName = "feedback";

template <class Read>
struct MetricEntry : MetricInfo {
  // (record, feedback key) -> the value, or nothing when the record lacks it.
  Read read;
};

// An entry for a figure of the record itself; `get` gives it from the record.
template <class Get>
constexpr auto own(Metric::Kind kind, std::string_view name, Better better, Unit unit, Get get) {
  const auto read = [get](const auto& record, std::string_view) {
    return std::optional<double>(get(record));
  };
  return MetricEntry<decltype(read)>{{kind, name, false, better, unit}, read};
}

// An entry for a figure of every feedback key; `get` gives it from the
// key's entry, and a record without the key has none.
enum class PerExample : bool { no, yes };

template <class Get>
constexpr auto per_key(Metric::Kind kind, std::string_view suffix, Better better, Unit unit,
                       PerExample per_example, Get get) {
  const auto read = [get](const auto& record, std::string_view key) -> std::optional<double> {
    if (!record.FeedbackStats) return std::nullopt;
    const auto* entry = record.FeedbackStats->find(key);
    if (entry == nullptr) return std::nullopt;
    return get(*entry);
  };
  return MetricEntry<decltype(read)>{
      {kind, suffix, true, better, unit, per_example == PerExample::yes}, read};
}

// Every metric, in the order of Metric::Kind, which is the order in which
// the report lists them. Each reads its value from a session's record: any
// type with the fields of a LangSmith session (`RunCount`, `TotalTokens`,
// `TotalCost`, `LatencyP50`, `LatencyP99`, and an optional `FeedbackStats`
// whose `find(key)` gives an entry with `N` and `Avg`, or null). The
// readers are generic, so this layer needs no such type.
inline constexpr auto kMetricTable = [] {
  using K = Metric::Kind;
  using enum Better;
  using enum Unit;
  return std::tuple{
      own(K::run_count, "run_count", neither, count, [](auto& r) { return r.RunCount; }),
      own(K::total_tokens, "total_tokens", lower, count, [](auto& r) { return r.TotalTokens; }),
      own(K::total_cost, "total_cost", lower, dollars, [](auto& r) { return r.TotalCost; }),
      own(K::latency_p50, "latency_p50", lower, seconds, [](auto& r) { return r.LatencyP50; }),
      own(K::latency_p99, "latency_p99", lower, seconds, [](auto& r) { return r.LatencyP99; }),
      per_key(K::feedback_avg, "", higher, score, PerExample::yes,
              [](auto& entry) { return entry.Avg; }),
      per_key(K::feedback_count, ".n", neither, count, PerExample::no,
              [](auto& entry) { return entry.N; }),
  };
}();

// The table without its readers, for those who only name the metrics.
inline constexpr auto kMetrics = std::apply(
    [](const auto&... entry) {
      return std::array<MetricInfo, sizeof...(entry)>{static_cast<const MetricInfo&>(entry)...};
    },
    kMetricTable);

constexpr bool in_kind_order(std::span<const MetricInfo> metrics) {
  for (std::size_t i = 0; i < metrics.size(); ++i) {
    if (metrics[i].kind != static_cast<Metric::Kind>(i)) return false;
  }
  return true;
}
static_assert(in_kind_order(kMetrics), "kMetricTable follows the order of Metric::Kind");

constexpr const MetricInfo& info(Metric::Kind kind) {
  return kMetrics[static_cast<std::size_t>(kind)];
}

// The value of `metric` in a session's record (see kMetricTable), or
// nothing when the record does not have it.
template <class Record>
std::optional<double> read(const Record& record, const Metric& metric) {
  return std::apply(
      [&](const auto&... entry) {
        std::optional<double> value;
        static_cast<void>(
            ((entry.kind == metric.kind && (value = entry.read(record, metric.key), true)) || ...));
        return value;
      },
      kMetricTable);
}

// What each operator is written as, what its negation is and whether a
// value passes it.
struct OperatorInfo {
  Op op;
  std::string_view text;
  Op negation;
  bool (*holds)(double value, double threshold);
};

// Every operator, in the order of Op.
inline constexpr OperatorInfo kOperators[] = {
    {Op::at_least, ">=", Op::below, [](double v, double t) { return v >= t; }},
    {Op::above, ">", Op::at_most, [](double v, double t) { return v > t; }},
    {Op::at_most, "<=", Op::above, [](double v, double t) { return v <= t; }},
    {Op::below, "<", Op::at_least, [](double v, double t) { return v < t; }},
};

constexpr bool in_op_order(std::span<const OperatorInfo> operators) {
  for (std::size_t i = 0; i < operators.size(); ++i) {
    if (operators[i].op != static_cast<Op>(i)) return false;
  }
  return true;
}
static_assert(in_op_order(kOperators), "kOperators follows the order of Op");

constexpr const OperatorInfo& info(Op op) { return kOperators[static_cast<std::size_t>(op)]; }

}  // namespace gates
