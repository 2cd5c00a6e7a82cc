#include "http/retry.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <utility>

#include "http/attempt.hpp"
#include "http/url.hpp"
#include "util/ascii.hpp"
#include "util/termination.hpp"
#include "util/text_scanner.hpp"

namespace http {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr seconds kMaxRetryAfter{60};
constexpr milliseconds kMaxTotalWait{120'000};

bool retried_status(int status) {
  switch (status) {
    case 408:
    case 425:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

// Reads the text of an HTTP date piece by piece.
class DateScanner : public util::TextScanner {
 public:
  using TextScanner::TextScanner;
  // A day name: "Sun", or "Sunday" in the long form of RFC 850 dates.
  bool day_name(bool long_form) {
    static constexpr std::array<std::string_view, 7> kShort = {"Mon", "Tue", "Wed", "Thu",
                                                               "Fri", "Sat", "Sun"};
    static constexpr std::array<std::string_view, 7> kLong = {
        "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    for (const auto name : long_form ? kLong : kShort) {
      if (literal(name)) return true;
    }
    return false;
  }
  // "Jan" .. "Dec" as 1 .. 12.
  std::optional<int> month() {
    static constexpr std::array<std::string_view, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
      if (literal(kMonths[i])) return static_cast<int>(i) + 1;
    }
    return std::nullopt;
  }
  // "hh:mm:ss" as seconds of the day.
  std::optional<int> time_of_day() {
    const auto h = digits(2);
    if (!h || !literal(":")) return std::nullopt;
    const auto m = digits(2);
    if (!m || !literal(":")) return std::nullopt;
    const auto s = digits(2);
    if (!s || *h > 23 || *m > 59 || *s > 60) return std::nullopt;
    return *h * 3600 + *m * 60 + *s;
  }
};

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<std::int64_t> unix_time(std::int64_t year, std::optional<int> month,
                                      std::optional<int> day, std::optional<int> time) {
  if (!month || !day || !time || *day < 1 || *day > 31) return std::nullopt;
  return days_from_civil(year, *month, *day) * 86400 + *time;
}

// The two forms that name the day first and end with "GMT".
enum class DateForm {
  imf_fixdate,  // "Sun, 06 Nov 1994 08:49:37 GMT"
  // "Sunday, 06-Nov-94 08:49:37 GMT"; the two-digit year is read as the one
  // of the last hundred years up to 2069.
  rfc850,
};

std::optional<std::int64_t> gmt_date(std::string_view text, DateForm form) {
  const bool rfc850 = form == DateForm::rfc850;
  const std::string_view separator = rfc850 ? "-" : " ";
  DateScanner s(text);
  if (!s.day_name(rfc850) || !s.literal(", ")) return std::nullopt;
  const auto day = s.digits(2);
  if (!s.literal(separator)) return std::nullopt;
  const auto month = s.month();
  if (!s.literal(separator)) return std::nullopt;
  auto year = s.digits(rfc850 ? 2 : 4);
  if (!year || !s.literal(" ")) return std::nullopt;
  const auto time = s.time_of_day();
  if (!s.literal(" GMT") || !s.done()) return std::nullopt;
  if (rfc850) *year += *year < 70 ? 2000 : 1900;
  return unix_time(*year, month, day, time);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<std::int64_t> asctime_date(std::string_view text) {
  DateScanner s(text);
  if (!s.day_name(false) || !s.literal(" ")) return std::nullopt;
  const auto month = s.month();
  if (!s.literal(" ")) return std::nullopt;
  std::optional<int> day = s.literal(" ") ? s.digits(1) : s.digits(2);
  if (!s.literal(" ")) return std::nullopt;
  const auto time = s.time_of_day();
  if (!s.literal(" ")) return std::nullopt;
  const auto year = s.digits(4);
  if (!year || !s.done()) return std::nullopt;
  return unix_time(*year, month, day, time);
}

// A factor from 0.75 to 1.25, so that clients that failed together do not
// all come back at the same moment.
double jitter() {
  static std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^ ::getpid()));
  return std::uniform_real_distribution<double>(0.75, 1.25)(generator);
}

// The transport's own reason within an error `Method "URL": reason`.
std::string reason_of(const util::Error& error) {
  return error.cause() != nullptr ? error.cause()->message() : error.message();
}

// Whether the outcome of an attempt at `request` is worth another.
bool worth_retrying(const Request& request, Post kind, const Attempt& a, Verdict verdict) {
  const bool post = request.method == "POST" && kind == Post::acts;
  if (!a.result) return a.fault == Fault::unsent || (a.fault == Fault::dropped && !post);
  // A status came back: the server has the request, and a POST might
  // act on it twice.
  if (post || verdict == Verdict::final) return false;
  const Response& response = *a.result;
  // A body cut short by the connection may come whole next time; one that
  // could not be decoded or stored would not.
  if (response.body_error) return a.fault == Fault::dropped;
  // A whole answer of success stands, whatever the caller thinks of it.
  if (response.status >= 200 && response.status <= 299) return false;
  return verdict == Verdict::retry || retried_status(response.status);
}

}  // namespace

std::optional<seconds> parse_retry_after(std::string_view value, std::int64_t now) {
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), util::is_ascii_digit)) {
    // Anything beyond a day is as good as forever here.
    std::int64_t n = 0;
    for (const char c : value) n = std::min<std::int64_t>(n * 10 + (c - '0'), 86'400);
    return seconds(n);
  }
  auto when = gmt_date(value, DateForm::imf_fixdate);
  if (!when) when = gmt_date(value, DateForm::rfc850);
  if (!when) when = asctime_date(value);
  if (!when) return std::nullopt;
  return seconds(std::clamp<std::int64_t>(*when - now, 0, 86'400));
}

std::optional<milliseconds> retry_wait(int retry, std::optional<seconds> retry_after,
                                       milliseconds waited, double jitter) {
  milliseconds wait{0};
  if (retry_after) {
    if (*retry_after > kMaxRetryAfter) return std::nullopt;
    wait = *retry_after;
  } else {
    // 1 s, 2 s, 4 s, ...; past the total bound anyway from the eighth on.
    const double base = 1000.0 * static_cast<double>(1LL << std::clamp(retry - 1, 0, 20));
    wait = milliseconds(std::llround(base * jitter));
  }
  if (waited + wait > kMaxTotalWait) return std::nullopt;
  return wait;
}

namespace {

// `request` with its time bounds cut to what is left until `deadline`
// (a deadline that has passed leaves the shortest bound there is).
Request within(const Request& request, std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::max(std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now()),
               milliseconds(1));
  Request bounded = request;
  bounded.time.connect = std::min(bounded.time.connect, left);
  bounded.time.total = std::min(bounded.time.total, left);
  return bounded;
}

}  // namespace

util::Result<Response> send_with_retries(const Request& request, const RetryOptions& options) {
  const int retries = std::clamp(options.retries, 0, kMaxRetries);

  milliseconds waited{0};
  for (int n = 1;; ++n) {
    Attempt a = options.deadline ? attempt(within(request, *options.deadline)) : attempt(request);
    Verdict verdict = Verdict::usual;
    std::optional<seconds> retry_after;
    if (a.result) {
      if (options.on_answer) options.on_answer(*a.result);
      if (options.judge) verdict = options.judge(*a.result);
      if (const auto header = a.result->header("Retry-After")) {
        const std::int64_t now =
            std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        retry_after = parse_retry_after(*header, now);
      }
    }
    if (n > retries || !worth_retrying(request, options.post, a, verdict)) {
      return std::move(a.result);
    }
    const auto wait = retry_wait(n, retry_after, waited, jitter());
    if (!wait || util::termination_signal() != 0) return std::move(a.result);
    if (options.deadline && std::chrono::steady_clock::now() + *wait >= *options.deadline) {
      return std::move(a.result);
    }

    if (options.on_retry) {
      Retry retry;
      retry.method = request.method;
      retry.url = redact(request.url);
      retry.attempt = n;
      if (a.result) {
        retry.status = a.result->status;
        if (a.result->body_error) retry.error = a.result->body_error->message();
      } else {
        retry.error = reason_of(a.result.error());
      }
      retry.wait = *wait;
      options.on_retry(retry);
    }
    if (!util::wait_unless_terminated(*wait)) return std::move(a.result);
    waited += *wait;
  }
}

}  // namespace http
