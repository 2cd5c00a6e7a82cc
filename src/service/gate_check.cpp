/*
 * Turns a session, its baseline and the per-example comparison into gate outcomes, then into a
 * verdict and step outputs. The figures are closures that look a metric up only when called, and
 * check_gates() hands them to gates::evaluate(). Judging and failing are separate steps:
 * judge_gates() stores the results in the RunState and succeeds even if a gate failed, and
 * let_gates_decide() later turns those stored results into the stage's status. It must therefore
 * run after judge_gates().
 */
#include "service/gate_check.hpp"

#include <optional>
#include <string>

#include "gates/metrics.hpp"
#include "jsonlog/logger.hpp"
#include "report/comparison.hpp"
#include "service/settings.hpp"
#include "service/stages.hpp"

namespace service {

gates::Figures figures_of(const langsmith::Evaluation& session) {
  return [&session](const gates::Metric& metric) { return gates::figure(session, metric); };
}

gates::PairedFigures paired_figures_of(const langsmith::ExampleComparison& comparison) {
  using Result = std::expected<gates::Paired, std::string>;
  return [&comparison](const gates::Metric& metric) -> Result {
    if (comparison.state == langsmith::ExampleComparison::State::off) {
      return std::unexpected(examples_turned_off());
    }
    if (comparison.state != langsmith::ExampleComparison::State::done) {
      return std::unexpected(langsmith::unavailable_reason(comparison.state));
    }
    // The label is part of the lookup only for a feedback share; other kinds search with no label,
    // so the key alone identifies them.
    const langsmith::Measure measure{metric.key, metric.kind == gates::Metric::Kind::feedback_share
                                                     ? std::optional<std::string>(metric.label)
                                                     : std::nullopt};
    const auto* measured = comparison.find(measure);
    if (measured == nullptr) return std::unexpected("no example scored in both experiments");
    // The baseline mean starts at 0 and is built from the same pairs as the summary, not from the
    // baseline session's own figure: baselines 0.5 and 1.0 give 1.5 / 2 = 0.75.
    gates::Paired paired{measured->summary, 0};
    for (const stats::Pair& p : measured->pairs) paired.baseline_mean += p.baseline;
    paired.baseline_mean /= static_cast<double>(measured->pairs.size());
    return paired;
  };
}

gates::Results check_gates(const std::vector<gates::Condition>& conditions,
                           const langsmith::Evaluation& run, const langsmith::Baseline& baseline,
                           const langsmith::ExampleComparison& examples) {
  gates::Results results;
  results.conditions = conditions;
  // Without conditions the outcomes stay empty too, which failed_gate_count() then counts as 0.
  if (results.conditions.empty()) return results;
  const gates::Figures run_figures = figures_of(run);
  std::optional<gates::Figures> baseline_figures;
  if (baseline.found) baseline_figures = figures_of(*baseline.found);
  const gates::PairedFigures paired = paired_figures_of(examples);
  // A null baseline pointer means none was found; the last argument words the reason, which
  // differs when the baseline is the run's own experiment.
  results.outcomes = gates::evaluate(
      results.conditions, run_figures, baseline_figures ? &*baseline_figures : nullptr, &paired,
      baseline.own_experiment ? langsmith::kOwnExperimentText : gates::kNoBaseline);
  return results;
}

publish::Verdict verdict_of(const gates::Results& results, bool command_failed) {
  // Tested first, so a failed command outranks gates that all held.
  if (command_failed) return publish::Verdict::command_failed;
  if (results.conditions.empty()) return publish::Verdict::no_gates;
  return results.all_held() ? publish::Verdict::passed : publish::Verdict::failed;
}

int failed_gate_count(const gates::Results& results) {
  int failed = 0;
  for (const gates::Outcome& outcome : results.outcomes) failed += outcome.held ? 0 : 1;
  return failed;
}

util::Status gate_verdict(const gates::Results& results) {
  if (results.conditions.empty()) return {};
  if (results.all_held()) {
    jsonlog::info("gates held", {{"count", std::to_string(results.conditions.size())}});
    return {};
  }
  return util::fail(gates::failure_message(results.conditions, results.outcomes));
}

util::Status judge_gates(RunState& run) {
  run.gates = check_gates(run.settings.gates, run.session.first, run.baseline, run.examples);
  // This replaces the outputs as a whole, including a verdict set when the command ran, so
  // command_failed is derived again from `failed_command`.
  run.outputs = publish::StepOutputs{
      .verdict = verdict_of(run.gates, run.failed_command.has_value()),
      .failed_gates = failed_gate_count(run.gates),
      .experiment_url = run.session.experiment_url,
      .comparison_url = report::comparison_url(run.session.experiment_url, run.baseline)};
  return {};
}

util::Status let_gates_decide(RunState& run) { return gate_verdict(run.gates); }

}  // namespace service
