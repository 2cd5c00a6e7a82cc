#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "gates/gates.hpp"
#include "langsmith/baseline.hpp"
#include "langsmith/example_comparison.hpp"
#include "langsmith/sessions.hpp"
#include "publish/step_outputs.hpp"
#include "report/json_to_html.hpp"
#include "report/overview.hpp"
#include "service/cli.hpp"
#include "service/settings.hpp"
#include "util/error.hpp"

namespace service {

// What a run has found out and made so far: each of its stages reads what
// the stages before it left here and adds its own part.
struct RunState {
  CLI& cli;
  const Settings& settings;

  // The LangSmith API as the lookups reach it, once the command has its
  // endpoint.
  langsmith::Endpoint endpoint = {};
  // When the command started: the experiment it records is not older.
  std::chrono::system_clock::time_point command_start = {};
  // The command's own failure, when the run goes on to report it.
  std::optional<util::Error> failed_command = {};

  // The session's record, until rendering takes it over.
  langsmith::SessionInfo session = {};
  langsmith::Baseline baseline = {};
  langsmith::ExampleComparison examples = {};
  gates::Results gates = {};
  // The verdict and the table above the record's report, where the run has
  // them.
  std::optional<report::Overview> overview = {};

  // The page, until it becomes the comment once it is on disk.
  report::RenderedReport summaryHTMLForArtifact = {};
  std::string summaryHTMLForGitHub = {};

  // What the step tells the steps after it: there once the run has a
  // verdict (its command failed, or the gates were checked).
  std::optional<publish::StepOutputs> outputs = {};
};

// For a stage that keeps what a step gives: `into` takes the value of
// `result`, whose error is the stage's.
template <class T>
util::Status take(util::Result<T>&& result, T& into) {
  if (!result) return util::fail(std::move(result.error()));
  into = std::move(*result);
  return {};
}

// The stages of a run, in the order the run takes them (run.cpp). Each
// reads what the stages before it left in `run` and adds its own part; an
// error stops the run.

// A command to run, and check_before_command().
util::Status check_command(RunState& run);

// Runs the evaluation command with the run's variables in its environment
// (see setupCommandEnvDefaults()), the HTTP stack loading meanwhile, and
// sets the endpoint that the lookups use. A command that fails gives the
// run its verdict, command_failed, and fails the stage ("failed running
// command: ..."), unless the settings ask for a report of it and no
// termination signal was passed on to it: the failure is then kept in
// `run.failed_command` and the run goes on.
util::Status run_command(RunState& run);

// The session that the command recorded under the run's experiment name
// (or the name an SDK made of it); fails as langsmith::GetSessionInfo()
// does.
util::Status look_up_session(RunState& run);

// The session read again, as the settings allow, until its figures
// settle; then a warning names the statistics it does not report. Never
// fails.
util::Status settle_figures(RunState& run);

// The baseline that the settings ask for; fails as langsmith::find_baseline()
// does.
util::Status look_up_baseline(RunState& run);

// The per-example comparison with the baseline found; never fails (a
// failed request leaves a warning and no comparison).
util::Status compare_by_example(RunState& run);

// Checks the gates against the session, the baseline and the per-example
// comparison: the run's verdict, in its step outputs with the experiment's
// page and its comparison with the baseline.
util::Status judge_gates(RunState& run);

// The verdict and the table above the record's report, for a run that asked
// for a comparison or gates, or went on after its command failed (the
// verdict is logged as well); nothing for any other run. Never fails.
util::Status make_overview(RunState& run);

// The page: the session's record (taken over) as the report, with the
// overview above it.
util::Status render_page(RunState& run);

// Writes summary.html into the result location, then makes the page the
// comment's form of the report: a page that could not be written leaves no
// comment.
util::Status save_page(RunState& run);

// Saves the comment and the verdict for a later run to publish (a pull
// request from a fork).
util::Status save_report_for_later(RunState& run);

// Appends the comment to the job summary's file, where the CI job names one.
util::Status write_job_summary(RunState& run);

// Posts (or updates) the pull-request comment, where the settings name a
// pull request.
util::Status post_comment(RunState& run);

// Once the report is published, the gates decide: gate_verdict().
util::Status let_gates_decide(RunState& run);

}  // namespace service
