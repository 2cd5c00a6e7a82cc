#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "langsmith/sessions.hpp"
#include "util/error.hpp"

// LangSmith's SDKs record an evaluation under the name they are given with
// a suffix of their own: evaluate(..., experiment_prefix=NAME) records
// NAME-<8 hex> (NAME-<8 hex>-<6 hex> after a clash of names), the pytest
// plugin NAME:<8 hex>. A run whose name no session has exactly finds its
// evaluation under such a name.
namespace langsmith {

// Whether `recorded` is `name` with one of those suffixes (hexadecimal
// digits in lower case).
bool is_recorded_name(std::string_view recorded, std::string_view name);

// How long before the command started a session it recorded may have
// started: clocks differ.
inline constexpr std::chrono::minutes kStartMargin{10};

using StartTime = std::chrono::sys_time<std::chrono::microseconds>;

// A session's start_time as the service writes it, in UTC unless an offset
// follows: "2026-12-20T06:40:29.123456", "...Z", "...+01:00" (a blank for
// the "T" and up to nine fractional digits allowed); nothing for any other
// text.
std::optional<StartTime> parse_start_time(std::string_view text);

// The newest session recorded under `name` with a suffix that started no
// earlier than kStartMargin before `command_start`, from one page of the
// sessions whose names contain `name`, newest first; nothing when there is
// none. Logs "experiment found by its recorded name" with both names, and a
// warning when several match. A failed request or an answer that does not
// decode fails with its error; the request ends by `deadline`, if any.
util::Result<std::optional<SessionInfo>> find_recorded_session(
    const Endpoint& endpoint, std::string_view name,
    std::chrono::system_clock::time_point command_start, Deadline deadline = std::nullopt);

// The line added to "no session found ..." when no recorded name matched.
std::string recorded_name_hint(std::string_view name);

}  // namespace langsmith
