#pragma once

#include <time.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace jsonlog {

enum class Level { Debug = -4, Info = 0, Warn = 4, Error = 8 };

struct Attr {
  std::string_view key;
  std::string_view value;
};

// Writes records at or above `min_level` as one JSON line each to `fd`:
// {"time":...,"level":...,"msg":...,<attrs in order>}\n, with a single
// write(2) per line under a lock. Until the first call, and after a call
// with a negative `fd`, records are dropped. The descriptor stays owned by
// the caller; a line that cannot be written is lost.
void install(int fd = 1, Level min_level = Level::Info);

void log(Level level, std::string_view msg, std::span<const Attr> attrs);
inline void log(Level level, std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  log(level, msg, std::span<const Attr>(attrs.begin(), attrs.size()));
}
inline void info(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  log(Level::Info, msg, attrs);
}
inline void error(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  log(Level::Error, msg, attrs);
}

// "DEBUG", "INFO", "WARN", "ERROR"; a level between two names is written
// relative to the one below it ("INFO+2", "DEBUG-1").
std::string level_text(Level level);

// `ts` as local time at `utc_offset_seconds` east of UTC, in RFC 3339 form
// with up to nine fractional digits (trailing zeros and a bare point
// dropped) and the offset as "+hh:mm"/"-hh:mm", or "Z" for a zero offset:
// 2026-12-20T06:40:29.12345+01:00.
std::string format_time(const timespec& ts, std::int32_t utc_offset_seconds);

}  // namespace jsonlog
