#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "langsmith/sessions.hpp"
#include "util/error.hpp"

namespace langsmith {

// The longest settling time.
inline constexpr int kMaxSettleSeconds = 3600;

// The service computes a session's statistics after its runs have ended,
// so a read right after the evaluation may show them still rising. With a
// settling time, reads `session` (the first successful read) again until
// two reads in a row agree on the run count and on every feedback key's
// count, waiting as settle_wait() says, within that time: each read again,
// its retries included, ends when the time does (a read begun at its very
// end has kLeastReadTime). Then `session` holds the last read. Time that
// runs out first, or a read that fails, leaves the last good read with a
// warning line; a termination signal (util/termination.hpp) leaves it
// without one. Without a settling time, nothing. The reads ask for the
// session by the name it is recorded under.
void settle_session_info(const Endpoint& endpoint, std::optional<std::chrono::seconds> settle_time,
                         SessionInfo& session);

// What a read again has at least, however little of the settling time is
// left when it begins.
inline constexpr std::chrono::seconds kLeastReadTime{1};

// The wait before the next read, after `reads` reads (from 1) with `left`
// of the settling time remaining: 2 s after the first read, twice as long
// after each further one up to 15 s, and never beyond the time left;
// nothing when no time is left.
std::optional<std::chrono::milliseconds> settle_wait(int reads, std::chrono::milliseconds left);

}  // namespace langsmith
