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

// True for the redirect statuses that are followed.
bool is_redirect_status(int status);

}  // namespace http
