#pragma once

#include <string>

#include "http/url.hpp"
#include "util/error.hpp"

namespace http {

// The proxy variables: for each, the upper-case name first, then the
// lower-case one; the first non-empty value counts (an empty HTTP_PROXY
// leaves http_proxy in force). ALL_PROXY is not read.
struct ProxyEnv {
  std::string http_proxy;
  std::string https_proxy;
  std::string no_proxy;
};

ProxyEnv proxy_env();

// The proxy for a request to `target`, as an address for curl, or "" for a
// direct connection. https requests take HTTPS_PROXY, http requests
// HTTP_PROXY; localhost and loopback addresses are never proxied, nor
// hosts that NO_PROXY names (entries separated by commas: "*", an IP
// address, an IPv6 one in brackets too, or CIDR block, or a domain that
// also covers its subdomains ("example.com"), or only those
// (".example.com", "*.example.com"), each optionally with ":port"). A
// proxy value without a scheme means http://. Fails with `invalid proxy
// address "x": reason` (x masked by redact()) when the value does not
// parse as an address or names a scheme other than http, https and
// socks5; nothing is sent then.
util::Result<std::string> proxy_for(const Target& target, const ProxyEnv& env);

}  // namespace http
