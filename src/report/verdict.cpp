/*
 * Builds the single line that says how a run came out. verdict_line() takes the first case that
 * applies (failed command, gates, missing baseline, comparison), lets one helper write the first
 * part, then adds the further findings and the experiment's name. Figures writes a metric with its
 * change and remembers whether the baseline has been named, so the items of one line have to share
 * one instance. The result is plain text, and the helpers rely on the case already chosen:
 * compared_with(), for one, reads the baseline without testing for it.
 */
#include "report/verdict.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "gates/metrics.hpp"
#include "report/figures.hpp"

namespace report {
namespace {

constexpr std::string_view kWarning = "\xe2\x9a\xa0\xef\xb8\x8f ";  // "⚠️ "
constexpr std::string_view kFailed = "\xe2\x9d\x8c ";               // "❌ "
constexpr std::string_view kHeld = "\xe2\x9c\x85 ";                 // "✅ "
constexpr std::string_view kSeparator = " \xc2\xb7 ";               // " · "

std::string count_of(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// Says a metric's figure and how it moved, naming the baseline the first
// time a change is shown.
class Figures {
 public:
  // Keeps a reference, so the facts must outlive this object.
  explicit Figures(const VerdictFacts& facts) : facts_(facts) {}

  // "feedback.correctness 0.775 (−0.075 vs main-1233)", "latency_p99 7.40 s
  // (+27.6 %)"; without the baseline's figure "run_count 3".
  std::string with_change(const gates::Metric& metric, double value) {
    const gates::Unit unit = gates::info(metric.kind).unit;
    std::string out = gates::print(metric) + " " + figure_text(value, unit);
    // An empty result leaves named_ alone, so the baseline is named by the first metric that does
    // have a figure there.
    const std::optional<double> base = baseline_of(metric);
    if (!base) return out;
    out += " (";
    // Scores and shares show the plain difference: 0.775 against 0.850 gives −0.075. Other units
    // show a relative change: 7.40 against 5.80 gives +27.6 %. A baseline of 0 also takes the
    // difference, as there is nothing to divide by.
    if (unit == gates::Unit::score || unit == gates::Unit::share || *base == 0) {
      out += difference_text(value, *base, unit);
    } else {
      out += relative_change_text(value, *base);
    }
    if (!named_) {
      out += " vs ";
      out += facts_.baseline.found->Name;
      named_ = true;
    }
    out += ')';
    return out;
  }

  // Empty when there is no baseline or when the baseline lacks this metric. A figure therefore
  // implies a found baseline, which with_change() relies on when it reads the name.
  std::optional<double> baseline_of(const gates::Metric& metric) const {
    if (!facts_.baseline.found) return std::nullopt;
    return gates::read(*facts_.baseline.found, metric);
  }

 private:
  const VerdictFacts& facts_;
  bool named_ = false;
};

// A failed condition: with the change where there is one, else the
// comparison that did not hold ("run_count 3 < 5"), else the reason
// ("feedback.style (not in this run)").
std::string failed_item(Figures& figures, const gates::Condition& condition,
                        const gates::Outcome& outcome) {
  const gates::Unit unit = gates::info(condition.metric.kind).unit;
  // A missing or non-finite value, or a missing threshold, leaves nothing to compare, and the item
  // falls back to the outcome's reason.
  const bool compared = outcome.value && std::isfinite(*outcome.value) && outcome.threshold;
  if (compared) {
    if (figures.baseline_of(condition.metric)) {
      return figures.with_change(condition.metric, *outcome.value);
    }
    // The negated operator makes the text a true statement: a condition asking for at least 5 that
    // got 3 reads "3 < 5".
    return gates::print(condition.metric) + " " + figure_text(*outcome.value, unit) + " " +
           gates::print(gates::info(condition.op).negation) + " " +
           figure_text(*outcome.threshold, unit);
  }
  std::string out = gates::print(condition.metric);
  if (outcome.value && std::isfinite(*outcome.value))
    out += " " + figure_text(*outcome.value, unit);
  return out + " (" + outcome.reason + ")";
}

std::string gates_failed(const VerdictFacts& facts) {
  const gates::Results& gates = facts.gates;
  // Shared by all items, so that only the first change shown carries "vs" and the baseline's name.
  Figures figures(facts);
  std::size_t failed = 0;
  std::string items;
  constexpr std::size_t kNamed = 3;
  for (std::size_t i = 0; i < gates.conditions.size() && i < gates.outcomes.size(); ++i) {
    if (gates.outcomes[i].held) continue;
    // Failures past the third are counted but not spelled out: five outcomes that did not hold
    // give three items and "and 2 more".
    if (failed < kNamed) {
      if (failed > 0) items += ", ";
      items += failed_item(figures, gates.conditions[i], gates.outcomes[i]);
    }
    ++failed;
  }
  // Conditions without an outcome did not hold either.
  failed += gates.conditions.size() - std::min(gates.conditions.size(), gates.outcomes.size());
  std::string out(kFailed);
  out += std::to_string(failed) + " of " + count_of(gates.conditions.size(), "gate", "gates") +
         " failed: " + items;
  if (failed > kNamed) out += " and " + std::to_string(failed - kNamed) + " more";
  return out;
}

std::string gates_held(const VerdictFacts& facts) {
  const gates::Results& gates = facts.gates;
  std::string out(kHeld);
  out += count_of(gates.conditions.size(), "gate", "gates") + " held";
  // Only the first condition's figure is shown, and only if it has a value. Outcomes match
  // conditions by index, and verdict_line() comes here only with at least one condition.
  if (!gates.outcomes.empty() && gates.outcomes.front().value) {
    const gates::Outcome& first = gates.outcomes.front();
    Figures figures(facts);
    out += kSeparator;
    out += figures.with_change(gates.conditions.front().metric, *first.value);
  }
  return out;
}

// The measures counted by their paired verdicts, "2 keys worse, 1 better,
// 3 with no clear change" (the first count names what is counted); empty
// without per-example figures.
std::string key_verdicts(const VerdictFacts& facts) {
  if (facts.examples == nullptr || facts.examples->measures.empty()) return "";
  std::size_t counts[3] = {0, 0, 0};  // worse, better, no clear change
  for (const auto& m : facts.examples->measures) {
    if (m.measure.label) continue;  // a label's share is not a key
    // Any verdict other than worse or better lands in the third count.
    ++counts[m.summary.verdict == stats::Verdict::worse    ? 0
             : m.summary.verdict == stats::Verdict::better ? 1
                                                           : 2];
  }
  static constexpr std::string_view kWhat[] = {"worse", "better", "with no clear change"};
  // Reached when every measure is a label; the empty text makes compared_with() count metrics
  // instead.
  if (counts[0] + counts[1] + counts[2] == 0) return "";
  std::string out;
  for (std::size_t i = 0; i < 3; ++i) {
    if (counts[i] == 0) continue;
    // Zero counts are skipped, so the noun goes with the first count written: 0, 1 and 3 give "1
    // key better, 3 with no clear change".
    if (out.empty()) {
      out = count_of(counts[i], "key", "keys");
    } else {
      out += ", " + std::to_string(counts[i]);
    }
    out += ' ';
    out += kWhat[i];
  }
  return out;
}

std::string compared_with(const VerdictFacts& facts) {
  const std::string prefix = "Compared with " + facts.baseline.found->Name + ": ";
  if (const std::string keys = key_verdicts(facts); !keys.empty()) return prefix + keys;
  std::size_t worse = 0, better = 0, unchanged = 0;
  for (const MetricFigures& f : facts.compared) {
    const gates::Better way = gates::info(f.metric.kind).better;
    // A metric without a better direction, or with a figure on one side only, enters none of the
    // three counts.
    if (way == gates::Better::neither || !f.run || !f.baseline) continue;
    // Equality is exact, so the smallest difference counts as better or worse. Where lower is
    // better, 7.4 against 5.8 is a rise, which does not match the direction, and counts as worse.
    if (*f.run == *f.baseline) {
      ++unchanged;
    } else if ((*f.run > *f.baseline) == (way == gates::Better::higher)) {
      ++better;
    } else {
      ++worse;
    }
  }
  return prefix + std::to_string(worse) + " worse, " + std::to_string(better) + " better, " +
         std::to_string(unchanged) + " unchanged";
}

std::string no_baseline(const VerdictFacts& facts) {
  std::string text = langsmith::baseline_missing_text(facts.baseline);
  // Capitalises an ASCII letter only ("n" is 110, "N" is 78); other first bytes, such as those of
  // a UTF-8 sequence, stay as they are.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
  return std::string(kWarning) + text;
}

}  // namespace

std::string verdict_line(const VerdictFacts& facts) {
  const bool with_gates = !facts.gates.conditions.empty();
  const bool baseline_asked = facts.baseline.request.kind != langsmith::BaselineRequest::Kind::none;
  std::string out;
  // Comes before the gates, so after a failed command the line gives no gate results even when
  // there are conditions.
  if (facts.failed_command) {
    out = std::string(kWarning) +
          "The evaluation command failed: " + std::string(*facts.failed_command);
  } else if (with_gates) {
    out = facts.gates.all_held() ? gates_held(facts) : gates_failed(facts);
    // Added only here, because compared_with() already puts these counts in its own text.
    if (const std::string keys = key_verdicts(facts); !keys.empty()) {
      out += kSeparator;
      out += keys;
    }
  } else if (baseline_asked && !facts.baseline.found) {
    out = no_baseline(facts);
  } else if (facts.baseline.found) {
    out = compared_with(facts);
  } else {
    // Returns before the common ending, so neither `more` nor the experiment's name makes a line
    // by itself.
    return "";
  }
  for (const std::string& more : facts.more) {
    out += kSeparator;
    out += more;
  }
  out += kSeparator;
  out += facts.experiment_name;
  return out;
}

}  // namespace report
