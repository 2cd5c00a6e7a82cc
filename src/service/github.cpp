/*
 * Publishes the report as a pull request comment, driven by environment variables.
 * commentOnGithubPR() checks the settings first, skips with success when the token or the pull
 * request details are absent, and otherwise parses the number from the URL and fetches the pull
 * request. It then either creates a comment or, in update mode, appends a marker line by which
 * update_report_comment() finds the earlier one. In both modes the text is shortened to the limit
 * in code points before it is sent.
 */
#include "service/github.hpp"

#include <string>
#include <utility>

#include "github/client.hpp"
#include "http/quote.hpp"
#include "http/url.hpp"
#include "jsonlog/logger.hpp"
#include "service/comment_fit.hpp"
#include "service/comment_update.hpp"
#include "service/retry_log.hpp"
#include "util/ascii.hpp"
#include "util/env.hpp"

namespace service {

util::Result<CommentMode> comment_mode_from_environment() {
  const std::string value = util::getenv_or_empty("QUORVANE_PR_COMMENT");
  // Unset and empty both mean a new comment; the match is exact, so "Update" is an error.
  if (value.empty() || value == "new") return CommentMode::create;
  if (value == "update") return CommentMode::update;
  return util::fail("invalid QUORVANE_PR_COMMENT value " + http::quoted(value) +
                    ": want \"new\" or \"update\"");
}

util::Status check_report_key() {
  constexpr std::size_t kMaxBytes = 256;
  const std::size_t bytes = util::getenv_or_empty("QUORVANE_REPORT_KEY").size();
  // The limit counts bytes, not characters: 256 pass, 257 fail, and an unset key passes as 0.
  if (bytes <= kMaxBytes) return {};
  return util::fail("invalid QUORVANE_REPORT_KEY value: " + std::to_string(bytes) +
                    " bytes long, want at most " + std::to_string(kMaxBytes));
}

util::Result<std::int32_t> getPrNumber(std::string_view url) {
  constexpr std::string_view kMarker = "/pull/";
  // A marker without digits after it is passed over and the search goes on, so
  // "/pull/x/pull/12/files" gives 12. The first marker followed by digits decides, even if its
  // number turns out too large.
  for (std::size_t at = url.find(kMarker); at != std::string_view::npos;
       at = url.find(kMarker, at + 1)) {
    const std::size_t first = at + kMarker.size();
    std::size_t end = first;
    while (end < url.size() && util::is_ascii_digit(url[end])) ++end;
    if (end == first) continue;

    const std::string_view digits = url.substr(first, end - first);
    constexpr std::int32_t kMax = 2147483647;
    std::int32_t value = 0;
    for (const char c : digits) {
      const std::int32_t d = c - '0';
      // Tests before multiplying, so the signed value never overflows. At 214748364 a final 7
      // passes, as (2147483647 - 7) / 10 is 214748364, while a final 8 lowers the bound to
      // 214748363 and fails.
      if (value > (kMax - d) / 10) {
        return util::fail("failed to parse PR number: " + std::string(digits));
      }
      value = value * 10 + d;
    }
    return value;
  }
  return util::fail("no PR number found in URL: " + http::redact(url));
}

util::Status commentOnGithubPR(const std::string& comment) {
  // Both settings are checked before the token, so a bad value fails the call even where no
  // comment would be posted; the key is checked in create mode too.
  const auto mode = comment_mode_from_environment();
  if (!mode) return util::fail(mode.error());
  if (auto key = check_report_key(); !key) return key;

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

  github::Client client(token, github::base_url_from_environment(), log_retry);
  const auto pull = client.get_pull_request(owner, repo, *number);
  if (!pull) return util::fail(pull.error());

  if (*mode == CommentMode::create) {
    FittedComment fitted = fit_comment(comment, kCommentLimit, Measure::code_points);
    log_if_shortened("comment", fitted, Measure::code_points);
    return client.create_issue_comment(owner, repo, pull->number, fitted.text);
  }

  // The marker line ends the comment, and the comment with it must still fit.
  const std::string marker = report_marker(util::getenv_or_empty("QUORVANE_REPORT_KEY"));
  // The extra 1 is the newline put before the marker: a marker of 40 code points takes 41 from the
  // room.
  const std::size_t marker_length = 1 + measure(marker, Measure::code_points);
  // Clamped to 0 because an unsigned subtraction would wrap to a huge room if the marker alone
  // exceeded the limit.
  const std::size_t room = kCommentLimit > marker_length ? kCommentLimit - marker_length : 0;
  FittedComment fitted = fit_comment(comment, room, Measure::code_points);
  log_if_shortened("comment", fitted, Measure::code_points);
  std::string body = std::move(fitted.text);
  body.push_back('\n');
  // Nothing may follow the marker, since the update looks for it as the last line of a comment.
  body += marker;

  return update_report_comment(client, owner, repo, pull->number, body, marker);
}

}  // namespace service
