#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stats/paired.hpp"
#include "util/error.hpp"

// The gates' conditions: a small language of thresholds on a run's figures,
// optionally relative to a baseline run's.
//
//   conditions := condition { ";" condition }
//   condition  := metric op value [ "@" number "%" ]
//                                            (blanks allowed around each part)
//   metric     := a name of gates/metrics.hpp's table ("run_count", ...)
//               | "feedback." key [ ".n" | "[" label "]" ]
//   key        := { letter | digit | "_" | "-" }+  |  quoted
//   label      := quoted
//   quoted     := '"' { char | '\"' | '\\' }+ '"'
//   op         := an operator of the same file's table (">=", ...)
//   value      := number | "baseline" [ ("+" | "-") number [ "%" ] ]
//   number     := a number as JSON writes one
//
// feedback.KEY is the key's average score, feedback.KEY.n its number of
// values, and feedback.KEY["LABEL"] the share (0 to 1) of its values that
// carry the label LABEL, for feedback given as labels.
//
// A confidence ("@ 95%", from 80 to 99.9) stands only after a bound
// relative to the baseline, on a metric that every example has (a feedback
// key's average or a label's share): the condition then fails only when the examples scored
// in both runs show, at that confidence, that it does not hold.
namespace gates {

struct Metric {
  enum class Kind {
    run_count,
    total_tokens,
    total_cost,
    latency_p50,
    latency_p99,
    feedback_avg,    // feedback.KEY
    feedback_count,  // feedback.KEY.n
    feedback_share,  // feedback.KEY["LABEL"]
  };
  Kind kind = Kind::run_count;
  std::string key;         // the feedback key, for the feedback kinds only
  std::string label = {};  // the label, for feedback_share only

  bool operator==(const Metric&) const = default;
};

enum class Op { at_least, above, at_most, below };  // >=  >  <=  <

// What the metric is compared with.
struct Bound {
  enum class Kind {
    number,           // `value`
    baseline,         // the baseline's value of the same metric
    baseline_offset,  // the baseline's value plus `value` (signed)
    // The baseline's value plus `value` percent of its magnitude (signed),
    // so that "baseline - 5%" lies below the baseline also when it is
    // negative.
    baseline_percent,
  };
  Kind kind = Kind::number;
  double value = 0;

  bool operator==(const Bound&) const = default;
};

struct Condition {
  Metric metric;
  Op op = Op::at_least;
  Bound bound;
  // The confidence in percent at which the paired examples must show that
  // the condition does not hold before it fails; nothing: the two values
  // are compared as they are.
  std::optional<double> confidence = {};

  bool operator==(const Condition&) const = default;
};

// The confidences a condition may carry, in percent.
inline constexpr double kLowestConfidence = 80;
inline constexpr double kHighestConfidence = 99.9;

// Parses the text of the variable `variable` into its conditions, in the
// given order. Refusals name the variable, the condition (counted from 1),
// its text and the position:
// `invalid GATES condition 2 "latency <= 5": unknown metric "latency"`.
util::Result<std::vector<Condition>> parse(std::string_view text, std::string_view variable);

// The condition written in the language, so that parse() of the text gives
// the same condition back: `feedback."my key" >= baseline - 0.02`.
std::string print(const Condition& condition);
std::string print(const Metric& metric);
std::string print(Op op);                         // ">="
std::string print(const Bound& bound);            // "baseline + 10%"
std::string print_confidence(double confidence);  // "@ 95%"

bool needs_baseline(const Condition& condition);

// Why a run has no value of a metric.
enum class Missing {
  absent,        // the run has no such feedback key, or no feedback at all
  not_reported,  // the service left the figure out or sent it as null
  no_average,    // a feedback key given as labels has no average score
  no_labels,     // a feedback key given as scores has no label counts
};

// A run's value of a metric, or why it has none.
using Figure = std::expected<double, Missing>;

// The reason a condition fails for a missing value, without the metric:
// "not in this run", "not reported by LangSmith", "no average (categorical
// feedback)", "no labels (numeric feedback)"; for the baseline's "not in
// the baseline", "not reported by LangSmith for the baseline", ...
std::string missing_text(Missing missing, bool in_baseline = false);

// One run's figures.
using Figures = std::function<Figure(const Metric&)>;

// What the examples scored in both runs say of a metric: the summary of
// their differences (this run's score less the baseline's) and the
// baseline's mean over them.
struct Paired {
  stats::PairedSummary summary;
  double baseline_mean = 0;
};

// The paired figures of a metric, or why there are none, as a failed
// condition's reason says it ("not offered by this LangSmith server").
using PairedFigures = std::function<std::expected<Paired, std::string>(const Metric&)>;

struct Outcome {
  bool held = false;
  std::optional<double> value;      // this run's value, when it has the metric
  std::optional<double> baseline;   // the baseline's value, for a relative bound
  std::optional<double> threshold;  // what `value` was compared with, when known
  // Why the condition failed, without the metric (shown beside it): the
  // comparison that did not hold ("0.71 < 0.8"), or a missing value's text
  // (missing_text()), "no baseline experiment", ...; empty when it held.
  std::string reason;
  // For a condition with a confidence, which the paired examples decide
  // (`value`, `baseline` and `threshold` then show the two averages as for
  // a condition without one): what they gave.
  struct PairedOutcome {
    std::size_t pairs = 0;
    double mean_difference = 0;
    // The one-sided bound of the mean difference at the confidence: its
    // upper bound for ">=" and ">", its lower bound for "<=" and "<".
    double bound = 0;
    // The difference the condition allows: the bound's offset from the
    // baseline (0 for "baseline", -0.02 for "baseline - 0.02", the
    // percentage of the baseline's mean over the pairs for "baseline - 5%").
    double allowed = 0;
  };
  std::optional<PairedOutcome> paired = {};
};

// The reason of a relative condition without a baseline, unless the
// caller knows a better one.
inline constexpr std::string_view kNoBaseline = "no baseline experiment";

// Evaluates every condition in order against this run's figures and, for
// relative bounds, the baseline's (`baseline` is null when there is no
// baseline experiment: every relative condition then fails, for the reason
// `without_baseline`). A condition with a confidence holds unless its
// one-sided bound at that confidence (of the mean difference of the paired
// examples, `paired`) lies wholly beyond the difference it allows; without
// paired figures (`paired` null, or none for the metric), or with fewer
// than stats::kMinPairs pairs, it fails: "no per-example comparison (...)".
std::vector<Outcome> evaluate(const std::vector<Condition>& conditions, const Figures& run,
                              const Figures* baseline, const PairedFigures* paired = nullptr,
                              std::string_view without_baseline = kNoBaseline);

// The conditions and how each came out, in the given order.
struct Results {
  std::vector<Condition> conditions;
  std::vector<Outcome> outcomes;

  bool all_held() const;
};

// "gate failed: " and every failed condition with the values compared, in
// the given order and separated by "; " (each metric as util::shown() shows
// it); empty when every condition held.
//   gate failed: feedback.correctness 0.71 < 0.8 (>= baseline - 0.02, baseline 0.82);
//   feedback.style: not in this run (>= 0.5)
std::string failure_message(const std::vector<Condition>& conditions,
                            const std::vector<Outcome>& outcomes);

// A figure as messages and the report show it: the shortest text that reads
// back as the value rounded to 15 significant digits, so that arithmetic
// noise does not show (0.82 - 0.02 gives "0.8", not "0.7999999999999999").
std::string format_number(double value);

}  // namespace gates
