#pragma once

#include <vector>

#include "gates/gates.hpp"
#include "service/baseline.hpp"
#include "service/evaluation.hpp"
#include "util/error.hpp"

namespace service {

// QUORVANE_GATES: unset or empty gives no conditions; any other text must
// parse (the parser's refusal names the condition and the position), and a
// condition relative to the baseline needs QUORVANE_BASELINE_EXPERIMENT or
// QUORVANE_BASELINE_PREFIX.
util::Result<std::vector<gates::Condition>> gates_from_environment();

// A session's figures as the conditions name them. A feedback metric is
// missing when the session has no feedback_stats or not that key. The
// figures refer to `session`, which must outlive them.
gates::Figures figures_of(const Evaluation& session);

// The conditions and how each came out, in the given order.
struct GateResults {
  std::vector<gates::Condition> conditions;
  std::vector<gates::Outcome> outcomes;

  bool all_held() const;
};

// Evaluates every condition of QUORVANE_GATES against this run's session
// and the baseline found (a relative condition fails when none was found).
util::Result<GateResults> checkGates(const Evaluation& run, const Baseline& baseline);

// Nothing when every condition held (with conditions, an info line says how
// many); otherwise the error naming every failed condition.
util::Status gateVerdict(const GateResults& results);

}  // namespace service
