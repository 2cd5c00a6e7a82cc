/*
 * Reads rate-limit headers into numbers and words the reset time for people. parse_rate() yields
 * the reset in Unix seconds, the unit that nanoseconds_until() and local_time_text() take; the
 * signed distance from nanoseconds_until() is in turn what reset_phrase() takes. Malformed or
 * out-of-range input ends in a fallback value (zero, no reset, a bound of int64, the bare number),
 * not in an error.
 */
#include "github/rate.hpp"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <optional>
#include <string_view>

namespace github {
namespace {

// A whole decimal integer with an optional sign, or nothing.
std::optional<std::int64_t> parse_int64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number so that the minimum value fits.
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // The digits of "-12" take the value from 0 to -1 to -12; one that would pass the minimum
    // gives nothing instead of wrapping.
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_sub_overflow(value, c - '0', &value)) {
      return std::nullopt;
    }
  }
  if (negative) return value;
  // The minimum has no positive counterpart, so 9223372036854775808 without a minus sign is
  // refused here.
  if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return -value;
}

}  // namespace

Rate parse_rate(const http::Response& response) {
  auto count = [&](std::string_view name) -> std::int64_t {
    const auto value = response.header(name);
    if (!value) return 0;
    return parse_int64(*value).value_or(0);
  };
  Rate rate;
  rate.limit = count("X-RateLimit-Limit");
  rate.remaining = count("X-RateLimit-Remaining");
  if (const auto value = response.header("X-RateLimit-Reset")) {
    if (const auto reset = parse_int64(*value); reset && *reset != 0) rate.reset = *reset;
  }
  return rate;
}

std::int64_t nanoseconds_until(std::int64_t unix_seconds) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  std::int64_t target = 0;
  if (__builtin_mul_overflow(unix_seconds, std::int64_t{1'000'000'000}, &target)) {
    return unix_seconds < 0 ? kMin : kMax;
  }
  std::int64_t d = 0;
  // Subtracting a positive clock reading can only overflow downwards, a negative one only upwards,
  // so the sign of now picks the bound.
  if (__builtin_sub_overflow(target, now, &d)) return now > 0 ? kMin : kMax;
  return d;
}

std::string reset_phrase(std::int64_t until_reset_ns) {
  const bool passed = until_reset_ns < 0;
  // Adding 1 before negating keeps the int64 minimum from overflowing: -5 gives 4, then 5.
  const std::uint64_t magnitude = passed ? static_cast<std::uint64_t>(-(until_reset_ns + 1)) + 1
                                         : static_cast<std::uint64_t>(until_reset_ns);
  // Rounded before the split into minutes, so 59.5 seconds reads 1m00s and not 60s.
  const std::uint64_t seconds_total =
      magnitude / 1'000'000'000u + (magnitude % 1'000'000'000u >= 500'000'000u ? 1 : 0);
  const std::uint64_t minutes = seconds_total / 60;
  const std::uint64_t seconds = seconds_total % 60;

  char text[64];
  if (minutes > 0) {
    std::snprintf(text, sizeof text, "%llum%02llus", static_cast<unsigned long long>(minutes),
                  static_cast<unsigned long long>(seconds));
  } else {
    std::snprintf(text, sizeof text, "%llus", static_cast<unsigned long long>(seconds));
  }
  return passed ? "[rate limit was reset " + std::string(text) + " ago]"
                : "[rate reset in " + std::string(text) + "]";
}

// localtime_r() need not look at TZ itself, so tzset() runs first.
std::string local_time_text(std::int64_t unix_seconds) {
  ::tzset();
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm local {};
  char text[128];
  // The comparison catches a time_t too narrow for the value.
  if (static_cast<std::int64_t>(t) != unix_seconds || ::localtime_r(&t, &local) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z %Z", &local) == 0) {
    // Beyond what the C library can show as a calendar date.
    return std::to_string(unix_seconds);
  }
  return text;
}

}  // namespace github
