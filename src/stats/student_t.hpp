#pragma once

#include <cstdint>

namespace stats {

// P(T <= t) for Student's t distribution with `df` degrees of freedom
// (df >= 1).
double student_t_cdf(double t, std::int64_t df);

// The quantile of Student's t distribution: the t with P(T <= t) = p, for
// 0 < p < 1 and df >= 1. Accurate to about 1e-10 over the levels a
// comparison uses (p from 0.5 to 0.9995).
double student_t_quantile(double p, std::int64_t df);

// The standard normal distribution's quantile, for 0 < p < 1.
double normal_quantile(double p);

}  // namespace stats
