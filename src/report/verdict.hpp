#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gates/gates.hpp"
#include "langsmith/baseline.hpp"
#include "langsmith/example_comparison.hpp"
#include "report/comparison.hpp"

namespace report {

// What the verdict line is made of.
struct VerdictFacts {
  std::string_view experiment_name;
  const langsmith::Baseline& baseline;
  const gates::Results& gates;
  // The metrics of both sessions (metric_figures()), when a baseline was found.
  const std::vector<MetricFigures>& compared;
  // The failed evaluation command's error text, when the run went on after it.
  std::optional<std::string_view> failed_command;
  // The per-example comparison with the baseline, when there was one to make.
  const langsmith::ExampleComparison* examples = nullptr;
  // Further findings, each said after the first part of the line and before
  // the experiment's name, in this order.
  std::vector<std::string> more = {};
};

// The one line that says how the run came out, the first that matters of:
//   ⚠️ The evaluation command failed: failed running command: exit status 2
//   ❌ 2 of 3 gates failed: feedback.correctness 0.775 (−0.075 vs main-1233),
//      latency_p99 7.40 s (+27.6 %)          (at most three, then "and N more")
//   ⚠️ No baseline experiment found for prefix "main-"      (and no gates)
//   ✅ 3 gates held · feedback.correctness 0.850 (+0.005 vs main-1233)
//   Compared with main-1233: 2 worse, 1 better, 5 unchanged
// then " · " and each of `more`, then " · " and the experiment's name.
// With per-example figures, the feedback keys' averages are counted by
// their paired verdicts instead (a label's share is not a key) ("Compared with main-1233: 2 keys
// worse, 1 better, 3 with no clear change"), and a line about gates says those counts after its
// first part. Empty when there is nothing to say: no baseline, no gates and no failed command.
// Plain text: the caller escapes it for where it goes.
//
// A change is shown as the difference for averages of feedback scores and
// relative to the baseline for the other metrics; the first one names the
// baseline. Better is higher for feedback averages, lower for latencies,
// tokens and costs; run_count and a key's count are neither.
std::string verdict_line(const VerdictFacts& facts);

}  // namespace report
