#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/attempt.hpp"
#include "http/client.hpp"
#include "util/error.hpp"

namespace http {

struct CurlLib;

// One request as it goes on the wire, after redirect handling decided
// its method, body and headers.
struct Hop {
  std::string_view method;
  std::string url;
  const std::vector<Header>* headers = nullptr;
  std::string_view body;
  bool with_body = false;
  std::string proxy;  // "" for a direct connection
  std::size_t max_body = 0;
  // `total` is what is left of the request's whole time.
  TimeBounds time{};
};

struct HopAnswer {
  Response response;
  // For a redirect status with a Location header: that header's value.
  // The response's body is not read then.
  std::optional<std::string> location;
};

// A libcurl easy handle for the hops of one request, so that a redirect
// to the same server can reuse the connection.
class Exchange {
 public:
  explicit Exchange(const CurlLib& curl);
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Sends one hop and reads its answer. Fails, with the transport's reason
  // alone, when no final response head arrived; a failure while reading
  // the body sets the response's `body_error` instead.
  util::Result<HopAnswer> perform(const Hop& hop);

  // How the last perform() failed: with no final response head, or with
  // the response's `body_error` set. Fault::lasting after a clean hop.
  Fault fault() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// True when an answer of `status` (with a Location) to `method` is
// followed: 307 and 308 always, keeping the method and body; 301, 302 and
// 303 only for GET and HEAD, since for any other method they would turn
// the request into a GET.
bool follows_redirect(int status, std::string_view method);

}  // namespace http
