#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "http/client.hpp"
#include "http/url.hpp"
#include "http/warning.hpp"
#include "jsonlog/logger.hpp"
#include "process/process.hpp"
#include "service/baseline.hpp"
#include "service/cli.hpp"
#include "service/comparison.hpp"
#include "service/gate_check.hpp"
#include "service/github.hpp"
#include "service/json_to_html.hpp"
#include "service/on_failure.hpp"
#include "service/settings.hpp"
#include "service/settle.hpp"
#include "service/step_summary.hpp"
#include "util/env.hpp"
#include "util/hex.hpp"
#include "util/md5.hpp"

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

// Whether a command that failed by itself still gets its report
// (QUORVANE_ON_FAILURE=report).
bool reportsFailedCommand() {
  return on_failure_from_environment().value_or(OnFailure::stop) == OnFailure::report;
}

// An error after a failed command whose report goes on: the command's
// failure stays first, the later error follows on the next line.
util::Error after(const std::optional<util::Error>& failedCommand, util::Error error) {
  if (!failedCommand) return error;
  return util::Error(failedCommand->message() + "\n" + error.message());
}

}  // namespace

std::string hashExperimentName(std::string_view text) { return util::hex_encode(util::md5(text)); }

void CLI::setupCommandEnvDefaults(process::Command& command) {
  command.env = util::environ_entries();

  // Computed on every run so that the derived name does not depend on
  // whether it is used.
  const std::string defaultExperimentName =
      hashExperimentName(util::getenv_or_empty("TORVIN_PIPELINE_ID") + "_" +
                         util::getenv_or_empty("TORVIN_WORKFLOW_ID"));
  if (LangsmithExperimentName.empty()) LangsmithExperimentName = defaultExperimentName;
  add_variable(command, kExperimentNameVariable, LangsmithExperimentName, LangsmithExperimentName);

  // The child sees the location as given; saveResults adds the slash later.
  add_variable(command, kResultLocationVariable, ResultLocation, ResultLocation);

  if (LangchainEndpoint.empty()) LangchainEndpoint = std::string(kDefaultEndpoint);
  // A password in the endpoint's user part reaches the child but not the log.
  add_variable(command, kEndpointVariable, LangchainEndpoint, http::redact(LangchainEndpoint));
  // The API key is deliberately not added: a key given by flag stays with
  // this process, and the child sees one only through the inherited
  // environment.
}

util::Status CLI::Run() {
  if (CMD.empty()) return util::fail("no command specified");
  // A wrong setting is reported now rather than after a long evaluation.
  if (auto checked = checkSettings(); !checked) return checked;

  jsonlog::info("executing...", {{"command", join_words(CMD)}});

  process::Command command;
  command.program = CMD.front();
  command.args.assign(CMD.begin() + 1, CMD.end());
  setupCommandEnvDefaults(command);

  // The HTTP stack loads while the command runs; it sends and writes
  // nothing before the lookup, which reports any failure to load. What it
  // passes over on the way (a CA certificate that does not decode) is
  // logged as a warning.
  command.on_start = http::preload_transport;
  http::set_warning_sink(
      [](const std::string& message) { jsonlog::log(jsonlog::Level::Warn, message); });

  // A termination signal passed on to the command fails the run here too,
  // whatever the command's own status: nothing is looked up or published.
  // A command that failed by itself is reported all the same when
  // QUORVANE_ON_FAILURE asks for it; its failure then comes first in
  // whatever the run ends with.
  std::optional<util::Error> failedCommand;
  if (auto ended = process::run(command); !ended.status) {
    // The runner's text goes into the message; its error is not kept.
    util::Error failure("failed running command: " + ended.status.error().message());
    if (ended.relayed_signal != 0 || !reportsFailedCommand()) return util::fail(std::move(failure));
    failedCommand = std::move(failure);
  }
  const auto fail = [&failedCommand](util::Error error) {
    return util::fail(after(failedCommand, std::move(error)));
  };

  auto session = GetSessionInfo();
  if (!session) return fail(std::move(session.error()));
  if (auto settled = settleSessionInfo(*this, *session); !settled) return fail(settled.error());

  auto baseline = findBaseline(*this, session->first);
  if (!baseline) return fail(std::move(baseline.error()));

  auto gates = checkGates(session->first, *baseline);
  if (!gates) return fail(std::move(gates.error()));

  const std::string comparison =
      comparisonSection(session->first, session->experiment_url, *baseline, *gates);
  const std::string failureTop = failedCommand ? failureNote(failedCommand->message()) : "";

  auto record = convertEvalToJSON(std::move(session->first));
  if (!record) return fail(std::move(record.error()));

  auto summaryHTMLForArtifact = ConvertJSONToHTML(
      std::move(*record), LangsmithExperimentName, std::move(session->experiment_url),
      PrepOutputForGithub::no, ReportAdditions{failureTop, comparison});
  if (!summaryHTMLForArtifact) return fail(std::move(summaryHTMLForArtifact.error()));

  if (auto saved = saveResults(*summaryHTMLForArtifact); !saved) {
    return fail(std::move(saved.error()));
  }

  // Made only once the page is on disk: a page that could not be written
  // leaves no comment. The comment holds the page's report in its own
  // frame, so the page's buffer becomes the comment instead of rendering
  // the record again.
  const std::string summaryHTMLForGitHub =
      ConvertPageToComment(std::move(*summaryHTMLForArtifact), LangsmithExperimentName);

  if (auto appended = append_step_summary(summaryHTMLForGitHub); !appended) {
    return fail(std::move(appended.error()));
  }

  if (auto posted = commentOnGithubPR(summaryHTMLForGitHub); !posted) {
    return fail(std::move(posted.error()));
  }

  // Everything is published; now the gates, and a failed command, decide.
  if (auto verdict = gateVerdict(*gates); !verdict) return fail(std::move(verdict.error()));
  if (failedCommand) return util::fail(std::move(*failedCommand));
  return {};
}

}  // namespace service
