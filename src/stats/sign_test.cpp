#include "stats/sign_test.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace stats {
namespace {

// Up to this many changed examples every binomial coefficient, and their
// sum, fits 64 bits: the sum is counted exactly.
constexpr std::size_t kExactUpTo = 60;

double exact_tail(std::size_t worse, std::size_t m) {
  std::uint64_t coefficient = 1;  // C(m, k), from k = 0
  std::uint64_t sum = 0;
  for (std::size_t k = 0; k <= m; ++k) {
    if (k >= worse) sum += coefficient;
    // C(m, k + 1) = C(m, k) (m - k) / (k + 1), a whole number at each step.
    coefficient = coefficient * (m - k) / (k + 1);
  }
  return std::ldexp(static_cast<double>(sum), -static_cast<int>(m));
}

// The same through logarithms, where 2^-m would underflow (from m = 1075
// on). The terms fall away from the middle, so each is taken relative to
// the largest one and the sum stops once they no longer count.
double logarithmic_tail(std::size_t worse, std::size_t m) {
  const double log_half = -static_cast<double>(m) * std::numbers::ln2;
  const double lm = std::lgamma(static_cast<double>(m) + 1);
  const auto log_term = [&](std::size_t k) {
    return lm - std::lgamma(static_cast<double>(k) + 1) -
           std::lgamma(static_cast<double>(m - k) + 1) + log_half;
  };
  const std::size_t largest = std::max(worse, m / 2);
  const double top = log_term(largest);
  double sum = 0;
  for (std::size_t k = worse; k <= m; ++k) {
    const double term = std::exp(log_term(k) - top);
    sum += term;
    if (k > largest && term < 1e-18 * sum) break;
  }
  return std::min(1.0, std::exp(top) * sum);
}

}  // namespace

double sign_test_p(std::size_t worse, std::size_t better) {
  const std::size_t m = worse + better;
  if (worse == 0) return 1;
  return m <= kExactUpTo ? exact_tail(worse, m) : logarithmic_tail(worse, m);
}

}  // namespace stats
