#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "github/decode.hpp"
#include "github/rate.hpp"
#include "http/client.hpp"
#include "http/retry.hpp"
#include "util/error.hpp"

namespace github {

inline constexpr std::string_view kDefaultBaseUrl = "https://api.github.com/";
inline constexpr std::string_view kUserAgent = "quorvane";

// Listings are read this many pages deep at most.
inline constexpr int kMaxListPages = 30;

// The outcome of a search through an issue's comments.
struct CommentSearch {
  enum class Stop {
    done,        // the pages that could hold a newer match were all read
    page_limit,  // kMaxListPages pages were read and GitHub named a further one
    other_host,  // the page to read next lies outside the API's base address
  };
  // The newest comment of the pages read that the search accepted.
  std::optional<IssueComment> found;
  Stop stop = Stop::done;
  bool newest_first = false;    // the pages were read from the last one back
  std::string unfollowed_page;  // the address of the page not read, unless done
};

// Who the token belongs to, as far as GitHub told.
struct TokenOwner {
  std::string login;  // empty when neither answer named one
  // Why GET user named no login (empty when it did), and why the GraphQL
  // query named none (empty when it did or was not asked).
  std::string user_problem;
  std::string graphql_problem;
};

// What became of an edit that did not fail.
struct EditOutcome {
  // GitHub refused it because the comment is gone or may not be edited
  // with this token (403, 404 or 410, not a rate limit).
  bool refused = false;
  std::string refusal;   // that answer's error text
  std::string html_url;  // the edited comment's page, as the answer gives it
};

// Whether two logins name the same account: compared ignoring ASCII case,
// with a trailing "[bot]" on either side ignored (the REST API writes an
// app's login "name[bot]", the GraphQL API "name"). An empty login, or
// one that is nothing but "[bot]", names no account.
bool same_login(std::string_view a, std::string_view b);

// The GraphQL endpoint that belongs to the REST base address `base_url`
// (ending with "/"): "https://HOST/api/graphql" for a base whose path ends
// with "/api/v3/" (GitHub Enterprise Server), otherwise the base followed by
// "graphql" ("https://api.github.com/graphql").
std::string graphql_url(std::string_view base_url);

// The REST API's base address from `configured` (GITHUB_API_URL, which
// GitHub Actions and GitHub Enterprise Server set): that text with "/"
// appended when it lacks one; the public API's address when it is empty.
std::string base_url(std::string_view configured);

// A small client for GitHub's REST API. It authenticates with a bearer
// token and remembers the rate-limit figures of its last answer: once they
// say the limit is used up until a time still ahead, it sends nothing more
// and fails at once. Requests that fail in a way that may pass are sent
// again (http::send_with_retries), also when GitHub's secondary rate limit
// asks to wait, but never when its primary limit is used up.
class Client {
 public:
  // `base_url` ends with "/"; request paths are appended to it. `on_retry`
  // is told of every retry before its wait; a failed request is sent again
  // at most `retries` times.
  Client(std::string token, std::string base_url,
         std::function<void(const http::Retry&)> on_retry = {},
         int retries = http::kDefaultRetries);

  util::Result<PullRequest> get_pull_request(std::string_view owner, std::string_view repo,
                                             std::int32_t number);

  // Creates a comment whose only member is `body`; gives the created
  // comment's "html_url" (empty when the answer carries none as a text).
  util::Result<std::string> create_issue_comment(std::string_view owner, std::string_view repo,
                                                 std::int32_t number, std::string_view body);

  // Looks for the newest comment of an issue that `wanted` accepts,
  // reading its listing 100 comments a page. When the first page names a
  // last page, the pages are read from that one back (its "prev" links)
  // and the search stops at the first page holding a match; otherwise the
  // "next" links are followed to the end. Links are followed only while
  // they lie under the base address (the token goes to no other server),
  // and at most kMaxListPages pages are read.
  util::Result<CommentSearch> find_issue_comment(
      std::string_view owner, std::string_view repo, std::int32_t number,
      const std::function<bool(const IssueComment&)>& wanted);

  // Replaces the body of an existing comment; of the comment that comes
  // back, only its "html_url" is kept.
  util::Result<EditOutcome> edit_issue_comment(std::string_view owner, std::string_view repo,
                                               std::int64_t comment_id, std::string_view body);

  // The login of the token's account: GET user, and when that names none
  // (an installation token, such as GitHub Actions' own, may not read it:
  // 401 or 403), the GraphQL query for the viewer's login. Nothing fails
  // here; what went wrong is told in the answer.
  TokenOwner token_owner();

 private:
  // Sends `request` and returns the answer when its status is in 200-299.
  util::Result<http::Response> exchange(const http::Request& request);
  // Nanoseconds until the reset time while the rate-limit figures forbid
  // sending, else 0.
  std::int64_t stopped_for() const;
  // GitHub's limits, judged before the usual retry rules.
  http::Verdict judge(const http::Response& answer) const;
  // GET user's login; fails when the answer names none.
  util::Result<std::string> user_login();
  // The GraphQL query's login; fails when the answer names none.
  util::Result<std::string> viewer_login();
  // Sends `request` with the JSON body {"body":...} and checks the one
  // object that comes back; gives its "html_url".
  util::Result<std::string> send_comment(http::Request request, std::string_view body);
  http::Request make_request(std::string method, std::string url, std::string accept) const;
  std::string repo_url(std::string_view owner, std::string_view repo) const;

  std::string token_;
  std::string base_url_;
  std::function<void(const http::Retry&)> on_retry_;
  int retries_;
  Rate rate_;
  // The status of the last answer when it was a refusal other than a rate
  // limit (403, 404, 410, ...); 0 after anything else.
  int plain_refusal_ = 0;
};

}  // namespace github
