#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/client.hpp"
#include "util/error.hpp"

namespace github {

// One entry of an error answer's "errors" list.
struct FieldError {
  std::string resource;
  std::string field;
  std::string code;
  std::string message;
};

// What an error answer says about itself. Members the answer lacks, or holds
// with another type, stay empty.
struct ErrorBody {
  std::string message;
  std::vector<FieldError> errors;
  std::string documentation_url;
};

// "[{Resource:R Field:F Code:C Message:M} {...}]", or "[]".
std::string format_field_errors(const std::vector<FieldError>& errors);

// The error for an answer whose status is not in 200-299: the rate-limit
// error, the abuse-limit error or the general API error, in that order of
// precedence. `url` is the request's full address; the texts show it with
// the password of its user part masked (http::redact), and what the answer
// says (its message and errors list) as util::shown() shows a body. A 403
// "Resource not accessible by integration" to a POST (the comment's
// creation) drops an empty errors list and gets a second line on the
// token's permissions.
util::Error response_error(std::string_view method, std::string_view url,
                           const http::Response& response);

// Whether an answer whose status is not in 200-299 tells of a rate limit
// rather than refusing the request itself: X-RateLimit-Remaining "0", a
// Retry-After header, the abuse-limit documentation address, or a message
// that speaks of a rate limit ("You have exceeded a secondary rate limit").
bool is_limit_answer(const http::Response& response);

// The rate-limit error's text.
std::string rate_limit_text(std::string_view method, std::string_view url, int status,
                            std::string_view message, std::int64_t until_reset_ns);

}  // namespace github
