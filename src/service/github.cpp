#include "service/github.hpp"

#include <string>

#include "github/client.hpp"
#include "jsonlog/logger.hpp"
#include "service/cli.hpp"
#include "util/env.hpp"

namespace service {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

util::Result<std::int32_t> getPrNumber(std::string_view url) {
  constexpr std::string_view kMarker = "/pull/";
  for (std::size_t at = url.find(kMarker); at != std::string_view::npos;
       at = url.find(kMarker, at + 1)) {
    const std::size_t first = at + kMarker.size();
    std::size_t end = first;
    while (end < url.size() && is_digit(url[end])) ++end;
    if (end == first) continue;

    const std::string_view digits = url.substr(first, end - first);
    constexpr std::int32_t kMax = 2147483647;
    std::int32_t value = 0;
    for (const char c : digits) {
      const std::int32_t d = c - '0';
      if (value > (kMax - d) / 10) {
        return util::fail("failed to parse PR number: " + std::string(digits));
      }
      value = value * 10 + d;
    }
    return value;
  }
  return util::fail("no PR number found in URL: " + std::string(url));
}

util::Status CLI::commentOnGithubPR(const std::string& comment) const {
  const std::string token = util::getenv_or_empty("GITHUB_TOKEN");
  if (token.empty()) {
    jsonlog::info("no github token provided, skipping comment on PR");
    return {};
  }

  const std::string repo = util::getenv_or_empty("TORVIN_PROJECT_REPONAME");
  const std::string owner = util::getenv_or_empty("TORVIN_PROJECT_USERNAME");
  const std::string pr_url = util::getenv_or_empty("TORVIN_PULL_REQUEST");
  if (repo.empty() || owner.empty() || pr_url.empty()) {
    jsonlog::info("github details not provided, skipping comment on PR");
    return {};
  }

  const auto number = getPrNumber(pr_url);
  if (!number) return util::fail(number.error());

  github::Client client(token, github::base_url_from_environment());
  const auto pull = client.get_pull_request(owner, repo, *number);
  if (!pull) return util::fail(pull.error());

  return client.create_issue_comment(owner, repo, pull->number, comment);
}

}  // namespace service
