#include "http/proxy.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "http/curl_lib.hpp"
#include "http/curl_url.hpp"
#include "util/ascii.hpp"
#include "util/env.hpp"
#include "util/quote.hpp"
#include "util/scheme.hpp"

namespace http {
namespace {

// An IP address in 16 bytes, IPv4 as IPv4-mapped IPv6.
using Ip = std::array<std::uint8_t, 16>;

bool is_v4(const Ip& ip) {
  for (int i = 0; i < 10; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[10] == 0xFF && ip[11] == 0xFF;
}

std::optional<Ip> parse_ip(const std::string& text) {
  Ip ip{};
  std::uint8_t v4[4];
  if (inet_pton(AF_INET, text.c_str(), v4) == 1) {
    ip[10] = ip[11] = 0xFF;
    for (int i = 0; i < 4; ++i) ip[12 + i] = v4[i];
    return ip;
  }
  if (inet_pton(AF_INET6, text.c_str(), ip.data()) == 1) return ip;
  return std::nullopt;
}

bool is_loopback(const Ip& ip) {
  if (is_v4(ip)) return ip[12] == 127;
  static constexpr Ip kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return ip == kLoopback6;
}

std::string trim_lower(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return util::ascii_lowered(s);
}

// Splits "host:port" or "[v6]:port" at the port's colon; either part may
// be empty. Refused: a text without ':'; without brackets, a host that holds
// ':', '[' or ']'; with them, anything but ':' right after the ']', or a
// port that holds '[', ']' or ':'.
bool split_host_port(std::string_view text, std::string& host, std::string& port) {
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return false;
    host = std::string(text.substr(1, close - 1));
    port = std::string(text.substr(close + 2));
    return port.find_first_of("[]:") == std::string::npos;
  }
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || text.substr(0, colon).find(':') != std::string_view::npos)
    return false;
  host = std::string(text.substr(0, colon));
  port = std::string(text.substr(colon + 1));
  return host.find_first_of("[]") == std::string::npos;
}

struct Cidr {
  Ip ip;
  int bits;  // prefix length counted over the 16 bytes
  bool v4;
};

std::optional<Cidr> parse_cidr(const std::string& text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const auto ip = parse_ip(text.substr(0, slash));
  const std::string len = text.substr(slash + 1);
  if (!ip || len.empty() || len.size() > 3 ||
      len.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const int n = std::stoi(len);
  const bool v4 = is_v4(*ip) && text.find(':') == std::string::npos;
  if (n > (v4 ? 32 : 128)) return std::nullopt;
  return Cidr{*ip, v4 ? n + 96 : n, v4};
}

bool contains(const Cidr& net, const Ip& ip) {
  if (net.v4 != is_v4(ip)) return false;
  for (int bit = 0; bit < net.bits; ++bit) {
    const int byte = bit / 8;
    const int mask = 0x80 >> (bit % 8);
    if ((net.ip[byte] & mask) != (ip[byte] & mask)) return false;
  }
  return true;
}

// True when one NO_PROXY entry excludes the host.
bool excluded_by(const std::string& entry, const std::string& host, const std::string& port,
                 const std::optional<Ip>& ip) {
  if (entry == "*") return true;
  if (const auto net = parse_cidr(entry)) return ip && contains(*net, *ip);
  std::string phost;
  std::string pport;
  if (split_host_port(entry, phost, pport)) {
    if (phost.empty()) return false;
  } else if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') {
    phost = entry.substr(1, entry.size() - 2);  // "[2001:db8::1]"
  } else {
    phost = entry;
  }
  if (const auto pip = parse_ip(phost)) {
    return ip && *ip == *pip && (pport.empty() || pport == port);
  }
  if (phost.empty() || ip) return false;
  if (phost.starts_with("*.")) phost.erase(0, 1);
  const bool match_host = phost.front() != '.';
  if (match_host) phost.insert(0, ".");
  const bool hit =
      host.ends_with(phost) || (match_host && host == std::string_view(phost).substr(1));
  return hit && (pport.empty() || pport == port);
}

bool use_proxy(const Target& target, const std::string& no_proxy) {
  if (target.host == "localhost") return false;
  const auto ip = parse_ip(target.host);
  if (ip && is_loopback(*ip)) return false;
  const std::string host = trim_lower(target.host);
  std::size_t start = 0;
  while (start <= no_proxy.size()) {
    std::size_t comma = no_proxy.find(',', start);
    if (comma == std::string::npos) comma = no_proxy.size();
    const std::string entry = trim_lower(std::string_view(no_proxy).substr(start, comma - start));
    if (!entry.empty() && excluded_by(entry, host, target.port, ip)) return false;
    start = comma + 1;
  }
  return true;
}

// The proxy value as a full address with scheme and port, for curl. A
// value that begins with a scheme and "//" is read as it stands; any other
// ("proxy.corp:3128", "u:pw@10.0.0.1:3128") as http:// followed by it. A
// value that then does not parse, or whose scheme is not http, https or
// socks5, fails: it is never read a second way.
util::Result<std::string> proxy_address(const std::string& value) {
  auto lib = curl_lib();
  if (!lib) return util::fail(lib.error());
  const CurlLib& curl = **lib;
  const auto attempt = [&curl](const std::string& text) -> util::Result<std::string> {
    const auto handle = curl_url_of(curl, text, CURLU_NON_SUPPORT_SCHEME);
    if (!handle) return util::fail(handle.error());
    CURLU* const u = handle->get();
    char* raw = nullptr;
    if (curl.url_get(u, CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) return util::fail("no scheme");
    std::string scheme = trim_lower(raw);
    curl.free(raw);
    raw = nullptr;
    if (scheme != "http" && scheme != "https" && scheme != "socks5") {
      return util::fail("unsupported proxy scheme " + util::quoted(scheme));
    }
    if (curl.url_get(u, CURLUPART_PORT, &raw, 0) != CURLUE_OK) {
      const char* port = scheme == "http" ? "80" : scheme == "https" ? "443" : "1080";
      curl.url_set(u, CURLUPART_PORT, port, 0);
    }
    curl.free(raw);
    raw = nullptr;
    // A socks5:// proxy resolves the names itself (curl's "socks5h"), so
    // that a name this machine cannot resolve still gets through.
    if (scheme == "socks5") curl.url_set(u, CURLUPART_SCHEME, "socks5h", CURLU_NON_SUPPORT_SCHEME);
    const CURLUcode rc = curl.url_get(u, CURLUPART_URL, &raw, 0);
    if (rc != CURLUE_OK) return util::fail(curl.url_strerror(rc));
    std::string out(raw);
    curl.free(raw);
    return out;
  };
  const util::SchemeSplit split = util::split_scheme(value);
  const bool has_scheme = split.has_scheme && split.rest.starts_with("//");
  auto address = attempt(has_scheme ? value : "http://" + value);
  if (address) return address;
  return util::fail("invalid proxy address " + util::quoted(redact(value)) + ": " +
                    address.error().message());
}

std::string first_set(const char* upper, const char* lower) {
  std::string v = util::getenv_or_empty(upper);
  if (v.empty()) v = util::getenv_or_empty(lower);
  return v;
}

}  // namespace

ProxyEnv proxy_env() {
  return ProxyEnv{first_set("HTTP_PROXY", "http_proxy"), first_set("HTTPS_PROXY", "https_proxy"),
                  first_set("NO_PROXY", "no_proxy")};
}

util::Result<std::string> proxy_for(const Target& target, const ProxyEnv& env) {
  const std::string& value = target.scheme == "https" ? env.https_proxy : env.http_proxy;
  if (value.empty() || !use_proxy(target, env.no_proxy)) return std::string();
  return proxy_address(value);
}

}  // namespace http
