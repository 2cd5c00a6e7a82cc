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
// count, waiting 2 s before the second read and twice as long before each
// further one (15 s at most), within that time; then `session` holds the
// last read. Time that runs out first, or a read that fails, leaves the
// last good read with a warning line. Without a settling time, nothing.
// The reads ask for the session by the name it is recorded under.
void settle_session_info(const Endpoint& endpoint, std::optional<std::chrono::seconds> settle_time,
                         SessionInfo& session);

}  // namespace langsmith
