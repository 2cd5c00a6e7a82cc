#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gates/gates.hpp"
#include "http/retry.hpp"
#include "langsmith/baseline.hpp"
#include "langsmith/example_comparison.hpp"
#include "publish/github.hpp"
#include "service/on_failure.hpp"
#include "util/error.hpp"

namespace service {

// The environment as the run found it: every variable of the tool's
// settings, of the CI job and behind the flags, each read once when the run
// begins, so that nothing looks at the environment again. (The platform's
// own variables, PATH, SSL_CERT_FILE, SSL_CERT_DIR, the proxies and
// COLUMNS, are read where they are used.)
class Environment {
 public:
  using Lookup = std::function<std::optional<std::string>(const std::string& name)>;

  // Reads every variable through `lookup`.
  static Environment read(const Lookup& lookup);
  // Reads them from the process environment.
  static Environment read();

  // The value of the variable `name` as it was read; nothing when it was
  // unset or is not one of them.
  std::optional<std::string> get(std::string_view name) const;

  // What the flag behind the variable `name` takes from the environment:
  // that variable's value, or, when it is unset or empty, the value of
  // LangSmith's own name for it (LANGSMITH_ENDPOINT for LANGCHAIN_ENDPOINT,
  // LANGSMITH_API_KEY for LANGCHAIN_API_KEY) when that is set and not empty.
  std::optional<std::string> flag_value(std::string_view name) const;

 private:
  std::vector<std::pair<std::string_view, std::optional<std::string>>> values_;
};

// What the environment asks of the run, every value checked.
struct Settings {
  publish::CommentSettings comment;  // the pull-request comment
  langsmith::BaselineRequest baseline;
  // The per-example comparison with the baseline, when one is found.
  langsmith::ExamplesMode examples = langsmith::ExamplesMode::on;
  std::vector<gates::Condition> gates;
  OnFailure on_failure = OnFailure::stop;
  int retries = http::kDefaultRetries;  // times a failed request is sent again
  // How long the session may be read again until its figures settle;
  // nothing: it is read once.
  std::optional<std::chrono::seconds> settle;
  // LangSmith's own names for the endpoint and the key as the command's SDK
  // will see them ("" when unset), and the workspace of the requests.
  std::string sdk_endpoint;  // LANGSMITH_ENDPOINT
  std::string sdk_api_key;   // LANGSMITH_API_KEY
  std::string workspace_id;  // LANGSMITH_WORKSPACE_ID
  std::string pipeline_id;   // TORVIN_PIPELINE_ID
  std::string workflow_id;   // TORVIN_WORKFLOW_ID
  std::string step_summary;  // GITHUB_STEP_SUMMARY: the job summary's file
  std::string step_outputs;  // GITHUB_OUTPUT: the step outputs' file
  // The directory of a report that an earlier run saved, to publish it
  // instead of running the command and looking the experiment up; empty:
  // a whole run.
  std::string publish_only;
  // Where GitHub Actions shows the CI job (and summary.html among its
  // artifacts): GITHUB_SERVER_URL, GITHUB_REPOSITORY, GITHUB_RUN_ID.
  std::string server_url;
  std::string repository;
  std::string run_id;
};

// The settings that `environment` gives. A value that cannot be taken fails
// the reading with the first such variable's refusal (`invalid NAME value
// "VALUE": want ...`, or the gates' parser's).
util::Result<Settings> read_settings(const Environment& environment);

// The one form of a refused value: "invalid NAME value "VALUE": PROBLEM"
// (the value as util::quoted() shows it), or without the value where it is
// not shown.
util::Error refused(std::string_view variable, const std::optional<std::string>& shown,
                    std::string_view problem);

// Whether `environment` asks for a saved report to be published instead of
// a run (which then has no command to run).
bool publishes_saved_report(const Environment& environment);

// The refusals of a saved report's directory that name its variable: a
// command given as well (`command`, its program), and a directory that
// holds no saved report (`why`), with a line under it that says what the
// directory must hold.
util::Error publish_only_with_command(std::string_view command);
util::Error not_a_saved_report(const std::string& dir, const util::Error& why);

// Why a run has no per-example comparison when the settings turn it off:
// "turned off by" and the variable.
std::string examples_turned_off();

}  // namespace service
