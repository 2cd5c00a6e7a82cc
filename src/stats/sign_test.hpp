#pragma once

#include <cstddef>

namespace stats {

// The exact one-sided sign test for "worse": among the `worse` + `better`
// examples whose score changed, the probability of at least `worse` of them
// getting worse when each change is as likely up as down, that is
// P(X >= worse) for X ~ Binomial(worse + better, 1/2). 1 when nothing
// changed.
double sign_test_p(std::size_t worse, std::size_t better);

}  // namespace stats
