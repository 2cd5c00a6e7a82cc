#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "http/client.hpp"
#include "http/url.hpp"
#include "jsonlog/logger.hpp"
#include "langsmith/baseline.hpp"
#include "langsmith/example_comparison.hpp"
#include "langsmith/sessions.hpp"
#include "langsmith/settle.hpp"
#include "langsmith/unreported.hpp"
#include "process/process.hpp"
#include "process/signal_text.hpp"
#include "publish/github.hpp"
#include "publish/saved_report.hpp"
#include "publish/step_outputs.hpp"
#include "publish/step_summary.hpp"
#include "publish/summary.hpp"
#include "report/comparison.hpp"
#include "report/json_to_html.hpp"
#include "report/overview.hpp"
#include "service/before_command.hpp"
#include "service/cli.hpp"
#include "service/gate_check.hpp"
#include "service/on_failure.hpp"
#include "service/publish_saved.hpp"
#include "service/sdk_settings.hpp"
#include "service/settings.hpp"
#include "util/env.hpp"
#include "util/hex.hpp"
#include "util/md5.hpp"
#include "util/termination.hpp"

namespace service {
namespace {

std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += words[i];
  }
  return out;
}

// Appends "NAME=value" to the child's environment and says so in the log,
// where the value reads as `shown`.
void add_variable(process::Command& command, std::string_view name, const std::string& value,
                  std::string_view shown) {
  std::string entry(name);
  entry.push_back('=');
  entry += value;
  command.env.push_back(std::move(entry));

  std::string msg = "Setting ";
  msg += name;
  msg += " to ";
  msg += shown;
  jsonlog::info(msg);
}

// The verdict and the table above the record's report, for a run that
// asked for a comparison or gates, or went on after its command failed; the
// verdict is logged as well.
std::optional<report::Overview> overview_of_run(const CLI& cli, const Settings& settings,
                                                const langsmith::SessionInfo& session,
                                                const langsmith::Baseline& baseline,
                                                const langsmith::ExampleComparison& examples,
                                                const gates::Results& gates,
                                                const std::optional<util::Error>& failed_command) {
  const std::optional<std::string> failure =
      failed_command ? std::optional<std::string>(failed_command->message()) : std::nullopt;
  const std::string artifacts =
      report::artifacts_url(settings.server_url, settings.repository, settings.run_id);
  std::optional<report::Overview> overview =
      report::overview_of({.run = session.first,
                           .experiment_name = cli.LangsmithExperimentName,
                           .experiment_url = session.experiment_url,
                           .baseline = baseline,
                           .gates = gates,
                           .failed_command = failure,
                           .artifacts_url = artifacts,
                           .examples = &examples});
  if (overview) jsonlog::info("verdict", {{"text", overview->verdict}});
  return overview;
}

}  // namespace

std::string hashExperimentName(std::string_view text) { return util::hex_encode(util::md5(text)); }

void setupCommandEnvDefaults(CLI& cli, const Settings& settings, process::Command& command) {
  command.env = util::environ_entries();

  // Computed on every run so that the derived name does not depend on
  // whether it is used.
  const std::string defaultExperimentName =
      hashExperimentName(settings.pipeline_id + "_" + settings.workflow_id);
  if (cli.LangsmithExperimentName.empty()) cli.LangsmithExperimentName = defaultExperimentName;
  add_variable(command, kExperimentNameVariable, cli.LangsmithExperimentName,
               cli.LangsmithExperimentName);

  // The child sees the location as given; saveResults adds the slash later.
  add_variable(command, kResultLocationVariable, cli.ResultLocation, cli.ResultLocation);

  if (cli.LangchainEndpoint.empty()) cli.LangchainEndpoint = std::string(kDefaultEndpoint);
  // A password in the endpoint's user part reaches the child but not the log.
  add_variable(command, kEndpointVariable, cli.LangchainEndpoint,
               http::redact(cli.LangchainEndpoint));
  // The API key is deliberately not added: a key given by flag stays with
  // this process, and the child sees one only through the inherited
  // environment.
}

namespace {

util::Status run_stages(CLI& cli, const Environment& environment) {
  // A wrong setting is reported now rather than after a long evaluation.
  const auto settings = read_settings(environment);
  if (!settings) return util::fail(settings.error());
  if (!settings->publish_only.empty()) return publish_saved_report(cli, *settings);
  if (cli.CMD.empty()) return util::fail("no command specified");
  if (auto checked = check_before_command(cli, *settings); !checked) return checked;

  jsonlog::info("executing...", {{"command", join_words(cli.CMD)}});

  process::Command command;
  command.program = cli.CMD.front();
  command.args.assign(cli.CMD.begin() + 1, cli.CMD.end());
  setupCommandEnvDefaults(cli, *settings, command);
  warn_sdk_settings(cli, *settings);
  const langsmith::Endpoint endpoint{.address = cli.LangchainEndpoint,
                                     .api_key = cli.LangsmithAPIKey,
                                     .workspace_id = settings->workspace_id,
                                     .retries = settings->retries};

  // The HTTP stack loads while the command runs; it sends and writes
  // nothing before the lookup, which reports any failure to load. What it
  // passes over on the way (a CA certificate that does not decode) is
  // logged as a warning.
  command.on_start = http::preload_transport;
  http::set_warning_sink(
      [](const std::string& message) { jsonlog::log(jsonlog::Level::Warn, message); });

  // What the step tells the steps after it, once the run has a verdict.
  publish::StepOutputs outputs;
  bool has_verdict = false;
  const auto end = [&](util::Status result) {
    return has_verdict ? with_step_outputs(settings->step_outputs, outputs, std::move(result))
                       : result;
  };

  // A termination signal passed on to the command fails the run here too,
  // whatever the command's own status: nothing is looked up or published.
  // A command that failed by itself is reported all the same when the
  // settings ask for it; its failure then comes first in whatever the run
  // ends with.
  std::optional<util::Error> failed_command;
  const auto command_start = std::chrono::system_clock::now();
  if (auto ended = process::run(command); !ended.status) {
    // The runner's text goes into the message; its error is not kept.
    util::Error failure("failed running command: " + ended.status.error().message());
    outputs.verdict = publish::Verdict::command_failed;
    has_verdict = true;
    if (ended.relayed_signal != 0 || settings->on_failure != OnFailure::report) {
      return end(util::fail(std::move(failure)));
    }
    failed_command = std::move(failure);
  }
  const auto fail = [&](util::Error error) {
    return end(util::fail(after_failed_command(failed_command, std::move(error))));
  };

  auto session =
      langsmith::GetSessionInfo(endpoint, cli.LangsmithExperimentName, std::nullopt, command_start);
  if (!session) return fail(std::move(session.error()));
  langsmith::settle_session_info(endpoint, settings->settle, *session);
  langsmith::warn_unreported(session->first);

  auto baseline = langsmith::find_baseline(endpoint, settings->baseline, session->first);
  if (!baseline) return fail(std::move(baseline.error()));
  const langsmith::ExampleComparison examples =
      langsmith::compare_examples(endpoint, settings->examples, session->first, *baseline);

  const gates::Results gates = check_gates(settings->gates, session->first, *baseline, examples);
  outputs.verdict = verdict_of(gates, failed_command.has_value());
  outputs.failed_gates = failed_gate_count(gates);
  outputs.experiment_url = session->experiment_url;
  outputs.comparison_url = report::comparison_url(session->experiment_url, *baseline);
  has_verdict = true;
  // A failure to publish comes first, the gates that failed after it: the
  // verdict is not lost.
  const auto not_published = [&](util::Error error) {
    if (!gates.all_held()) {
      error = util::Error(error.message() + "\n" +
                          gates::failure_message(gates.conditions, gates.outcomes));
    }
    return fail(std::move(error));
  };

  const std::optional<report::Overview> overview =
      overview_of_run(cli, *settings, *session, *baseline, examples, gates, failed_command);
  const report::Overview* shown = overview ? &*overview : nullptr;

  auto record = langsmith::convertEvalToJSON(std::move(session->first));
  if (!record) return fail(std::move(record.error()));

  auto summaryHTMLForArtifact = report::render_report(
      std::move(*record), cli.LangsmithExperimentName, std::move(session->experiment_url), shown);
  if (!summaryHTMLForArtifact) return fail(std::move(summaryHTMLForArtifact.error()));

  if (auto saved = publish::saveResults(cli.ResultLocation, summaryHTMLForArtifact->page); !saved) {
    return not_published(std::move(saved.error()));
  }
  outputs.summary_path = cli.ResultLocation + std::string(publish::kSummaryFile);

  // Made only once the page is on disk: a page that could not be written
  // leaves no comment. The comment holds the page's report in its own
  // frame, so the page's buffer becomes the comment instead of rendering
  // the record again.
  const std::string summaryHTMLForGitHub =
      report::comment_form(std::move(*summaryHTMLForArtifact), cli.LangsmithExperimentName, shown);

  // Saved for a later run to publish (a pull request from a fork).
  if (auto kept = publish::save_report(cli.ResultLocation, summaryHTMLForGitHub, outputs); !kept) {
    return not_published(std::move(kept.error()));
  }

  if (auto appended = publish::append_step_summary(settings->step_summary, summaryHTMLForGitHub);
      !appended) {
    return not_published(std::move(appended.error()));
  }

  auto posted =
      publish::commentOnGithubPR(settings->comment, settings->retries, summaryHTMLForGitHub);
  if (!posted) return not_published(std::move(posted.error()));
  outputs.comment_url = std::move(posted->url);

  // Everything is published; now the gates, and a failed command, decide.
  if (auto verdict = gate_verdict(gates); !verdict) return fail(std::move(verdict.error()));
  if (failed_command) return end(util::fail(std::move(*failed_command)));
  return end({});
}

}  // namespace

util::Status Run(CLI& cli, const Environment& environment) {
  util::Status status = run_stages(cli, environment);
  // A termination signal caught after the command stops the stage it came
  // to (no request or file goes out after it), and nothing after that stage
  // runs; however the stage ended, the run ends as the signal says.
  if (const int caught = util::termination_signal(); caught != 0) {
    return util::fail("interrupted by signal: " + process::signal_text(caught));
  }
  return status;
}

}  // namespace service
