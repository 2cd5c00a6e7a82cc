#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace http {

struct Header {
  std::string name;  // sent spelled exactly as given
  std::string value;
};

inline constexpr std::size_t kMiB = std::size_t{1} << 20;

// How long a request may take. The defaults are the tool's bounds; nothing
// but the tests changes them.
struct TimeBounds {
  // Connecting: name resolution, the TCP connection and the TLS handshake.
  std::chrono::milliseconds connect{30'000};
  // Less than one byte per second arriving for this long ends the request
  // (counted in whole seconds, at least one).
  std::chrono::seconds stall{120};
  // The whole request, its redirects included: connecting, sending and
  // reading the whole answer.
  std::chrono::milliseconds total{600'000};
};

struct Request {
  std::string method = "GET";  // "GET", "POST", "PATCH", ...
  std::string url;             // absolute http:// or https:// address
  std::vector<Header> headers;
  std::string body;  // sent only when non-empty or the method is POST
  // The longest answer body that is read, counted after its content
  // encoding is decoded; each caller sets the bound its answers need.
  std::size_t max_body = 64 * kMiB;
  TimeBounds time{};
};

struct Response {
  int status = 0;
  std::vector<Header> headers;  // of the final response, in arrival order
  std::string body;             // whole body, content encoding decoded
  // Set when the response's status and headers arrived but reading its
  // body failed; `body` then holds what arrived before the failure (nothing
  // when the body was longer than the request's max_body, whose error is
  // "answer body larger than 64 MiB", with the bound in MiB, KiB or bytes).
  std::optional<util::Error> body_error;

  // First header of that name (ASCII case-insensitive), or nothing.
  std::optional<std::string> header(std::string_view name) const;
};

// Sends one request and waits for the whole answer. Fails, without sending
// anything, on a malformed address (`parse "URL": reason`), an unsupported
// scheme, an address without a host, an invalid header name or a header
// value holding a control character other than tab; fails with
// `Method "URL": cause` when no response arrives (connection, TLS,
// proxy, too many redirects, time-outs). The request's time bounds hold
// throughout; one that runs out ends it with the transport's text ("Failed
// to connect to 127.0.0.1 port 8080 after 30001 ms: Timeout was reached",
// "Operation too slow. Less than 1 bytes/sec transferred the last 120
// seconds", "Operation timed out after 600000 milliseconds with 5 out of
// 100000 bytes received"), as a send failure or, once the head has
// arrived, as the body's error.
//
// Redirects (301, 302, 303, 307, 308 with a Location) are followed up to
// nine times. 307 and 308 keep the method and body; 301, 302 and 303 are
// followed by a GET or HEAD only (without a body): to any other method they
// are the final answer, returned like any other status, since following
// them would change the method. Credentials
// (Authorization, X-API-Key, Cookie) are not passed on to another host or
// port, nor from https to http. Proxies come from HTTP_PROXY, HTTPS_PROXY
// and NO_PROXY (or their lower-case forms); loopback is never proxied.
// SSL_CERT_FILE and SSL_CERT_DIR, when set, take the place of the
// system's certificate bundle and directory.
// The transport (libcurl) is loaded at the first request unless
// preload_transport() started loading it earlier; a failure to load it
// fails the request as `Method "URL": reason`.
util::Result<Response> send(const Request& request);

// Whether TLS requests will find trusted certificates (SSL_CERT_FILE,
// SSL_CERT_DIR, libcurl's own store, the system's), told before any request
// so that a run can stop before its long work: fails with the text a TLS
// request would fail with (see http/trust.hpp). A libcurl opened at run time
// is not loaded for this and is taken to have the store it was built with.
util::Status check_ca_store();

// Starts loading the transport in the background, without sending or
// writing anything, so that a later send() finds it ready.
void preload_transport();

// Where the transport's warnings go: a line for something it passed over
// that the user may want to mend (certificate files with blocks that do
// not decode). Until a sink is set they go nowhere. Set it before the
// first request; the sink may be called on any thread that sends one.
using WarningSink = void (*)(const std::string& message);
void set_warning_sink(WarningSink sink);

}  // namespace http
