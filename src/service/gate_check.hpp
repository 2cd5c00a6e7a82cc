#pragma once

#include <vector>

#include "gates/gates.hpp"
#include "langsmith/baseline.hpp"
#include "langsmith/evaluation.hpp"
#include "langsmith/example_comparison.hpp"
#include "publish/step_outputs.hpp"
#include "util/error.hpp"

namespace service {

// A session's figures as the conditions name them, or why a figure is
// missing (no feedback_stats or not that key, a statistic not reported, a
// key given as labels or as scores). The figures refer to `session`, which
// must outlive them.
gates::Figures figures_of(const langsmith::Evaluation& session);

// The paired examples' figures of a metric in the per-example comparison,
// or why there are none. The figures refer to `comparison`, which must
// outlive them.
gates::PairedFigures paired_figures_of(const langsmith::ExampleComparison& comparison);

// Evaluates every condition against this run's session and the baseline
// found (a relative condition fails when none was found), a condition with
// a confidence against the per-example comparison.
gates::Results check_gates(const std::vector<gates::Condition>& conditions,
                           const langsmith::Evaluation& run, const langsmith::Baseline& baseline,
                           const langsmith::ExampleComparison& examples);

// How the run came out: command_failed when its command failed, else
// no_gates without conditions, else passed or failed.
publish::Verdict verdict_of(const gates::Results& results, bool command_failed);

// How many conditions failed.
int failed_gate_count(const gates::Results& results);

// Nothing when every condition held (with conditions, an info line says how
// many); otherwise the error naming every failed condition.
util::Status gate_verdict(const gates::Results& results);

}  // namespace service
