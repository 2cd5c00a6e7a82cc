#include "jsonlog/logger.hpp"

#include <unistd.h>

#include <atomic>
#include <mutex>

#include "json/escape.hpp"
#include "util/file.hpp"

namespace jsonlog {
namespace {

// The process-wide sink. The level is read without the lock so that a
// record below it costs nothing; the descriptor is read under the lock that
// also orders the writes.
constinit std::mutex g_mutex;
constinit int g_fd = -1;
constinit std::atomic<int> g_min_level{static_cast<int>(Level::Info)};

// The sign is not counted in `width`, and longer numbers are not cut: 7 at width 2 gives "07", -5
// at width 4 gives "-0005".
void append_padded(std::string& out, std::int64_t value, int width) {
  if (value < 0) {
    out.push_back('-');
    value = -value;
  }
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

struct CivilDate {
  std::int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// Proleptic Gregorian date of a day count from 1970-01-01.
CivilDate civil_from_days(std::int64_t days) {
  days += 719468;
  // Rounds down for negative day counts too, so `doe` stays within 0..146096; plain division would
  // round toward zero.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Years are counted from March here, which puts the leap day last; January and February
  // therefore belong to the next calendar year. Day 0 gives yoe 369, era 4, month 1, hence 1970.
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::int32_t local_offset(std::int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  tm local{};
  if (::localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

}  // namespace

// Takes the lock that `log` holds while writing, so once this returns no line is still going to
// the previous descriptor.
void install(int fd, Level min_level) {
  std::lock_guard lock(g_mutex);
  g_fd = fd;
  g_min_level.store(static_cast<int>(min_level));
}

std::string level_text(Level level) {
  const int value = static_cast<int>(level);
  struct Name {
    const char* text;
    Level base;
  };
  // Only DEBUG can get a negative delta, as it also takes everything below its base: -5 gives
  // "DEBUG-1", 5 gives "WARN+1".
  const Name name = value < static_cast<int>(Level::Info)    ? Name{"DEBUG", Level::Debug}
                    : value < static_cast<int>(Level::Warn)  ? Name{"INFO", Level::Info}
                    : value < static_cast<int>(Level::Error) ? Name{"WARN", Level::Warn}
                                                             : Name{"ERROR", Level::Error};
  std::string out = name.text;
  const int delta = value - static_cast<int>(name.base);
  if (delta != 0) {
    out.push_back(delta > 0 ? '+' : '-');
    append_padded(out, delta > 0 ? delta : -static_cast<std::int64_t>(delta), 1);
  }
  return out;
}

std::string format_time(const timespec& ts, std::int32_t utc_offset_seconds) {
  const std::int64_t local = static_cast<std::int64_t>(ts.tv_sec) + utc_offset_seconds;
  std::int64_t days = local / 86400;
  std::int64_t secs = local % 86400;
  // Division truncates toward zero, so times before 1970 borrow a day: -1 becomes day -1, second
  // 86399.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  const CivilDate date = civil_from_days(days);

  std::string out;
  out.reserve(35);
  append_padded(out, date.year, 4);
  out.push_back('-');
  append_padded(out, date.month, 2);
  out.push_back('-');
  append_padded(out, date.day, 2);
  out.push_back('T');
  append_padded(out, secs / 3600, 2);
  out.push_back(':');
  append_padded(out, secs / 60 % 60, 2);
  out.push_back(':');
  append_padded(out, secs % 60, 2);

  auto nanos = static_cast<std::int64_t>(ts.tv_nsec);
  // Zero must stay out, or the loop below would never end. 5000000 shrinks to 5 with width 3,
  // giving ".005".
  if (nanos > 0 && nanos < 1000000000) {
    int width = 9;
    while (nanos % 10 == 0) {
      nanos /= 10;
      --width;
    }
    out.push_back('.');
    append_padded(out, nanos, width);
  }

  // The offset in whole minutes; seconds of an offset are not shown.
  std::int32_t minutes = utc_offset_seconds / 60;
  // Tests the seconds, not the minutes: an offset of 30 seconds prints "+00:00", not "Z".
  if (utc_offset_seconds == 0) {
    out.push_back('Z');
  } else {
    out.push_back(minutes < 0 ? '-' : '+');
    if (minutes < 0) minutes = -minutes;
    append_padded(out, minutes / 60, 2);
    out.push_back(':');
    append_padded(out, minutes % 60, 2);
  }
  return out;
}

void log(Level level, std::string_view msg, std::span<const Attr> attrs) {
  if (static_cast<int>(level) < g_min_level.load(std::memory_order_relaxed)) return;

  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);

  // The whole line is built before the lock is taken, so that it goes out
  // in one write and never interleaves with another thread's line.
  std::string line;
  line.reserve(64 + msg.size());
  line += "{\"time\":\"";
  line += format_time(now, local_offset(now.tv_sec));
  line += "\",\"level\":";
  json::append_string_literal(line, level_text(level));
  line += ",\"msg\":";
  json::append_string_literal(line, msg);
  for (const Attr& attr : attrs) {
    line.push_back(',');
    json::append_string_literal(line, attr.key);
    line.push_back(':');
    json::append_string_literal(line, attr.value);
  }
  line += "}\n";

  std::lock_guard lock(g_mutex);
  if (g_fd < 0) return;
  // A log line that cannot be written is lost, not an error.
  static_cast<void>(util::write_all(g_fd, line));
}

}  // namespace jsonlog
