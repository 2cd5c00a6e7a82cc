#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace service {

// The number after the first "/pull/" in `url` that is followed by digits
// ("https://github.com/o/r/pull/0042/files" gives 42).
util::Result<std::int32_t> getPrNumber(std::string_view url);

// What a run does with its pull-request comment.
enum class CommentMode {
  create,  // a new comment on every run
  update,  // the earlier comment that carries this report's marker, if any
};

// QUORVANE_PR_COMMENT: unset, empty or "new" gives create, "update" gives
// update; any other value is a usage error.
util::Result<CommentMode> comment_mode_from_environment();

// QUORVANE_REPORT_KEY: at most 256 bytes, so that the marker line leaves
// the report almost all of a comment's room; a longer key is a usage error
// ("invalid QUORVANE_REPORT_KEY value: N bytes long, want at most 256").
util::Status check_report_key();

// Posts the comment form on the pull request of the CI job, or skips when
// there is no token or no pull request.
util::Status commentOnGithubPR(const std::string& comment);

}  // namespace service
