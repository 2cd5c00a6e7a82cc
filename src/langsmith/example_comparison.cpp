/*
 * Builds the per-example comparison of a run with its baseline, or the state that tells why there
 * is none. compare_examples() settles the cases that need no request first, then lets
 * read_example_runs() fill an ExampleScores and hands that to compare(), which uses it up.
 * Failures come back as a state with a log line instead of an error, so the caller can carry on.
 */
#include "langsmith/example_comparison.hpp"

#include <utility>

#include "jsonlog/logger.hpp"
#include "langsmith/experiment_runs.hpp"
#include "util/termination.hpp"

namespace langsmith {

// The result points into `measures`, so it must not outlive this comparison or a change to that
// vector.
const ExampleComparison::MeasureComparison* ExampleComparison::find(const Measure& measure) const {
  for (const MeasureComparison& m : measures) {
    if (m.measure == measure) return &m;
  }
  return nullptr;
}

std::string unavailable_reason(ExampleComparison::State state) {
  // With no default label, a compiler that checks enum switches can point out a state added later
  // but not handled here.
  switch (state) {
    case ExampleComparison::State::no_dataset:
      return "this run's experiment has no dataset";
    case ExampleComparison::State::not_offered:
      return "not offered by this LangSmith server";
    case ExampleComparison::State::failed:
      return "the request failed; the log's warning says why";
    case ExampleComparison::State::none:
    case ExampleComparison::State::off:
    case ExampleComparison::State::done:
      break;
  }
  return "";
}

ExampleComparison compare(ExampleScores&& scores) {
  ExampleComparison c;
  c.state = ExampleComparison::State::done;
  // The counts and pairs are read before take_examples(), since the counts are worked out from the
  // very examples it takes away.
  c.new_examples = scores.new_examples();
  c.dropped_examples = scores.dropped_examples();
  c.errored_runs = scores.errored_runs(Side::run);
  c.baseline_errored_runs = scores.errored_runs(Side::baseline);
  std::vector<ExampleScores::Paired> all = scores.paired();
  c.examples = std::move(scores).take_examples();
  for (ExampleScores::Paired& paired : all) {
    ExampleComparison::MeasureComparison m;
    // Summarized first, because the pairs are moved out of `paired` below.
    m.summary = stats::summarize(paired.pairs);
    m.measure = std::move(paired.measure);
    m.examples = std::move(paired.examples);
    m.pairs = std::move(paired.pairs);
    c.measures.push_back(std::move(m));
  }
  return c;
}

ExampleComparison compare_examples(const Endpoint& endpoint, ExamplesMode mode,
                                   const Evaluation& run, const Baseline& baseline) {
  ExampleComparison none;
  // Tested before the mode, so a run without a baseline reports `none` even when comparisons are
  // turned off.
  if (!baseline.found) return none;
  if (mode == ExamplesMode::off) {
    none.state = ExampleComparison::State::off;
    return none;
  }
  if (run.ReferenceDatasetID.empty()) {
    none.state = ExampleComparison::State::no_dataset;
    jsonlog::info("no per-example comparison: " + unavailable_reason(none.state));
    return none;
  }

  ExampleScores scores;
  auto read =
      read_example_runs(endpoint, run.ReferenceDatasetID, {run.ID, baseline.found->ID}, scores);
  if (!read) {
    none.state = ExampleComparison::State::failed;
    // A caught termination signal stopped the request: the run ends as the
    // signal says, without a warning of its own.
    if (util::termination_signal() != 0) return none;
    jsonlog::log(jsonlog::Level::Warn, "per-example comparison failed",
                 {{"error", read.error().message()}});
    return none;
  }
  if (read->outcome == ExampleRunsRead::Outcome::not_offered) {
    none.state = ExampleComparison::State::not_offered;
    jsonlog::info("no per-example comparison: " + unavailable_reason(none.state));
    return none;
  }
  ExampleComparison c = compare(std::move(scores));
  // A truncated read still ends in state done, with figures for the examples that were read; only
  // this flag tells the difference.
  c.truncated = read->outcome == ExampleRunsRead::Outcome::truncated;
  jsonlog::info("per-example comparison", {{"examples", std::to_string(c.examples.size())},
                                           {"pages", std::to_string(read->pages)}});
  return c;
}

}  // namespace langsmith
