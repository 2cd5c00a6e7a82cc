#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "http/client.hpp"

namespace github {

// The rate-limit figures that GitHub reports with every response.
struct Rate {
  std::int64_t limit = 0;
  std::int64_t remaining = 0;
  std::optional<std::int64_t> reset;  // seconds since the Unix epoch
};

// Reads X-RateLimit-Limit, X-RateLimit-Remaining and X-RateLimit-Reset. A
// missing or malformed count reads as 0; a missing, malformed or zero reset
// leaves no reset time.
Rate parse_rate(const http::Response& response);

// Nanoseconds from now until `unix_seconds` (negative once it has passed),
// held at the bounds of int64 instead of overflowing.
std::int64_t nanoseconds_until(std::int64_t unix_seconds);

// "[rate reset in 10m00s]" for a reset ahead, "[rate limit was reset 5s ago]"
// for one that has passed; the distance is rounded half up to whole seconds.
std::string reset_phrase(std::int64_t until_reset_ns);

// `unix_seconds` in local time: "2026-12-20 04:31:11 +0000 UTC".
std::string local_time_text(std::int64_t unix_seconds);

}  // namespace github
