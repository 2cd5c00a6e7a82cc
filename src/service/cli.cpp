#include "service/cli.hpp"

#include <unistd.h>

#include <string>
#include <utility>

#include "args/flag_set.hpp"
#include "args/help.hpp"
#include "args/parser.hpp"
#include "util/env.hpp"

namespace service {

namespace {

constexpr std::string_view kAppName = "quorvane";

// The command line, flags in the order of CLI's fields.
args::FlagSet command_line() {
  return args::FlagSet{
      std::string(kAppName),
      {
          {"LangsmithExperimentName", "PQX_LANGCHAIN_EXPERIMENT_NAME", std::nullopt,
           "Name of the Langchain experiment to retrieve evaluation results for"},
          {"LangchainEndpoint", "LANGCHAIN_ENDPOINT", std::string(kDefaultEndpoint),
           "Endpoint of Langchain"},
          {"ResultLocation", "EVALS_RESULT_LOCATION", std::string(kDefaultResultLocation),
           "Location to write results files"},
          {"LangsmithAPIKey", "LANGCHAIN_API_KEY", std::nullopt, "API key for Langchain API",
           /*secret=*/true},
      },
      {"CMD", "command to run eval. eg: langsmith eval <path_to_eval_file.py>"},
  };
}

std::optional<std::string> process_env(const std::string& name) { return util::getenv(name); }

}  // namespace

util::Result<std::optional<std::string>> parseCommandLine(CLI& cli,
                                                          const std::vector<std::string>& words) {
  const args::FlagSet set = command_line();
  auto parsed = args::parse(set, words, process_env);
  if (!parsed) return util::fail(parsed.error());
  if (parsed->help) {
    return args::help_text(set, args::output_width(process_env, STDOUT_FILENO));
  }
  cli.LangsmithExperimentName = std::move(parsed->values[0]);
  cli.LangchainEndpoint = std::move(parsed->values[1]);
  cli.ResultLocation = std::move(parsed->values[2]);
  cli.LangsmithAPIKey = std::move(parsed->values[3]);
  cli.CMD = std::move(parsed->positional);
  return std::nullopt;
}

std::string errorLine(std::string_view message) {
  std::string out = std::string(kAppName) + ": error: ";
  // Further lines of the message stand under its first line's text.
  const std::string margin(out.size(), ' ');
  for (;;) {
    const std::size_t end = message.find('\n');
    out.append(message.substr(0, end)).push_back('\n');
    if (end == std::string_view::npos) break;
    message.remove_prefix(end + 1);
    out.append(margin);
  }
  return out;
}

}  // namespace service
