#include "stats/student_t.hpp"

#include <cmath>
#include <limits>
#include <numbers>

namespace stats {
namespace {

// From this many degrees of freedom on, the quantile comes from the
// Cornish-Fisher expansion around the normal quantile, whose first omitted
// term is below 1e-10 there for every p up to 0.9995; below it, from the
// distribution function's finite sum, which takes df / 2 terms.
constexpr std::int64_t kExpansionFrom = 1000;
constexpr int kMaxSteps = 200;

double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::numbers::sqrt2); }

double normal_density(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2 * std::numbers::pi); }

// atan(x) for x >= 0 without the C library's trigonometric functions
// (whose tables, four variants each, would be most of what the statistics
// add to the static executable): above 1 as pi/2 - atan(1/x); then three
// halvings of the angle (atan(x) = 2 atan(x / (1 + sqrt(1 + x^2)))) bring
// it under pi/32, where the series x - x^3/3 + x^5/5 - ... is exact to
// the last bit within twelve terms.
double arc_tangent(double x) {
  if (x > 1) return std::numbers::pi / 2 - arc_tangent(1 / x);
  double y = x;
  for (int i = 0; i < 3; ++i) y /= 1 + std::sqrt(1 + y * y);
  const double y2 = y * y;
  double sum = 0;
  for (int k = 23; k >= 1; k -= 2) sum = 1.0 / k - y2 * sum;
  return 8 * y * sum;
}

// P(|T| < t) for t >= 0, from the closed forms for whole degrees of freedom:
// with theta = atan(t / sqrt(df)), c = cos(theta) = sqrt(df / (df + t^2)),
// s = sin(theta) = t / sqrt(df + t^2),
//   odd df:  (2 / pi) (theta + s c (1 + 2/3 c^2 + 2*4/(3*5) c^4 + ...)),
//   even df: s (1 + 1/2 c^2 + 1*3/(2*4) c^4 + ...),
// each sum running to the power c^(df - 3), respectively c^(df - 2).
double central_probability(double t, std::int64_t df) {
  const double v = static_cast<double>(df);
  const double x = t / std::sqrt(v);
  // 1 / (1 + x^2) and x / sqrt(1 + x^2), kept finite for the largest t.
  const double c2 = x > 1e150 ? 0 : 1 / (1 + x * x);
  const double c = std::sqrt(c2);
  const double s = x > 1e150 ? 1 : x * c;
  double sum = 1;
  double term = 1;
  if (df % 2 == 1) {
    const double theta = arc_tangent(x);
    if (df == 1) return 2 * theta / std::numbers::pi;
    for (std::int64_t k = 1; 2 * k + 1 <= df - 1; ++k) {
      term *= c2 * static_cast<double>(2 * k) / static_cast<double>(2 * k + 1);
      sum += term;
    }
    return 2 / std::numbers::pi * (theta + s * c * sum);
  }
  for (std::int64_t k = 1; 2 * k <= df - 2; ++k) {
    term *= c2 * static_cast<double>(2 * k - 1) / static_cast<double>(2 * k);
    sum += term;
  }
  return s * sum;
}

double density(double t, std::int64_t df) {
  const double v = static_cast<double>(df);
  const double log_scale =
      std::lgamma((v + 1) / 2) - std::lgamma(v / 2) - 0.5 * std::log(v * std::numbers::pi);
  return std::exp(log_scale - (v + 1) / 2 * std::log1p(t * t / v));
}

// Abramowitz and Stegun 26.7.5: t = x + g1/v + g2/v^2 + g3/v^3 + g4/v^4.
double cornish_fisher(double x, std::int64_t df) {
  const double v = static_cast<double>(df);
  const double x2 = x * x;
  const double g1 = (x2 + 1) * x / 4;
  const double g2 = ((5 * x2 + 16) * x2 + 3) * x / 96;
  const double g3 = (((3 * x2 + 19) * x2 + 17) * x2 - 15) * x / 384;
  const double g4 = ((((79 * x2 + 776) * x2 + 1482) * x2 - 1920) * x2 - 945) * x / 92160;
  return x + (g1 + (g2 + (g3 + g4 / v) / v) / v) / v;
}

// The quantile for p >= 0.5 by Newton's method on the distribution
// function (for one degree of freedom too, rather than by the tangent). That function is concave
// above 0, so steps taken from below the root stay below it and rise to it; the normal quantile
// lies below it.
double upper_quantile(double p, std::int64_t df) {
  if (df == 2) return (2 * p - 1) / std::sqrt(2 * p * (1 - p));
  double t = normal_quantile(p);
  if (df >= kExpansionFrom) return cornish_fisher(t, df);
  for (int step = 0; step < kMaxSteps; ++step) {
    const double f = density(t, df);
    if (!(f > 0)) break;
    const double move = (p - student_t_cdf(t, df)) / f;
    t += move;
    if (std::fabs(move) <= 1e-14 * std::max(1.0, t)) break;
  }
  return t;
}

}  // namespace

double normal_quantile(double p) {
  if (!(p > 0 && p < 1)) return std::numeric_limits<double>::quiet_NaN();
  if (p < 0.5) return -normal_quantile(1 - p);
  // Newton's method from 0, where the function is concave on the way up.
  double x = 0;
  for (int step = 0; step < kMaxSteps; ++step) {
    const double move = (p - normal_cdf(x)) / normal_density(x);
    x += move;
    if (std::fabs(move) <= 1e-15 * std::max(1.0, x)) break;
  }
  return x;
}

double student_t_cdf(double t, std::int64_t df) {
  if (std::isnan(t) || df < 1) return std::numeric_limits<double>::quiet_NaN();
  if (std::isinf(t)) return t > 0 ? 1 : 0;
  const double central = central_probability(std::fabs(t), df);
  return t >= 0 ? 0.5 + central / 2 : 0.5 - central / 2;
}

double student_t_quantile(double p, std::int64_t df) {
  if (!(p > 0 && p < 1) || df < 1) return std::numeric_limits<double>::quiet_NaN();
  if (p < 0.5) return -upper_quantile(1 - p, df);
  return upper_quantile(p, df);
}

}  // namespace stats
