#include "service/cli.hpp"

#include <unistd.h>

#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "args/flag_set.hpp"
#include "args/help.hpp"
#include "args/parser.hpp"
#include "util/env.hpp"

namespace service {

namespace {

constexpr std::string_view kAppName = "quorvane";

// One text flag of CLI: the member it fills, and the name the flag is made
// from, which is the member's own name (see QV_FIELD).
struct FlagBinding {
  std::string_view field;
  std::string CLI::*member;
  std::string_view env;
  std::optional<std::string_view> default_value;
  std::string_view help;
  bool secret = false;  // a credential: not echoed in error messages
};

struct PositionalBinding {
  std::string_view field;
  std::vector<std::string> CLI::*member;
  std::string_view help;
};

// The member's name as written and a pointer to it, from one spelling, so
// that a flag's name cannot drift from the field it fills.
#define QV_FIELD(name) #name, &CLI::name

// CLI's flags, in the order of its fields (which is the help's order).
constexpr FlagBinding kFlags[] = {
    {QV_FIELD(LangsmithExperimentName), kExperimentNameVariable, std::nullopt,
     "Name of the Langchain experiment to retrieve evaluation results for"},
    {QV_FIELD(LangchainEndpoint), kEndpointVariable, kDefaultEndpoint, "Endpoint of Langchain"},
    {QV_FIELD(ResultLocation), kResultLocationVariable, kDefaultResultLocation,
     "Location to write results files"},
    {QV_FIELD(LangsmithAPIKey), kApiKeyVariable, std::nullopt, "API key for Langchain API",
     /*secret=*/true},
};

constexpr PositionalBinding kPositional = {
    QV_FIELD(CMD), "command to run eval. eg: langsmith eval <path_to_eval_file.py>"};

#undef QV_FIELD

// An unknown flag after the command's first word was most likely one of the
// command's own words.
constexpr std::string_view kDashDashHint =
    "put \"--\" before the command when its own words begin with \"-\": "
    "quorvane [flags] -- python3 -m ...";

args::FlagSet command_line(const Environment& environment) {
  args::FlagSet set;
  set.app = std::string(kAppName);
  // A saved report is published without running anything.
  set.positional = {std::string(kPositional.field), std::string(kPositional.help),
                    !publishes_saved_report(environment)};
  set.version = true;
  set.hint_after_positional = std::string(kDashDashHint);
  for (const FlagBinding& flag : kFlags) {
    std::optional<std::string> default_value;
    if (flag.default_value) default_value.emplace(*flag.default_value);
    set.flags.push_back({std::string(flag.field), std::string(flag.env), std::move(default_value),
                         std::string(flag.help), flag.secret});
  }
  return set;
}

// The output's width comes from the platform's COLUMNS, as it stands.
std::optional<std::string> process_env(const std::string& name) { return util::getenv(name); }

}  // namespace

util::Result<std::optional<std::string>> parse_command_line(CLI& cli,
                                                            const std::vector<std::string>& words,
                                                            const Environment& environment) {
  const args::FlagSet set = command_line(environment);
  auto parsed = args::parse(
      set, words, [&environment](const std::string& name) { return environment.flag_value(name); });
  if (!parsed) return util::fail(parsed.error());
  if (parsed->help) {
    return args::help_text(set, args::output_width(process_env, STDOUT_FILENO));
  }
  if (parsed->version) return version_text();
  // The parser hands the values back in the order of the set's flags,
  // which command_line() built from kFlags.
  for (std::size_t i = 0; i < std::size(kFlags); ++i) {
    cli.*kFlags[i].member = std::move(parsed->values[i]);
  }
  cli.*kPositional.member = std::move(parsed->positional);
  return std::nullopt;
}

std::string error_line(std::string_view message) {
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
