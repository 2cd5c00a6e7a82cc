/*
 * Runs the checks that can be made before the costly part of a run, stopping at the first failure.
 * Each check takes the error of the function that does the testing and adds a line through
 * with_line() that says what to set or what the certificates are needed for. The pull request and
 * GitHub checks serve both entry points, before a command and before publishing a saved report.
 */
#include "service/before_command.hpp"

#include <string>
#include <string_view>

#include "github/client.hpp"
#include "http/client.hpp"
#include "http/url.hpp"
#include "publish/github.hpp"
#include "publish/summary.hpp"
#include "service/stages.hpp"
#include "util/quote.hpp"

namespace service {
namespace {

// Success passes through unchanged; a failure is rebuilt with `line` under the original message.
util::Status with_line(util::Status status, std::string_view line) {
  if (status) return status;
  return util::fail(status.error().message() + "\n" + std::string(line));
}

// A TLS address's certificates, with the variable that names the address.
util::Status check_trust(std::string_view service, const std::string& address,
                         std::string_view variable) {
  const auto scheme = http::scheme_of(address);
  // An address without a readable scheme passes as well: this check is about certificates, not
  // about the address being valid.
  if (!scheme || *scheme != "https") return {};
  // The address ends up in an error message, so it goes through redact() first.
  return with_line(http::check_ca_store(), "needed for " + std::string(service) + " at " +
                                               util::shown(http::redact(address)) + " (" +
                                               std::string(variable) + ")");
}

util::Status check_pull_request(const Settings& settings) {
  return with_line(publish::check_pull_request(settings.comment),
                   std::string(publish::kPullRequestVariable) +
                       " must be the pull request's web address, such as "
                       "https://github.com/OWNER/REPO/pull/12");
}

util::Status check_github_trust(const Settings& settings) {
  // When no comment is posted, GitHub's certificates are not needed and must not fail the run.
  if (!publish::posts_comment(settings.comment)) return {};
  return check_trust("the GitHub API", github::base_url(settings.comment.api_url),
                     publish::kApiUrlVariable);
}

}  // namespace

util::Status check_before_command(const CLI& cli, const Settings& settings) {
  if (auto checked =
          with_line(publish::check_result_location(cli.ResultLocation),
                    "set " + std::string(kResultLocationVariable) +
                        " (or --result-location) to a directory this job may write, such as "
                        "eval-results");
      !checked) {
    return checked;
  }
  if (auto checked = check_pull_request(settings); !checked) return checked;
  // In the order the run reaches them.
  const std::string endpoint =
      cli.LangchainEndpoint.empty() ? std::string(kDefaultEndpoint) : cli.LangchainEndpoint;
  // An endpoint set empty is checked as the default address.
  if (auto checked = check_trust("the LangSmith API", endpoint, kEndpointVariable); !checked) {
    return checked;
  }
  return check_github_trust(settings);
}

util::Status check_command(RunState& run) {
  // parse_command_line() may accept a command line without a command, so this has to be tested
  // before the other checks.
  if (run.cli.CMD.empty()) return util::fail("no command specified");
  return check_before_command(run.cli, run.settings);
}

// Leaves out the result directory and the LangSmith API, which check_before_command() tests as
// well.
util::Status check_before_publishing(const Settings& settings) {
  if (auto checked = check_pull_request(settings); !checked) return checked;
  return check_github_trust(settings);
}

}  // namespace service
