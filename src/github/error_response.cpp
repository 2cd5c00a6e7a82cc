#include "github/error_response.hpp"

#include <string>

#include "github/decode.hpp"
#include "github/rate.hpp"
#include "http/url.hpp"
#include "util/ascii.hpp"
#include "util/quote.hpp"

namespace github {
namespace {

std::string head(std::string_view method, std::string_view url, int status) {
  std::string out;
  out.append(method).append(" ").append(util::shown(http::redact(url))).append(": ");
  out.append(std::to_string(status));
  return out;
}

std::string shown_body(std::string_view text) { return util::shown(text, util::LineFeeds::keep); }

// What GitHub says when the token lacks the permission a request needs.
constexpr std::string_view kNotAccessible = "Resource not accessible by integration";
// The line under that refusal of a comment's creation.
constexpr std::string_view kWriteHint =
    "the token may not write to this pull request: give the job \"permissions: pull-requests: "
    "write\"; a pull request from a fork gets a read-only token (see README, \"Pull requests "
    "from forks\")";

// Whether `text` holds "rate limit", ASCII letters compared ignoring case.
bool speaks_of_rate_limit(std::string_view text) {
  constexpr std::string_view kWords = "rate limit";
  // The length is added on the left rather than subtracted on the right, because the sizes are
  // unsigned: a text of 9 characters would wrap around, but here 0 + 10 <= 9 simply ends the loop.
  for (std::size_t at = 0; at + kWords.size() <= text.size(); ++at) {
    if (util::ascii_iequals(text.substr(at, kWords.size()), kWords)) return true;
  }
  return false;
}

}  // namespace

std::string format_field_errors(const std::vector<FieldError>& errors) {
  std::string out = "[";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    const auto& e = errors[i];
    if (i > 0) out += ' ';
    out.append("{Resource:").append(e.resource);
    out.append(" Field:").append(e.field);
    out.append(" Code:").append(e.code);
    out.append(" Message:").append(e.message).append("}");
  }
  out += ']';
  return out;
}

std::string rate_limit_text(std::string_view method, std::string_view url, int status,
                            std::string_view message, std::int64_t until_reset_ns) {
  std::string out = head(method, url, status);
  out.append(" ").append(message).append(" ").append(reset_phrase(until_reset_ns));
  return out;
}

util::Error response_error(std::string_view method, std::string_view url,
                           const http::Response& response) {
  const ErrorBody body = parse_error_body(response.body);
  const int status = response.status;

  // What the answer says is shown as an answer body is: at most 1 KiB of
  // it, control characters escaped.
  if (status == 403 && response.header("X-RateLimit-Remaining") == "0" &&
      body.message.starts_with("API rate limit exceeded for ")) {
    const Rate rate = parse_rate(response);
    const std::int64_t until = rate.reset ? nanoseconds_until(*rate.reset) : 0;
    return util::Error(rate_limit_text(method, url, status, shown_body(body.message), until));
  }
  if (status == 403 && body.documentation_url.ends_with("/v3/#abuse-rate-limits")) {
    return util::Error(head(method, url, status) + " " + shown_body(body.message));
  }
  // A token that may not create the comment (a fork's pull request gets a
  // read-only one) is told how to get one that may; no empty list follows.
  // (An edit refused so leads to a new comment instead.)
  if (status == 403 && method == "POST" && body.message.starts_with(kNotAccessible)) {
    std::string text = head(method, url, status) + " " + shown_body(body.message);
    if (!body.errors.empty()) text += " " + shown_body(format_field_errors(body.errors));
    return util::Error(text + "\n" + std::string(kWriteHint));
  }
  return util::Error(head(method, url, status) + " " +
                     shown_body(body.message + " " + format_field_errors(body.errors)));
}

// The status is not looked at, so callers must pass failed answers only: a success that used up
// the last request also carries "0". The headers are tried first, and the body is parsed only when
// they settle nothing.
bool is_limit_answer(const http::Response& response) {
  if (response.header("X-RateLimit-Remaining") == "0") return true;
  if (response.header("Retry-After")) return true;
  const ErrorBody body = parse_error_body(response.body);
  return body.documentation_url.ends_with("/v3/#abuse-rate-limits") ||
         speaks_of_rate_limit(body.message);
}

}  // namespace github
