#pragma once

#include <cstddef>
#include <optional>
#include <span>

namespace stats {

// One example scored in both experiments.
struct Pair {
  double run = 0;       // this run's score
  double baseline = 0;  // the baseline's score
};

// Fewer pairs than this give no interval: the t interval would rest on too
// little to tell anything.
inline constexpr std::size_t kMinPairs = 10;

// Confidence levels that a bound may be asked at, in percent.
inline constexpr double kLowestLevel = 80;
inline constexpr double kHighestLevel = 99.9;

// What the paired examples say about a change from the baseline: a higher
// score is better.
enum class Verdict {
  worse,            // the whole 95 % interval of the mean difference is below 0
  better,           // ... above 0
  no_clear_change,  // it holds 0, or there is no interval
};

struct Interval {
  double low = 0;
  double high = 0;
};

// The differences run - baseline of the paired examples, summed up.
struct PairedSummary {
  std::size_t n = 0;  // pairs
  std::size_t worse = 0;
  std::size_t better = 0;
  std::size_t equal = 0;
  double mean_difference = 0;  // 0 without pairs
  // The standard error of the mean difference (the differences' sample
  // standard deviation over sqrt(n)); 0 with fewer than two pairs.
  double standard_error = 0;
  // Every score of both experiments is 0 or 1.
  bool binary = false;
  // The 95 % paired t interval (n - 1 degrees of freedom), from kMinPairs
  // pairs on.
  std::optional<Interval> interval;
  // For binary scores: the exact one-sided sign test's p for "worse", from
  // the pairs that changed.
  std::optional<double> sign_test_p;
  Verdict verdict = Verdict::no_clear_change;
};

PairedSummary summarize(std::span<const Pair> pairs);

// The one-sided bounds of the mean difference at `level` percent
// (kLowestLevel to kHighestLevel): the mean difference is at most the
// upper bound (at least the lower one) with that confidence. Nothing with
// fewer than kMinPairs pairs.
std::optional<double> upper_bound(const PairedSummary& summary, double level);
std::optional<double> lower_bound(const PairedSummary& summary, double level);

// "worse", "better", "no clear change".
const char* verdict_text(Verdict verdict);

}  // namespace stats
