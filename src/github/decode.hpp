#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "github/error_response.hpp"
#include "util/error.hpp"

namespace github {

struct PullRequest {
  std::int32_t number = 0;  // 0 when the answer carries none
};

// One issue comment of a comment listing; only these members are used.
struct IssueComment {
  std::int64_t id = 0;  // 0 when the answer carries none
  std::string body;     // empty when the answer carries none
  std::string login;    // its author's "user"."login"; empty when there is none
};

// Answer bodies of successful requests: empty or whitespace only, or exactly
// one JSON object with nothing but whitespace around it. Anything else fails
// with the JSON reader's error.

// The pull request in an answer body. Its "number", when present and not
// null, must be an integer within int32.
util::Result<PullRequest> decode_pull_request(std::string_view body);

// The comments of one listing page, in the answer's order. The body must
// be a JSON array of objects (or empty); an "id" must be an integer within
// int64 and a "body" a text, or null. A "user" that is not an object, or a
// "login" in it that is not a text, leaves the comment without an author.
util::Result<std::vector<IssueComment>> decode_issue_comments(std::string_view body);

// The "login" of the authenticated user's answer (GET user): the body must
// be a JSON object; the login is empty when it carries none as a text.
util::Result<std::string> decode_user_login(std::string_view body);

// What the GraphQL query for the viewer's login answered.
struct ViewerAnswer {
  std::string login;          // "data"."viewer"."login"; empty when absent
  std::string first_message;  // the first entry of "errors" with a "message"
};

// The body must be a JSON object; members of another kind than expected
// are passed over.
util::Result<ViewerAnswer> decode_viewer_login(std::string_view body);

// The "html_url" of a comment's answer body: empty when it carries none as
// a text.
util::Result<std::string> decode_comment_url(std::string_view body);

// The members of an error answer when it is a JSON object; otherwise
// nothing. A member of another type than expected is left empty.
ErrorBody parse_error_body(std::string_view body);

}  // namespace github
