#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/client.hpp"
#include "http/url.hpp"
#include "jsonlog/logger.hpp"
#include "process/process.hpp"
#include "service/sdk_settings.hpp"
#include "service/stages.hpp"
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

util::Status run_command(RunState& run) {
  CLI& cli = run.cli;
  jsonlog::info("executing...", {{"command", join_words(cli.CMD)}});

  process::Command command;
  command.program = cli.CMD.front();
  command.args.assign(cli.CMD.begin() + 1, cli.CMD.end());
  setupCommandEnvDefaults(cli, run.settings, command);
  warn_sdk_settings(cli, run.settings);
  run.endpoint = {.address = cli.LangchainEndpoint,
                  .api_key = cli.LangsmithAPIKey,
                  .workspace_id = run.settings.workspace_id,
                  .retries = run.settings.retries};

  // The HTTP stack loads while the command runs; it sends and writes
  // nothing before the lookup, which reports any failure to load. What it
  // passes over on the way (a CA certificate that does not decode) is
  // logged as a warning.
  command.on_start = http::preload_transport;
  http::set_warning_sink(
      [](const std::string& message) { jsonlog::log(jsonlog::Level::Warn, message); });

  run.command_start = std::chrono::system_clock::now();
  auto ended = process::run(command);
  if (ended.status) return {};
  // The runner's text goes into the message; its error is not kept.
  util::Error failure("failed running command: " + ended.status.error().message());
  run.outputs = publish::StepOutputs{.verdict = publish::Verdict::command_failed};
  // A termination signal passed on to the command fails the run, whatever
  // the command's own status: nothing is looked up or published.
  if (ended.relayed_signal != 0 || run.settings.on_failure != OnFailure::report) {
    return util::fail(std::move(failure));
  }
  run.failed_command = std::move(failure);
  return {};
}

}  // namespace service
