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

// Where the pull-request comment goes and how, from the CI job's variables
// and the run's settings. An empty token or pull-request detail skips the
// comment.
struct CommentSettings {
  std::string token;         // GITHUB_TOKEN
  std::string api_url;       // GITHUB_API_URL; empty for the public API
  std::string owner;         // TORVIN_PROJECT_USERNAME
  std::string repo;          // TORVIN_PROJECT_REPONAME
  std::string pull_request;  // TORVIN_PULL_REQUEST: the pull request's address
  CommentMode mode = CommentMode::create;
  std::string report_key;  // names the report's comment in update mode
};

// Posts the comment form on the pull request that `settings` names, or
// skips when there is no token or no pull request. A failed request is sent
// again at most `retries` times.
util::Status commentOnGithubPR(const CommentSettings& settings, int retries,
                               const std::string& comment);

}  // namespace publish
