#include "github/client.hpp"

#include <string>
#include <utility>

#include "github/error_response.hpp"
#include "github/link.hpp"
#include "github/path.hpp"
#include "http/url.hpp"
#include "json/escape.hpp"
#include "util/env.hpp"

namespace github {
namespace {

constexpr std::string_view kMediaTypeV3 = "application/vnd.github.v3+json";
constexpr std::string_view kPullRequestAccept =
    "application/vnd.github.symmetra-preview+json, "
    "application/vnd.github.sailor-v-preview+json";

// A page of 100 comments near GitHub's length limit holds about 26 MB.
constexpr std::size_t kMaxAnswer = 64 * http::kMiB;

// GitHub answers 202 when it has queued the work instead of doing it.
constexpr std::string_view kAcceptedText = "job scheduled on GitHub side; try again later";

}  // namespace

std::string base_url_from_environment() {
  std::string base = util::getenv_or_empty("GITHUB_API_URL");
  if (base.empty()) return std::string(kDefaultBaseUrl);
  if (base.back() != '/') base.push_back('/');
  return base;
}

Client::Client(std::string token, std::string base_url)
    : token_(std::move(token)), base_url_(std::move(base_url)) {}

std::string Client::repo_url(std::string_view owner, std::string_view repo) const {
  return base_url_ + "repos/" + escape_path_segment(owner) + "/" + escape_path_segment(repo);
}

http::Request Client::make_request(std::string method, std::string url, std::string accept) const {
  http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.max_body = kMaxAnswer;
  request.headers.push_back({"Authorization", "Bearer " + token_});
  request.headers.push_back({"User-Agent", std::string(kUserAgent)});
  request.headers.push_back({"Accept", std::move(accept)});
  return request;
}

util::Result<http::Response> Client::exchange(const http::Request& request) {
  if (rate_.remaining == 0 && rate_.reset) {
    if (const std::int64_t until = nanoseconds_until(*rate_.reset); until > 0) {
      const std::string message = "API rate limit of " + std::to_string(rate_.limit) +
                                  " still exceeded until " + local_time_text(*rate_.reset) +
                                  ", not making remote request.";
      return util::fail(rate_limit_text(request.method, request.url, 403, message, until));
    }
  }

  auto response = http::send(request);
  if (!response) return util::fail(std::move(response.error()));
  // Whatever the status, the answer's figures decide about the next request.
  rate_ = parse_rate(*response);
  if (response->body_error) {
    return util::fail(http::url_error(
        http::op_name(request.method), request.url,
        util::Error::wrap("error reading response body", std::move(*response->body_error))));
  }

  const int status = response->status;
  if (status >= 200 && status <= 299) return std::move(*response);
  return util::fail(response_error(request.method, request.url, *response));
}

util::Result<PullRequest> Client::get_pull_request(std::string_view owner, std::string_view repo,
                                                   std::int32_t number) {
  const auto request =
      make_request("GET", repo_url(owner, repo) + "/pulls/" + std::to_string(number),
                   std::string(kPullRequestAccept));
  auto response = exchange(request);
  if (!response) return util::fail(std::move(response.error()));
  auto pull = decode_pull_request(response->body);
  if (!pull) return pull;
  if (response->status == 202) return util::fail(std::string(kAcceptedText));
  return pull;
}

util::Status Client::send_comment(http::Request request, std::string_view body) {
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = "{\"body\":";
  json::append_string_literal(request.body, body);
  request.body += "}\n";
  auto response = exchange(request);
  if (!response) return util::fail(std::move(response.error()));
  if (auto decoded = check_object_body(response->body); !decoded) return decoded;
  if (response->status == 202) return util::fail(std::string(kAcceptedText));
  return {};
}

util::Status Client::create_issue_comment(std::string_view owner, std::string_view repo,
                                          std::int32_t number, std::string_view body) {
  return send_comment(
      make_request("POST",
                   repo_url(owner, repo) + "/issues/" + std::to_string(number) + "/comments",
                   std::string(kMediaTypeV3)),
      body);
}

util::Status Client::edit_issue_comment(std::string_view owner, std::string_view repo,
                                        std::int64_t comment_id, std::string_view body) {
  return send_comment(
      make_request("PATCH",
                   repo_url(owner, repo) + "/issues/comments/" + std::to_string(comment_id),
                   std::string(kMediaTypeV3)),
      body);
}

util::Result<CommentListing> Client::list_issue_comments(std::string_view owner,
                                                         std::string_view repo,
                                                         std::int32_t number) {
  CommentListing listing;
  std::string url =
      repo_url(owner, repo) + "/issues/" + std::to_string(number) + "/comments?per_page=100";
  for (int page = 1;; ++page) {
    auto response = exchange(make_request("GET", url, std::string(kMediaTypeV3)));
    if (!response) return util::fail(std::move(response.error()));
    auto comments = decode_issue_comments(response->body);
    if (!comments) return util::fail(std::move(comments.error()));
    if (response->status == 202) return util::fail(std::string(kAcceptedText));
    for (auto& comment : *comments) listing.comments.push_back(std::move(comment));

    auto next = next_link(*response);
    if (!next) return listing;
    if (!next->starts_with(base_url_)) {
      listing.stop = CommentListing::Stop::other_host;
      listing.unfollowed_next = std::move(*next);
      return listing;
    }
    if (page == kMaxListPages) {
      listing.stop = CommentListing::Stop::page_limit;
      listing.unfollowed_next = std::move(*next);
      return listing;
    }
    url = std::move(*next);
  }
}

}  // namespace github
