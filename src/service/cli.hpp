#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process/process.hpp"
#include "service/settings.hpp"
#include "util/error.hpp"

namespace service {

// The LangSmith service's public API base address: the flag's default, and
// also what the command and the lookup use when the endpoint is set empty.
inline constexpr std::string_view kDefaultEndpoint = "https://api.smith.langchain.com";
inline constexpr std::string_view kDefaultResultLocation = "/results";

// The environment variables behind the flags: read when a flag is not
// given, and the first three set for the command with the run's values.
inline constexpr std::string_view kExperimentNameVariable = "PQX_LANGCHAIN_EXPERIMENT_NAME";
inline constexpr std::string_view kEndpointVariable = "LANGCHAIN_ENDPOINT";
inline constexpr std::string_view kResultLocationVariable = "EVALS_RESULT_LOCATION";
inline constexpr std::string_view kApiKeyVariable = "LANGCHAIN_API_KEY";

// The names that LangSmith's documentation and SDKs use now for the
// endpoint and the key; the SDKs read them before the LANGCHAIN_ ones, so
// the command line takes them when neither the flag nor the LANGCHAIN_
// variable gives a value.
inline constexpr std::string_view kSdkEndpointVariable = "LANGSMITH_ENDPOINT";
inline constexpr std::string_view kSdkApiKeyVariable = "LANGSMITH_API_KEY";

// The run's settings from the command line (a flag, else its environment
// variable, else the default).
struct CLI {
  std::string LangsmithExperimentName;
  std::string LangchainEndpoint;
  std::string ResultLocation;
  std::string LangsmithAPIKey;
  std::vector<std::string> CMD;
};

// The whole run after the command line has been read, with the settings
// that `environment` gives. Once util::catch_termination_signals() has
// caught a signal, it fails with "interrupted by signal: <description>"
// (a signal that came while the command ran was passed on to it, and fails
// the run as the command's failure).
util::Status Run(CLI& cli, const Environment& environment);

// Fills the child's environment and settles the experiment name (derived
// from the CI job's identifiers in `settings` when none was given) and the
// endpoint in `cli`.
void setupCommandEnvDefaults(CLI& cli, const Settings& settings, process::Command& command);

// Reads the words after the program name into `cli` (command line first,
// then a variable set in `environment`, then the default). On a help or
// version request the result holds the text to print and `cli` is not to
// be run. Where `environment` asks for a saved report to be published, the
// command may be left out.
util::Result<std::optional<std::string>> parse_command_line(CLI& cli,
                                                            const std::vector<std::string>& words,
                                                            const Environment& environment);

// The error line for `message`: "quorvane: error: " + message + "\n", every
// further line of the message indented under the first line's text.
std::string error_line(std::string_view message);

// What --version prints: "quorvane VERSION\n", then the line that says how
// the executable was built, where the build gave one (a release's does).
std::string version_text();

// 32 lower-case hex digits of the MD5 digest of `text`.
std::string hashExperimentName(std::string_view text);

}  // namespace service
