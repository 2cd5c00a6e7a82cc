#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "service/sessions.hpp"
#include "util/error.hpp"

namespace service {

// QUORVANE_SETTLE, the time in which the session may be read again until
// its statistics stop changing: unset or empty gives nothing (one read);
// otherwise decimal digits alone, from 1 to 3600 seconds. Any other value
// fails with `invalid QUORVANE_SETTLE value "x": want a whole number of
// seconds from 1 to 3600`.
util::Result<std::optional<std::chrono::seconds>> settle_time_from_environment();

// The service computes a session's statistics after its runs have ended,
// so a read right after the evaluation may show them still rising. With
// QUORVANE_SETTLE set, reads `session` (the first successful read) again
// until two reads in a row agree on the run count and on every feedback
// key's count, waiting 2 s before the second read and twice as long
// before each further one (15 s at most), within the settling time; then
// `session` holds the last read. Time that runs out first, or a read that
// fails, leaves the last good read with a warning line. Fails only on an
// invalid QUORVANE_SETTLE.
util::Status settleSessionInfo(const Endpoint& endpoint, std::string_view experiment_name,
                               SessionInfo& session);

}  // namespace service
