#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "github/client.hpp"
#include "publish/github.hpp"
#include "util/error.hpp"

namespace publish {

// The hidden last line of a comment in update mode, naming the report by
// `key`: "<!-- quorvane report: KEY -->". The key is
// written so that the line stays one HTML comment that every run spells
// alike: "%", "<", ">", line breaks and other control characters, invalid
// UTF-8 and every "-" right after another "-" become %XX.
std::string report_marker(std::string_view key);

// Whether `body` ends with `marker` as its own last line.
bool ends_with_marker_line(std::string_view body, std::string_view marker);

// Update mode's publishing of `body` (which ends with `marker`): the newest
// comment on the pull request that the token's own account wrote and that
// ends with `marker` as its last line gets the new body; when there is
// none, when the token's login cannot be learnt, or when GitHub refuses the
// edit because the comment is gone or may not be edited, a new comment is
// created (the last two with an info line saying why).
util::Result<PostedComment> update_report_comment(github::Client& client, std::string_view owner,
                                                  std::string_view repo, std::int32_t number,
                                                  std::string_view body, std::string_view marker);

}  // namespace publish
