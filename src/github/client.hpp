#pragma once

#include <cstdint>
#include <functional>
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

// An issue's comments as far as they were read.
struct CommentListing {
  enum class Stop {
    last_page,   // every page was read
    page_limit,  // kMaxListPages pages were read and GitHub named a further one
    other_host,  // the next page's address lies outside the API's base address
  };
  std::vector<IssueComment> comments;  // oldest first, as GitHub lists them
  Stop stop = Stop::last_page;
  std::string unfollowed_next;  // the next page's address, unless all was read
};

// GITHUB_API_URL when it is set and not empty (GitHub Actions and GitHub
// Enterprise Server set it), with "/" appended when it lacks one; otherwise
// the public API's address.
std::string base_url_from_environment();

// A small client for GitHub's REST API. It authenticates with a bearer
// token and remembers the rate-limit figures of its last answer: once they
// say the limit is used up until a time still ahead, it sends nothing more
// and fails at once. Requests that fail in a way that may pass are sent
// again (http::send_with_retries), also when GitHub's secondary rate limit
// asks to wait, but never when its primary limit is used up.
class Client {
 public:
  // `base_url` ends with "/"; request paths are appended to it. `on_retry`
  // is told of every retry before its wait.
  Client(std::string token, std::string base_url,
         std::function<void(const http::Retry&)> on_retry = {});

  util::Result<PullRequest> get_pull_request(std::string_view owner, std::string_view repo,
                                             std::int32_t number);

  // Creates a comment whose only member is `body`; the created comment
  // that comes back is dropped.
  util::Status create_issue_comment(std::string_view owner, std::string_view repo,
                                    std::int32_t number, std::string_view body);

  // Lists the comments of an issue, 100 a page, following the answers'
  // next-page links as long as they lie under the base address (the token
  // goes to no other server).
  util::Result<CommentListing> list_issue_comments(std::string_view owner, std::string_view repo,
                                                   std::int32_t number);

  // Replaces the body of an existing comment; the comment that comes back
  // is dropped.
  util::Status edit_issue_comment(std::string_view owner, std::string_view repo,
                                  std::int64_t comment_id, std::string_view body);

 private:
  // Sends `request` and returns the answer when its status is in 200-299.
  util::Result<http::Response> exchange(const http::Request& request);
  // Nanoseconds until the reset time while the rate-limit figures forbid
  // sending, else 0.
  std::int64_t stopped_for() const;
  // GitHub's limits, judged before the usual retry rules.
  http::Verdict judge(const http::Response& answer) const;
  // Sends `request` with the JSON body {"body":...} and checks the one
  // object that comes back.
  util::Status send_comment(http::Request request, std::string_view body);
  http::Request make_request(std::string method, std::string url, std::string accept) const;
  std::string repo_url(std::string_view owner, std::string_view repo) const;

  std::string token_;
  std::string base_url_;
  std::function<void(const http::Retry&)> on_retry_;
  Rate rate_;
};

}  // namespace github
