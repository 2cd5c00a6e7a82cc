#pragma once

#include <cstdint>
#include <string_view>

#include "github/client.hpp"
#include "util/error.hpp"

namespace service {

// Update mode's publishing of `body` (which ends with `marker`): the newest
// comment on the pull request that the token's own account wrote and that
// ends with `marker` as its last line gets the new body; when there is
// none, when the token's login cannot be learnt, or when GitHub refuses the
// edit because the comment is gone or may not be edited, a new comment is
// created (the last two with an info line saying why).
util::Status update_report_comment(github::Client& client, std::string_view owner,
                                   std::string_view repo, std::int32_t number,
                                   std::string_view body, std::string_view marker);

}  // namespace service
