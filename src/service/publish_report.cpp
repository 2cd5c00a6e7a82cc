/*
 * Turns the session's record into one rendered report and sends it out as a page, a saved report,
 * a job summary and a comment. The text is handed on through the RunState: render_page() gives up
 * the session for the page, and save_page() gives up the page for the comment, which the three
 * stages after it read. The stages therefore depend on their order.
 */
#include <string>
#include <utility>

#include "jsonlog/logger.hpp"
#include "publish/github.hpp"
#include "publish/saved_report.hpp"
#include "publish/step_summary.hpp"
#include "publish/summary.hpp"
#include "report/comparison.hpp"
#include "service/stages.hpp"

namespace service {
namespace {

// Null when the run has no overview; otherwise it points into `run`, so it holds only while
// run.overview is left as it is.
const report::Overview* overview_of(const RunState& run) {
  return run.overview ? &*run.overview : nullptr;
}

}  // namespace

util::Status make_overview(RunState& run) {
  const Settings& settings = run.settings;
  std::optional<std::string> failure;
  if (run.failed_command) failure = run.failed_command->message();
  const std::string artifacts =
      report::artifacts_url(settings.server_url, settings.repository, settings.run_id);
  // Reads the session's record and URL, which render_page() moves from, so this has to be done
  // before it.
  run.overview = report::overview_of({.run = run.session.first,
                                      .experiment_name = run.cli.LangsmithExperimentName,
                                      .experiment_url = run.session.experiment_url,
                                      .baseline = run.baseline,
                                      .gates = run.gates,
                                      .failed_command = failure,
                                      .artifacts_url = artifacts,
                                      .examples = &run.examples});
  if (run.overview) jsonlog::info("verdict", {{"text", run.overview->verdict}});
  return {};
}

util::Status render_page(RunState& run) {
  auto record = langsmith::convertEvalToJSON(std::move(run.session.first));
  if (!record) return util::fail(std::move(record.error()));
  return take(report::render_report(std::move(*record), run.cli.LangsmithExperimentName,
                                    std::move(run.session.experiment_url), overview_of(run)),
              run.summaryHTMLForArtifact);
}

util::Status save_page(RunState& run) {
  if (auto saved = publish::saveResults(run.cli.ResultLocation, run.summaryHTMLForArtifact.page);
      !saved) {
    return saved;
  }
  // Needs run.outputs set by an earlier stage. Noted before the remaining stages, so that the step
  // outputs name the page even when one of those fails.
  run.outputs->summary_path = run.cli.ResultLocation + std::string(publish::kSummaryFile);
  // The comment holds the page's report in its own frame, so the page's
  // buffer becomes the comment instead of rendering the record again.
  run.summaryHTMLForGitHub = report::comment_form(
      std::move(run.summaryHTMLForArtifact), run.cli.LangsmithExperimentName, overview_of(run));
  return {};
}

util::Status save_report_for_later(RunState& run) {
  return publish::save_report(run.cli.ResultLocation, run.summaryHTMLForGitHub, *run.outputs);
}

util::Status write_job_summary(RunState& run) {
  return publish::append_step_summary(run.settings.step_summary, run.summaryHTMLForGitHub);
}

util::Status post_comment(RunState& run) {
  auto posted = publish::commentOnGithubPR(run.settings.comment, run.settings.retries,
                                           run.summaryHTMLForGitHub);
  if (!posted) return util::fail(std::move(posted.error()));
  // Reached only after a post without error; a failed one leaves comment_url as it was.
  run.outputs->comment_url = std::move(posted->url);
  return {};
}

}  // namespace service
