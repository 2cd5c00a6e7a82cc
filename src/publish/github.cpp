/*
 * Turns the settings of a CI job into one comment on a pull request, or into a logged skip that
 * counts as success. commentOnGithubPR rules out empty settings first and only then calls post,
 * which parses the number, looks the pull request up and sends the comment. Create mode fits the
 * text and makes a new comment; update mode adds a marker line and hands over to
 * update_report_comment. check_pull_request runs the same parse early and touches no network.
 */
#include "publish/github.hpp"

#include <string>
#include <utility>

#include "github/client.hpp"
#include "http/url.hpp"
#include "jsonlog/logger.hpp"
#include "langsmith/retry_log.hpp"
#include "publish/comment_update.hpp"
#include "report/comment_fit.hpp"
#include "util/ascii.hpp"
#include "util/quote.hpp"

namespace publish {

util::Result<std::int32_t> getPrNumber(std::string_view url) {
  constexpr std::string_view kMarker = "/pull/";
  // Moving on by one character, not by the marker's length, lets two markers share a slash: in
  // "/pull/pull/7" the second match starts at the first one's closing slash and gives 7.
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
      // Tested before multiplying, so the sum never overflows. With value 214748364, a 7 passes
      // and gives 2147483647, while an 8 lowers the bound to 214748363 and fails.
      if (value > (kMax - d) / 10) {
        return util::fail("failed to parse PR number: " + util::shown(digits));
      }
      value = value * 10 + d;
    }
    return value;
  }
  return util::fail("no PR number found in URL: " + util::shown(http::redact(url)));
}

bool posts_comment(const CommentSettings& settings) {
  return !settings.token.empty() && !settings.owner.empty() && !settings.repo.empty() &&
         !settings.pull_request.empty();
}

util::Status check_pull_request(const CommentSettings& settings) {
  // A run that will skip its comment passes here, even with an address that holds no number.
  if (!posts_comment(settings)) return {};
  if (auto number = getPrNumber(settings.pull_request); !number) return util::fail(number.error());
  return {};
}

namespace {

// The comment itself, once the skips are passed.
util::Result<PostedComment> post(const CommentSettings& settings, int retries,
                                 const std::string& comment) {
  const auto number = getPrNumber(settings.pull_request);
  if (!number) return util::fail(number.error());

  github::Client client(settings.token, github::base_url(settings.api_url), langsmith::log_retry,
                        retries);
  // A failed lookup ends the call before any comment is written.
  const auto pull = client.get_pull_request(settings.owner, settings.repo, *number);
  if (!pull) return util::fail(pull.error());

  if (settings.mode == CommentMode::create) {
    report::FittedComment fitted =
        report::fit_comment(comment, report::kCommentLimit, report::Measure::code_points);
    report::log_if_shortened("comment", fitted, report::Measure::code_points);
    auto url =
        client.create_issue_comment(settings.owner, settings.repo, pull->number, fitted.text);
    if (!url) return util::fail(std::move(url.error()));
    return PostedComment{std::move(*url), false};
  }

  // The marker line ends the comment, and the comment with it must still fit.
  const std::string marker = report_marker(settings.report_key);
  // The 1 is the line feed put before the marker: a marker of 60 code points takes 61 from the
  // limit.
  const std::size_t marker_length = 1 + report::measure(marker, report::Measure::code_points);
  // These lengths are unsigned, so a plain subtraction would wrap to a huge room if the marker
  // were longer than the limit.
  const std::size_t room =
      report::kCommentLimit > marker_length ? report::kCommentLimit - marker_length : 0;
  // Fitted before the marker is added, so that shortening can't cut off the line by which a later
  // run finds the comment.
  report::FittedComment fitted = report::fit_comment(comment, room, report::Measure::code_points);
  report::log_if_shortened("comment", fitted, report::Measure::code_points);
  std::string body = std::move(fitted.text);
  body.push_back('\n');
  body += marker;

  return update_report_comment(client, settings.owner, settings.repo, pull->number, body, marker);
}

}  // namespace

util::Result<PostedComment> commentOnGithubPR(const CommentSettings& settings, int retries,
                                              const std::string& comment) {
  if (settings.token.empty()) {
    jsonlog::info("no github token provided, skipping comment on PR",
                  {{"missing", kTokenVariable}});
    return PostedComment{};
  }
  // Collects every empty detail before skipping, so one log line names them all, such as
  // "TORVIN_PROJECT_USERNAME, TORVIN_PULL_REQUEST".
  std::string missing;
  for (const auto& [value, name] :
       {std::pair{&settings.owner, kOwnerVariable}, std::pair{&settings.repo, kRepoVariable},
        std::pair{&settings.pull_request, kPullRequestVariable}}) {
    if (!value->empty()) continue;
    if (!missing.empty()) missing += ", ";
    missing += name;
  }
  if (!missing.empty()) {
    jsonlog::info("github details not provided, skipping comment on PR", {{"missing", missing}});
    return PostedComment{};
  }

  auto posted = post(settings, retries, comment);
  if (!posted) return posted;
  jsonlog::info(posted->updated ? "updated comment" : "posted comment", {{"url", posted->url}});
  return posted;
}

}  // namespace publish
