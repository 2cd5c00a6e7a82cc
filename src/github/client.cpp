/*
 * Fetches pull requests and creates or edits issue comments through GitHub's REST API, with
 * helpers for base URLs and logins. A call builds its request with make_request, sends it through
 * exchange and decodes the answer. exchange stores the rate figures of each answer in rate_, and
 * these can stop a retry or a later call before it is sent. It also leaves the status of a plain
 * refusal in plain_refusal_, which edit_issue_comment reads before anything else is sent.
 */
#include "github/client.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "github/error_response.hpp"
#include "github/media.hpp"
#include "github/path.hpp"
#include "http/url.hpp"
#include "util/ascii.hpp"

namespace github {
namespace {

constexpr std::string_view kPullRequestAccept =
    "application/vnd.github.symmetra-preview+json, "
    "application/vnd.github.sailor-v-preview+json";

// A page of 100 comments near GitHub's length limit holds about 26 MB.
constexpr std::size_t kMaxAnswer = 64 * http::kMiB;

}  // namespace

// A base that ends in "/api/v3/" gets "/api/graphql" in place of that ending. Any other base has
// "graphql" appended directly, so it must already end in a slash, as base_url() leaves it.
std::string graphql_url(std::string_view base_url) {
  constexpr std::string_view kServerRest = "/api/v3/";
  const std::size_t authority = base_url.find("://");
  const std::size_t path = authority == std::string_view::npos ? std::string_view::npos
                                                               : base_url.find('/', authority + 3);
  // The ending must lie wholly within the path. With a host named "api" and the path "/v3/", it
  // would match from the second slash of "://" on, and cutting it off would remove the host.
  if (path != std::string_view::npos && base_url.ends_with(kServerRest) &&
      base_url.size() - kServerRest.size() >= path) {
    return std::string(base_url.substr(0, base_url.size() - kServerRest.size())) + "/api/graphql";
  }
  return std::string(base_url) + "graphql";
}

// Compares without regard to ASCII case and to a trailing "[bot]" on either side, so "Helper[bot]"
// and "helper" are the same login.
bool same_login(std::string_view a, std::string_view b) {
  constexpr std::string_view kBot = "[bot]";
  const auto account = [&](std::string_view login) {
    // The size is tested first because the subtraction would wrap around for a login shorter than
    // the suffix.
    if (login.size() >= kBot.size() &&
        util::ascii_iequals(login.substr(login.size() - kBot.size()), kBot)) {
      login.remove_suffix(kBot.size());
    }
    return login;
  };
  const std::string_view x = account(a);
  // An empty login matches nothing, not even another empty one; a bare "[bot]" counts as empty
  // too.
  return !x.empty() && util::ascii_iequals(x, account(b));
}

std::string base_url(std::string_view configured) {
  if (configured.empty()) return std::string(kDefaultBaseUrl);
  std::string base(configured);
  // back() needs a non-empty string, which the return above ensures. The slash matters because
  // repo_url() appends "repos/" with no separator of its own.
  if (base.back() != '/') base.push_back('/');
  return base;
}

Client::Client(std::string token, std::string base_url,
               std::function<void(const http::Retry&)> on_retry, int retries)
    : token_(std::move(token)),
      base_url_(std::move(base_url)),
      on_retry_(std::move(on_retry)),
      retries_(retries) {}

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

// How long requests must still wait, or 0 when one may go out. Both a remaining count of zero and
// a reset time are needed to stop; a reset time already past gives a negative wait, which is
// raised to 0.
std::int64_t Client::stopped_for() const {
  if (rate_.remaining != 0 || !rate_.reset) return 0;
  return std::max<std::int64_t>(nanoseconds_until(*rate_.reset), 0);
}

// The primary limit (X-RateLimit-Remaining: 0, or figures under which the
// next request would not be sent) lasts until its reset time, an hour at
// worst: its answer stands. The secondary limit (403 or 429 with
// Retry-After) asks for a wait of seconds: the request is sent again
// after it. Everything else follows the usual rules.
http::Verdict Client::judge(const http::Response& answer) const {
  // Tested before Retry-After, so a 403 that carries both that header and a remaining count of 0
  // is not sent again.
  if (answer.header("X-RateLimit-Remaining") == "0" || stopped_for() > 0)
    return http::Verdict::final;
  if ((answer.status == 403 || answer.status == 429) && answer.header("Retry-After"))
    return http::Verdict::retry;
  return http::Verdict::usual;
}

util::Result<http::Response> Client::exchange(const http::Request& request) {
  // Cleared first so that a status from an earlier call cannot be taken for this one's. It stays 0
  // after success, a failure to get an answer, an unreadable body or a limit.
  plain_refusal_ = 0;
  if (const std::int64_t until = stopped_for(); until > 0) {
    const std::string message = "API rate limit of " + std::to_string(rate_.limit) +
                                " still exceeded until " + local_time_text(*rate_.reset) +
                                ", not making remote request.";
    // Nothing is sent here; the error is worded with status 403 although no answer came.
    return util::fail(rate_limit_text(request.method, request.url, 403, message, until));
  }

  http::RetryOptions options;
  options.retries = retries_;
  // Whatever the status, each answer's figures decide about the next
  // request, a retry included.
  options.on_answer = [this](const http::Response& answer) { rate_ = parse_rate(answer); };
  options.judge = [this](const http::Response& answer) { return judge(answer); };
  options.on_retry = on_retry_;
  auto response = http::send_with_retries(request, options);
  if (!response) return util::fail(std::move(response.error()));
  // Checked before the status, so a 200 whose body broke off is a failure as well.
  if (response->body_error) {
    return util::fail(http::url_error(
        http::op_name(request.method), request.url,
        util::Error::wrap("error reading response body", std::move(*response->body_error))));
  }

  const int status = response->status;
  if (status >= 200 && status <= 299) return std::move(*response);
  // A limit can also answer 403, and edit_issue_comment would otherwise take it for a comment that
  // the token may not edit.
  if (!is_limit_answer(*response)) plain_refusal_ = status;
  return util::fail(response_error(request.method, request.url, *response));
}

util::Result<PullRequest> Client::get_pull_request(std::string_view owner, std::string_view repo,
                                                   std::int32_t number) {
  const auto request =
      make_request("GET", repo_url(owner, repo) + "/pulls/" + std::to_string(number),
                   std::string(kPullRequestAccept));
  auto response = exchange(request);
  if (!response) return util::fail(std::move(response.error()));
  return decoded(*response, decode_pull_request);
}

// Shared by creating and editing: the two differ only in method and URL. The request is taken by
// value because the body is added to it here.
util::Result<std::string> Client::send_comment(http::Request request, std::string_view body) {
  set_json_body(request, "body", body);
  auto response = exchange(request);
  if (!response) return util::fail(std::move(response.error()));
  return decoded(*response, decode_comment_url);
}

util::Result<std::string> Client::create_issue_comment(std::string_view owner,
                                                       std::string_view repo, std::int32_t number,
                                                       std::string_view body) {
  // GitHub treats a pull request as an issue for its general comments, so the number may be that
  // of either.
  return send_comment(
      make_request("POST",
                   repo_url(owner, repo) + "/issues/" + std::to_string(number) + "/comments",
                   std::string(kMediaTypeV3)),
      body);
}

// A refusal that concerns the comment itself comes back as a value, with the flag set and the
// message kept, so the caller can tell it from a failed call.
util::Result<EditOutcome> Client::edit_issue_comment(std::string_view owner, std::string_view repo,
                                                     std::int64_t comment_id,
                                                     std::string_view body) {
  auto sent = send_comment(
      make_request("PATCH",
                   repo_url(owner, repo) + "/issues/comments/" + std::to_string(comment_id),
                   std::string(kMediaTypeV3)),
      body);
  if (sent) return EditOutcome{false, {}, std::move(*sent)};
  // 404 and 410: the comment is gone; 403: this token may not edit it.
  if (plain_refusal_ == 403 || plain_refusal_ == 404 || plain_refusal_ == 410) {
    return EditOutcome{true, sent.error().message(), {}};
  }
  // Whatever else went wrong stays an error, such as a rate limit, a server failure or a lost
  // connection, since none of these shows that the comment cannot be edited.
  return util::fail(std::move(sent.error()));
}

}  // namespace github
