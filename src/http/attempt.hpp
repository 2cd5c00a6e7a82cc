#pragma once

#include "http/client.hpp"
#include "util/error.hpp"

namespace http {

// How a request that went wrong failed, as far as sending it again goes.
enum class Fault {
  // No fault, or one that sending again would meet again or must not
  // risk: a bad address, a redirect fault, the stall bound, a body that
  // could not be decoded or stored, a certificate that is not trusted.
  lasting,
  // No connection could be made (refused, the connect bound) or the TLS
  // handshake failed: the request went out to no server.
  unsent,
  // The connection broke after the request may have reached the server:
  // reset, or closed before the answer or its body was complete.
  dropped,
};

// One try at a request: what send() returns, and how it failed.
struct Attempt {
  util::Result<Response> result;
  // For a failed result, and for a response whose body_error is set.
  Fault fault = Fault::lasting;
};

// Sends the request once, as send() does, and says how it failed.
Attempt attempt(const Request& request);

}  // namespace http
