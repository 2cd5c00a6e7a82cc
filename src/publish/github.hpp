#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace publish {

// The number after the first "/pull/" in `url` that is followed by digits
// ("https://github.com/o/r/pull/0042/files" gives 42).
util::Result<std::int32_t> getPrNumber(std::string_view url);

// What a run does with its pull-request comment.
enum class CommentMode {
  create,  // a new comment on every run
  update,  // the earlier comment that carries this report's marker, if any
};

// The longest report key: the marker line then leaves the report almost all
// of a comment's room.
inline constexpr std::size_t kMaxReportKeyBytes = 256;

// The CI job's variables that say where the comment goes (the skip lines
// name the one that is empty).
inline constexpr std::string_view kTokenVariable = "GITHUB_TOKEN";
inline constexpr std::string_view kOwnerVariable = "TORVIN_PROJECT_USERNAME";
inline constexpr std::string_view kRepoVariable = "TORVIN_PROJECT_REPONAME";
inline constexpr std::string_view kPullRequestVariable = "TORVIN_PULL_REQUEST";
inline constexpr std::string_view kApiUrlVariable = "GITHUB_API_URL";

// Where the pull-request comment goes and how, from the CI job's variables
// and the run's settings. An empty token or pull-request detail skips the
// comment.
struct CommentSettings {
  std::string token;         // kTokenVariable
  std::string api_url;       // kApiUrlVariable; empty for the public API
  std::string owner;         // kOwnerVariable
  std::string repo;          // kRepoVariable
  std::string pull_request;  // kPullRequestVariable: the pull request's address
  CommentMode mode = CommentMode::create;
  std::string report_key;  // names the report's comment in update mode
};

// Whether the comment goes out: a token and all three pull-request details
// are set.
bool posts_comment(const CommentSettings& settings);

// The check of the pull request's address that the comment makes before it
// sends anything (getPrNumber's), for a run to make before its long work:
// nothing when the comment goes out to no pull request.
util::Status check_pull_request(const CommentSettings& settings);

// The comment as GitHub keeps it.
struct PostedComment {
  std::string url;       // its page ("html_url"); empty when GitHub named none
  bool updated = false;  // an earlier comment was updated rather than a new one made
};

// Posts the comment form on the pull request that `settings` names, or
// skips when there is no token or no pull request (an info line names the
// empty variables in `missing`; the comment's URL is then empty). A posted
// comment is told in an info line ("posted comment" or "updated comment",
// with its `url`). A failed request is sent again at most `retries` times.
util::Result<PostedComment> commentOnGithubPR(const CommentSettings& settings, int retries,
                                              const std::string& comment);

}  // namespace publish
