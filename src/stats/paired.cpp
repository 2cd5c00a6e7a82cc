/*
 * Reduces paired scores to counts, a mean difference and its standard error, then, given enough
 * pairs, to a t interval whose position relative to 0 sets the verdict. The sign test is added
 * only when all scores are 0 or 1. The one-sided bounds work from a finished summary, without the
 * pairs.
 */
#include "stats/paired.hpp"

#include <cmath>
#include <cstdint>

#include "stats/sign_test.hpp"
#include "stats/student_t.hpp"

namespace stats {
namespace {

bool binary_score(double score) { return score == 0 || score == 1; }

// Needs at least two pairs, as zero degrees of freedom give NaN; callers check kMinPairs first.
double t_margin(const PairedSummary& summary, double p) {
  return student_t_quantile(p, static_cast<std::int64_t>(summary.n) - 1) * summary.standard_error;
}

}  // namespace

PairedSummary summarize(std::span<const Pair> pairs) {
  PairedSummary s;
  s.n = pairs.size();
  if (s.n == 0) return s;
  s.binary = true;
  double sum = 0;
  for (const Pair& p : pairs) {
    const double d = p.run - p.baseline;
    sum += d;
    if (d < 0) {
      ++s.worse;
    } else if (d > 0) {
      ++s.better;
    } else {
      ++s.equal;
    }
    s.binary = s.binary && binary_score(p.run) && binary_score(p.baseline);
  }
  const double n = static_cast<double>(s.n);
  s.mean_difference = sum / n;
  if (s.n >= 2) {
    // Two passes: the squares are taken about the mean, not accumulated
    // raw, so that nothing cancels.
    double squares = 0;
    for (const Pair& p : pairs) {
      const double e = (p.run - p.baseline) - s.mean_difference;
      squares += e * e;
    }
    // Differences 0 and 1 have squares 0.5, giving sqrt(0.5 / 1 / 2) = 0.5.
    s.standard_error = std::sqrt(squares / (n - 1) / n);
  }
  if (s.binary) s.sign_test_p = sign_test_p(s.worse, s.better);
  if (s.n >= kMinPairs) {
    // 0.975 leaves 2.5 % in each tail, so the interval covers 95 %.
    const double margin = t_margin(s, 0.975);
    s.interval = Interval{s.mean_difference - margin, s.mean_difference + margin};
    // An interval that merely touches 0 keeps the default verdict.
    if (s.interval->high < 0) s.verdict = Verdict::worse;
    if (s.interval->low > 0) s.verdict = Verdict::better;
  }
  return s;
}

// One-sided: level 95 takes the 0.95 quantile, not the interval's 0.975.
std::optional<double> upper_bound(const PairedSummary& summary, double level) {
  if (summary.n < kMinPairs) return std::nullopt;
  return summary.mean_difference + t_margin(summary, level / 100);
}

std::optional<double> lower_bound(const PairedSummary& summary, double level) {
  if (summary.n < kMinPairs) return std::nullopt;
  return summary.mean_difference - t_margin(summary, level / 100);
}

const char* verdict_text(Verdict verdict) {
  switch (verdict) {
    case Verdict::worse:
      return "worse";
    case Verdict::better:
      return "better";
    case Verdict::no_clear_change:
      break;
  }
  return "no clear change";
}

}  // namespace stats
