#pragma once

#include <array>
#include <cstddef>
#include <expected>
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
  share,    // a part of a feedback key's values, from 0 to 1
};

// What a metric is, apart from how a session's record gives it.
struct MetricInfo {
  Metric::Kind kind;
  // Its name in the conditions: the whole name ("run_count"), or, for a
  // metric of every feedback key, what follows "feedback.KEY" ("", ".n";
  // a metric of every label has "" and takes the label in brackets).
  std::string_view name;
  bool per_feedback_key;
  bool per_label;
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
  // (record, metric) -> the value, or why the record has none.
  Read read;
};

// The value of an optional figure of the service's: nothing is "not
// reported".
template <class T>
constexpr Figure reported(const std::optional<T>& value) {
  if (!value) return std::unexpected(Missing::not_reported);
  return static_cast<double>(*value);
}

// An entry for a statistic of the record itself; `get` gives it from the
// record, as an optional value.
template <class Get>
constexpr auto own(Metric::Kind kind, std::string_view name, Better better, Unit unit, Get get) {
  const auto read = [get](const auto& record, const Metric&) { return reported(get(record)); };
  return MetricEntry<decltype(read)>{{kind, name, false, false, better, unit}, read};
}

// Whether each example of the dataset has the figure too.
enum class PerExample : bool { no, yes };

// An entry for a figure of every feedback key (and, `per_label`, every
// label); `get` gives it from the key's entry and the metric, and a record
// without the key has none.
template <class Get>
constexpr auto per_key(Metric::Kind kind, std::string_view suffix, bool per_label, Better better,
                       Unit unit, PerExample per_example, Get get) {
  const auto read = [get](const auto& record, const Metric& metric) -> Figure {
    if (!record.FeedbackStats) return std::unexpected(Missing::absent);
    const auto entry = record.FeedbackStats->find(metric.key);
    if (!entry) return std::unexpected(Missing::absent);
    return get(*entry, metric);
  };
  return MetricEntry<decltype(read)>{
      {kind, suffix, true, per_label, better, unit, per_example == PerExample::yes}, read};
}

// A feedback key's average: none for feedback given as labels.
constexpr auto average = [](const auto& entry, const Metric&) -> Figure {
  if (entry.Avg) return *entry.Avg;
  return std::unexpected(entry.Values.empty() ? Missing::not_reported : Missing::no_average);
};

// The share of a feedback key's label counts that the metric's label has:
// 0 for a label the key's values never carried, none for feedback given as
// scores.
constexpr auto label_share = [](const auto& entry, const Metric& metric) -> Figure {
  double total = 0;
  double count = 0;
  for (const auto& value : entry.Values) {
    total += value.count;
    if (value.label == metric.label) count = value.count;
  }
  if (entry.Values.empty()) {
    return std::unexpected(entry.Avg ? Missing::no_labels : Missing::not_reported);
  }
  if (!(total > 0)) return std::unexpected(Missing::not_reported);
  return count / total;
};

// Every metric, in the order of Metric::Kind, which is the order in which
// the report lists them. Each reads its value from a session's record: any
// type with the fields of a LangSmith session (optional `RunCount`,
// `TotalTokens`, `TotalCost`, `LatencyP50`, `LatencyP99`, and an optional
// `FeedbackStats` whose `find(key)` gives an entry with `N`, an optional
// `Avg` and `Values` of `label` and `count`, or nothing (null or an empty
// optional)). The readers are
// generic, so this layer needs no such type.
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
      per_key(K::feedback_avg, "", false, higher, score, PerExample::yes, average),
      per_key(K::feedback_count, ".n", false, neither, count, PerExample::no,
              [](auto& entry, const Metric&) -> Figure { return entry.N; }),
      per_key(K::feedback_share, "", true, neither, share, PerExample::yes, label_share),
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

// The value of `metric` in a session's record (see kMetricTable), or why
// the record has none.
template <class Record>
Figure figure(const Record& record, const Metric& metric) {
  return std::apply(
      [&](const auto&... entry) {
        Figure value = std::unexpected(Missing::absent);
        static_cast<void>(
            ((entry.kind == metric.kind && (value = entry.read(record, metric), true)) || ...));
        return value;
      },
      kMetricTable);
}

// The value of `metric` in a session's record, or nothing when the record
// has none (for whatever reason figure() gives).
template <class Record>
std::optional<double> read(const Record& record, const Metric& metric) {
  const Figure value = figure(record, metric);
  if (!value) return std::nullopt;
  return *value;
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
