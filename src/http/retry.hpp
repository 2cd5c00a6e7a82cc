#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.hpp"
#include "util/error.hpp"

namespace http {

// How many times a failed request may be sent again, unless the caller
// says otherwise, and at most.
inline constexpr int kDefaultRetries = 3;
inline constexpr int kMaxRetries = 10;

// A retry about to happen, for the caller's log.
struct Retry {
  std::string method;
  std::string url;    // without a password
  int attempt = 0;    // the attempt that failed, from 1
  int status = 0;     // its status, or 0 when no answer came
  std::string error;  // the transport's reason, when no answer or no whole body came
  std::chrono::milliseconds wait{0};
};

// A caller's own judgement of an answer, taken before the rules of
// send_with_retries().
enum class Verdict {
  usual,  // no judgement: the usual rules decide
  retry,  // send the request again, if the rules for its method allow it
  final,  // the answer stands
};

// What a POST does. Most act (they create or change something) and may
// never be done twice; a query only reads, with its terms in the body, and
// may be sent again as a GET may.
enum class Post { acts, queries };

struct RetryOptions {
  // The number of times a failed request may be sent again (0 to
  // kMaxRetries).
  int retries = kDefaultRetries;
  Post post = Post::acts;
  // Sees every answer that arrives, those that are retried included,
  // before anything else is decided about it.
  std::function<void(const Response&)> on_answer = {};
  std::function<Verdict(const Response&)> judge = {};
  // Told of each retry before its wait.
  std::function<void(const Retry&)> on_retry = {};
  // When set, the whole exchange ends by then, its retries and waits
  // included: each attempt's bounds are cut to the time left, and a wait
  // that would reach it ends the retries.
  std::optional<std::chrono::steady_clock::time_point> deadline = {};
};

// Sends the request as send() does and sends it again, up to
// `options.retries` times, when it failed in a way that may pass:
// - any method but POST: a connection refused, reset or closed before
//   the whole answer arrived, a TLS handshake that failed, the connect
//   bound; status 408, 425, 429, 500, 502, 503 or 504, unless `judge`
//   calls the answer final; any answer that `judge` wants retried;
// - POST: only when the request provably reached no server (no
//   connection, or the TLS handshake failed on the first hop), so that
//   nothing is ever done twice; a POST that `options.post` calls a query
//   as any other method.
// The wait before retry n is the answer's Retry-After (seconds or an HTTP
// date), else 2^(n-1) seconds with up to 25 % jitter either way. A
// Retry-After above 60 s, or waits adding up to more than 120 s, end the
// retries. The last attempt's outcome is returned as send() gives it.
// A termination signal caught by util::catch_termination_signals() ends
// the retries, a wait included.
util::Result<Response> send_with_retries(const Request& request, const RetryOptions& options = {});

// The wait that a Retry-After value asks for, at the Unix time `now`:
// delay-seconds, or an HTTP date (IMF-fixdate, RFC 850 or asctime form)
// less `now`, at least 0; nothing for any other text.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value, std::int64_t now);

// The wait before retry number `retry` (from 1), after `waited` in all
// so far: `retry_after` when the answer gave one, else the back-off
// scaled by `jitter` (0.75 to 1.25). Nothing when the retries must end.
std::optional<std::chrono::milliseconds> retry_wait(int retry,
                                                    std::optional<std::chrono::seconds> retry_after,
                                                    std::chrono::milliseconds waited,
                                                    double jitter);

}  // namespace http
