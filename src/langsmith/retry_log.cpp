/*
 * Writes one info line when an HTTP request is about to be sent again. send_api_request() passes
 * log_retry() to the HTTP layer as its on_retry callback; seconds_text() renders the wait, and the
 * retry's status and error decide which fields the line carries. No state is kept between calls.
 */
#include "langsmith/retry_log.hpp"

#include <string>

#include "jsonlog/logger.hpp"

namespace langsmith {
namespace {

// Whole milliseconds as seconds, without trailing zeros: "0s", "1s", "0.75s".
std::string seconds_text(std::chrono::milliseconds wait) {
  const long long ms = wait.count();
  std::string text = std::to_string(ms / 1000);
  if (const long long rest = ms % 1000; rest != 0) {
    // Adding 1000 keeps the leading zeros of the rest: for 1050 ms, 50 becomes "1050", then "050",
    // then "05", which gives "1.05s". The trimming loop stops because a rest from 1 to 999 has a
    // digit other than 0.
    std::string fraction = std::to_string(rest + 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + "s";
}

}  // namespace

void log_retry(const http::Retry& retry) {
  const std::string attempt = std::to_string(retry.attempt);
  const std::string status = std::to_string(retry.status);
  const std::string wait = seconds_text(retry.wait);
  const std::string_view method = retry.method;
  // A status of 0 is left out and the error logged in its place, even if empty; otherwise the
  // error appears only when it has text.
  if (retry.status == 0) {
    jsonlog::info("retrying request", {{"method", method},
                                       {"url", retry.url},
                                       {"attempt", attempt},
                                       {"error", retry.error},
                                       {"wait", wait}});
  } else if (retry.error.empty()) {
    jsonlog::info("retrying request", {{"method", method},
                                       {"url", retry.url},
                                       {"attempt", attempt},
                                       {"status", status},
                                       {"wait", wait}});
  } else {
    jsonlog::info("retrying request", {{"method", method},
                                       {"url", retry.url},
                                       {"attempt", attempt},
                                       {"status", status},
                                       {"error", retry.error},
                                       {"wait", wait}});
  }
}

}  // namespace langsmith
