/*
 * Decides whether gate conditions hold for a run and words the reason when one does not.
 * evaluate() hands each condition to evaluate_one(), which fetches the run's figure and, for a
 * relative bound, the baseline's, then works out a threshold. Without a confidence those two
 * numbers are compared directly; with one, decide_paired() judges the per-example differences
 * instead. Outcomes keep the order of their conditions, and failure_message() relies on that when
 * it matches the two lists by index.
 */
#include <cmath>
#include <cstdio>

#include "gates/gates.hpp"
#include "gates/metrics.hpp"
#include "gates/text.hpp"
#include "util/quote.hpp"

namespace gates {
namespace {

bool finite(const std::optional<double>& v) { return v && std::isfinite(*v); }

// A fixed number is returned before the baseline is looked at; the other kinds yield nothing
// unless the baseline is present and finite.
std::optional<double> threshold_of(const Bound& bound, const std::optional<double>& baseline) {
  if (bound.kind == Bound::Kind::number) return bound.value;
  if (!finite(baseline)) return std::nullopt;
  const double b = *baseline;
  switch (bound.kind) {
    case Bound::Kind::baseline:
      return b;
    case Bound::Kind::baseline_offset:
      return b + bound.value;
    case Bound::Kind::baseline_percent:
      // With a baseline of -0.4 and a value of -5 this gives -0.4 + 0.4 * -5 / 100 = -0.42;
      // without the magnitude it would give -0.38, above the baseline.
      return b + std::fabs(b) * bound.value / 100;
    case Bound::Kind::number:
      break;
  }
  return std::nullopt;
}

// "0.71 < 0.8": the comparison that did not hold. Two different values
// that would show alike are shown in full.
std::string comparison(double value, Op op, double threshold) {
  std::string v = format_number(value), t = format_number(threshold);
  // 0.7999999999999999 against 0.8 would otherwise read "0.8 < 0.8", since format_number() rounds
  // to 15 digits.
  if (v == t && value != threshold) {
    v.clear();
    t.clear();
    append_number(v, value);
    append_number(t, threshold);
  }
  return v + " " + print(info(op).negation) + " " + t;
}

std::optional<double> value_of(const Figure& figure) {
  if (!figure) return std::nullopt;
  return *figure;
}

// A paired figure with four significant digits: "-0.07747".
std::string paired_number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", value);
  return text;
}

// The difference that a relative bound allows from the baseline.
double allowed_difference(const Bound& bound, double baseline_mean) {
  switch (bound.kind) {
    case Bound::Kind::baseline_offset:
      return bound.value;
    case Bound::Kind::baseline_percent:
      return std::fabs(baseline_mean) * bound.value / 100;
    case Bound::Kind::baseline:
    case Bound::Kind::number:
      break;
  }
  return 0;
}

// A condition with a confidence, decided by the paired examples.
void decide_paired(const Condition& c, const PairedFigures* paired, Outcome& o) {
  if (paired == nullptr) {
    o.reason = "no per-example comparison";
    return;
  }
  const auto figures = (*paired)(c.metric);
  if (!figures) {
    o.reason = "no per-example comparison (" + figures.error() + ")";
    return;
  }
  const stats::PairedSummary& s = figures->summary;
  // Returning here leaves o.paired unset, so too few pairs report a count in the reason but no
  // figures.
  if (s.n < stats::kMinPairs) {
    o.reason = "no per-example comparison (" + std::to_string(s.n) + " paired " +
               (s.n == 1 ? "example" : "examples") + ", fewer than " +
               std::to_string(stats::kMinPairs) + ")";
    return;
  }
  // The end of the range most favourable to the condition is tested. For ">= baseline - 0.02" the
  // allowed difference is -0.02: an upper bound of -0.01 holds even when the mean difference is
  // -0.05, while an upper bound of -0.03 fails.
  const bool upper = c.op == Op::at_least || c.op == Op::above;
  const double confidence = *c.confidence;
  const std::optional<double> bound =
      upper ? stats::upper_bound(s, confidence) : stats::lower_bound(s, confidence);
  const double allowed = allowed_difference(c.bound, figures->baseline_mean);
  // Recorded before the finiteness check, so that failure still carries the figures; a bound that
  // could not be computed is stored as 0.
  o.paired = Outcome::PairedOutcome{s.n, s.mean_difference, bound.value_or(0), allowed};
  if (!bound || !std::isfinite(*bound) || !std::isfinite(allowed)) {
    o.reason = "the paired figures are not finite numbers";
  } else if (info(c.op).holds(*bound, allowed)) {
    o.held = true;
  } else {
    o.reason = "mean difference " + paired_number(s.mean_difference) + " over " +
               std::to_string(s.n) + " paired examples, its one-sided " +
               format_number(confidence) + "% " + (upper ? "upper" : "lower") + " bound " +
               paired_number(*bound) + " " + print(info(c.op).negation) + " " +
               format_number(allowed);
  }
}

Outcome evaluate_one(const Condition& c, const Figures& run, const Figures* baseline,
                     const PairedFigures* paired, std::string_view without_baseline) {
  Outcome o;
  const Figure value = run(c.metric);
  o.value = value_of(value);
  const bool relative = needs_baseline(c);
  Figure base = std::unexpected(Missing::absent);
  if (relative && baseline != nullptr) {
    base = (*baseline)(c.metric);
    o.baseline = value_of(base);
  }
  const std::optional<double> threshold = threshold_of(c.bound, o.baseline);
  // A threshold that overflowed is dropped, so o.threshold is finite whenever it is set.
  if (finite(threshold)) o.threshold = threshold;

  // Comes before the checks on the run's own value: with a confidence, a missing value or
  // threshold does not fail the condition by itself.
  if (c.confidence) {
    if (baseline == nullptr) {
      o.reason = without_baseline;
    } else {
      decide_paired(c, paired, o);
    }
    return o;
  }
  // The order matters, because each test makes later dereferences valid: *o.value is read only
  // once value exists, *o.baseline only once base does.
  if (!value) {
    o.reason = missing_text(value.error());
  } else if (!std::isfinite(*o.value)) {
    o.reason = "not a finite number in this run";
  } else if (relative && baseline == nullptr) {
    o.reason = without_baseline;
  } else if (relative && !base) {
    o.reason = missing_text(base.error(), /*in_baseline=*/true);
  } else if (relative && !std::isfinite(*o.baseline)) {
    o.reason = "not a finite number in the baseline";
  } else if (!o.threshold) {
    o.reason = "the threshold is not a finite number";
  } else if (info(c.op).holds(*o.value, *o.threshold)) {
    o.held = true;
  } else {
    o.reason = comparison(*o.value, c.op, *o.threshold);
  }
  return o;
}

}  // namespace

std::string missing_text(Missing missing, bool in_baseline) {
  switch (missing) {
    case Missing::absent:
      return in_baseline ? "not in the baseline" : "not in this run";
    case Missing::not_reported:
      return in_baseline ? "not reported by LangSmith for the baseline"
                         : "not reported by LangSmith";
    case Missing::no_average:
      return in_baseline ? "no average in the baseline (categorical feedback)"
                         : "no average (categorical feedback)";
    case Missing::no_labels:
      return in_baseline ? "no labels in the baseline (numeric feedback)"
                         : "no labels (numeric feedback)";
  }
  return {};
}

std::vector<Outcome> evaluate(const std::vector<Condition>& conditions, const Figures& run,
                              const Figures* baseline, const PairedFigures* paired,
                              std::string_view without_baseline) {
  std::vector<Outcome> outcomes;
  outcomes.reserve(conditions.size());
  for (const auto& c : conditions) {
    outcomes.push_back(evaluate_one(c, run, baseline, paired, without_baseline));
  }
  return outcomes;
}

// An empty list of outcomes counts as held.
bool Results::all_held() const {
  for (const Outcome& outcome : outcomes) {
    if (!outcome.held) return false;
  }
  return true;
}

std::string failure_message(const std::vector<Condition>& conditions,
                            const std::vector<Outcome>& outcomes) {
  std::string out;
  for (std::size_t i = 0; i < conditions.size() && i < outcomes.size(); ++i) {
    const Condition& c = conditions[i];
    const Outcome& o = outcomes[i];
    if (o.held) continue;
    out += out.empty() ? "gate failed: " : "; ";
    out += util::shown(print(c.metric));
    // For a failed outcome this is true when its reason came from comparison(), which reads on
    // from the metric after a space; other reasons follow a colon. Both tests are needed, as a
    // fixed bound has a threshold even when the run's value is missing.
    const bool compared = !c.confidence && finite(o.value) && o.threshold;
    out += compared ? " " : ": ";
    out += o.reason;
    out += " (" + print(c.op) + " " + print(c.bound);
    if (c.confidence) out += " " + print_confidence(*c.confidence);
    // A relative bound gets a threshold only from a finite baseline, so o.baseline is set here.
    if (compared && needs_baseline(c)) out += ", baseline " + format_number(*o.baseline);
    out += ")";
  }
  return out;
}

}  // namespace gates
