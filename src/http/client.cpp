#include "http/client.hpp"

#include <chrono>
#include <string_view>

#include "http/attempt.hpp"
#include "http/curl_lib.hpp"
#include "http/exchange.hpp"
#include "http/proxy.hpp"
#include "http/url.hpp"
#include "util/ascii.hpp"
#include "util/quote.hpp"
#include "util/termination.hpp"

namespace http {
namespace {

constexpr int kMaxRedirects = 10;

bool is_token_char(unsigned char c) {
  if (util::is_ascii_alnum(static_cast<char>(c))) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!is_token_char(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Control characters other than tab cannot travel in a header value.
bool valid_value(std::string_view value) {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

std::optional<util::Error> check_headers(const std::vector<Header>& headers) {
  for (const auto& h : headers) {
    if (!valid_name(h.name))
      return util::Error("net/http: invalid header field name " + util::quoted(h.name));
    // The value itself stays out of the message: it may be a secret.
    if (!valid_value(h.value))
      return util::Error("net/http: invalid header field value for " + util::quoted(h.name));
  }
  return std::nullopt;
}

// The target of an address that a request may be sent to. Checked in this
// order, the first refusal counting: control characters, then a text that
// begins with ':' (both as `parse "URL": ...`), then a scheme other than
// http or https, then no host, then what curl cannot parse.
util::Result<Target> check_address(std::string_view op, const std::string& url) {
  auto characters = check_characters(url);
  if (!characters) return util::fail(url_error("parse", url, characters.error()));
  auto scheme = scheme_of(url);
  if (!scheme) return util::fail(url_error("parse", url, scheme.error()));
  if (*scheme != "http" && *scheme != "https") {
    return util::fail(
        url_error(op, url, util::Error("unsupported protocol scheme " + util::quoted(*scheme))));
  }
  if (!names_host(url))
    return util::fail(url_error(op, url, util::Error("http: no Host in request URL")));
  auto target = parse_target(url);
  if (!target) return util::fail(url_error("parse", url, target.error()));
  return target;
}

// Credentials that must not follow a redirect to another server.
bool is_sensitive(std::string_view name) {
  for (const std::string_view s :
       {"Authorization", "X-API-Key", "Cookie", "Cookie2", "Www-Authenticate"}) {
    if (util::ascii_iequals(name, s)) return true;
  }
  return false;
}

// The fault of a hop, for the request as a whole: after a redirect, a
// server has seen the request, so nothing counts as unsent.
Fault request_fault(Fault hop_fault, int redirects) {
  return redirects > 0 && hop_fault == Fault::unsent ? Fault::dropped : hop_fault;
}

util::Result<Response> send_request(const Request& request, Fault& fault);

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (util::ascii_iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

void preload_transport() { preload_curl(); }

util::Result<Response> send(const Request& request) {
  Fault fault = Fault::lasting;
  return send_request(request, fault);
}

Attempt attempt(const Request& request) {
  Attempt a;
  a.result = send_request(request, a.fault);
  return a;
}

namespace {

util::Result<Response> send_request(const Request& request, Fault& fault) {
  const std::string op = op_name(request.method);
  // The transport is needed from here on, for reading addresses too; a
  // library that cannot be loaded fails the request like a transport fault.
  auto curl = curl_lib();
  if (!curl) return util::fail(url_error(op, request.url, curl.error()));
  auto first = check_address(op, request.url);
  if (!first) return util::fail(first.error());
  if (auto bad = check_headers(request.headers))
    return util::fail(url_error(op, request.url, *bad));

  const ProxyEnv env = proxy_env();
  const Target origin = *first;
  Target target = *first;
  std::string url = request.url;
  const std::string& method = request.method;
  bool with_body = method == "POST" || !request.body.empty();
  const std::vector<Header>* headers = &request.headers;
  std::vector<Header> without_credentials;
  Exchange exchange(**curl);
  // One bound for the whole request: each hop has what is left of it.
  const auto deadline = std::chrono::steady_clock::now() + request.time.total;

  for (int redirects = 0;;) {
    // Once the job is being stopped, nothing more goes out.
    if (util::termination_signal() != 0) {
      return util::fail(url_error(op, url, util::Error(std::string(util::kStoppedBySignal))));
    }
    auto proxy = proxy_for(target, env);
    if (!proxy) return util::fail(url_error(op, url, proxy.error()));
    TimeBounds time = request.time;
    time.total = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const Hop hop{method,           url,
                  headers,          with_body ? std::string_view(request.body) : std::string_view(),
                  with_body,        *proxy,
                  request.max_body, time};
    auto answer = exchange.perform(hop);
    fault = request_fault(exchange.fault(), redirects);
    if (!answer) return util::fail(url_error(op, url, answer.error()));
    if (!answer->location) return std::move(answer->response);

    const std::string& location = *answer->location;
    auto next_url = resolve_reference(url, location);
    if (!next_url) {
      return util::fail(url_error(
          op, url,
          util::Error::wrap("failed to parse Location header " + util::quoted(redact(location)),
                            next_url.error())));
    }
    if (++redirects >= kMaxRedirects) {
      return util::fail(
          url_error(op, location,
                    util::Error("stopped after " + std::to_string(kMaxRedirects) + " redirects")));
    }
    // Only a GET or HEAD follows 301-303 (see follows_redirect), and
    // without a body.
    const int status = answer->response.status;
    if (status == 301 || status == 302 || status == 303) with_body = false;
    auto next = check_address(op, *next_url);
    if (!next) return util::fail(next.error());
    const bool leaves_origin = next->host != origin.host || next->port != origin.port;
    const bool downgrade = target.scheme == "https" && next->scheme == "http";
    if (headers == &request.headers && (leaves_origin || downgrade)) {
      for (const auto& h : request.headers) {
        if (!is_sensitive(h.name)) without_credentials.push_back(h);
      }
      headers = &without_credentials;
    }
    url = std::move(*next_url);
    target = *next;
  }
}

}  // namespace

}  // namespace http
