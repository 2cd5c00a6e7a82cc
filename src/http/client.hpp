#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace http {

struct Header {
  std::string name;   // sent spelled exactly as given
  std::string value;
};

struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;             // absolute http:// or https:// address
  std::vector<Header> headers;
  std::string body;  // sent only when non-empty or the method is POST
};

struct Response {
  int status = 0;
  std::vector<Header> headers;  // of the final response, in arrival order
  std::string body;             // whole body, content encoding decoded
  // Set when the response's status and headers arrived but reading its
  // body failed; `body` then holds what arrived before the failure.
  std::optional<util::Error> body_error;

  // First header of that name (ASCII case-insensitive), or nothing.
  std::optional<std::string> header(std::string_view name) const;
};

// Sends one request and waits for the whole answer. Fails, without sending
// anything, on a malformed address, an unsupported scheme or a header value
// holding a control character other than tab; fails with
// `Method "URL": cause` when no response arrives (connection, TLS,
// proxy, too many redirects, time-outs).
util::Result<Response> send(const Request& request);

}  // namespace http
