#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "langsmith/baseline.hpp"
#include "langsmith/evaluation.hpp"
#include "langsmith/example_scores.hpp"
#include "langsmith/sessions.hpp"
#include "stats/paired.hpp"

namespace langsmith {

// Whether the run compares its examples one by one with the baseline's
// (when a baseline was found).
enum class ExamplesMode { on, off };

// This run's examples beside the baseline's, one measure at a time.
struct ExampleComparison {
  enum class State {
    none,         // no baseline experiment to compare with
    off,          // turned off
    no_dataset,   // this run's session names no dataset
    not_offered,  // the server does not offer the query
    failed,       // a request or an answer failed (a warning says which)
    done,
  };
  State state = State::none;

  std::vector<ExampleScores::Example> examples;  // as the answers listed them
  std::size_t new_examples = 0;                  // with runs in this run only
  std::size_t dropped_examples = 0;              // in the baseline only
  std::size_t errored_runs = 0;                  // of this run, left out of the scores
  std::size_t baseline_errored_runs = 0;
  bool truncated = false;  // more examples followed the last page read

  struct MeasureComparison {
    Measure measure;
    std::vector<std::uint32_t> examples;  // indices into `examples`, aligned with `pairs`
    std::vector<stats::Pair> pairs;
    stats::PairedSummary summary;
  };
  std::vector<MeasureComparison> measures;  // keys in byte order, averages before labels

  // The comparison of `measure`; null when no example has it in both.
  const MeasureComparison* find(const Measure& measure) const;
};

// Why a comparison in `state` has no figures, as the report and the gates
// say it ("not offered by this LangSmith server"); empty for done, none and
// off (the setting that turned it off is the run's to name).
std::string unavailable_reason(ExampleComparison::State state);

// Reads the examples of this run's dataset with the runs of this run's and
// the baseline's experiments and pairs them up, when a baseline was found
// and `mode` is on. A server without the query leaves an info line; any
// other failure a warning: either way the rest of the run goes on.
ExampleComparison compare_examples(const Endpoint& endpoint, ExamplesMode mode,
                                   const Evaluation& run, const Baseline& baseline);

// The comparison that the scores give (state done), which takes their
// examples over.
ExampleComparison compare(ExampleScores&& scores);

}  // namespace langsmith
