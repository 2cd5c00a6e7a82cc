#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace http {

// Where an address leads: scheme and host in lower case (an IPv6 host
// without its brackets) and the port in decimal, the scheme's default
// port when the address names none.
struct Target {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Target&) const = default;
};

// The scheme of `url` in lower case: the letters, digits, '+', '-' and '.'
// before the first ':' when they begin with a letter, else empty ("/path"
// and "127.0.0.1:80/x" have none). Fails with "missing protocol scheme" for
// a text that begins with ':'.
util::Result<std::string> scheme_of(std::string_view url);

// Fails with "net/url: invalid control character in URL" when `url` holds
// an ASCII control character (below 0x20, or DEL). An address is checked
// for these first, before its scheme or anything else is read.
util::Status check_characters(std::string_view url);

// Parses an absolute address whose scheme is http or https, which has
// passed check_characters; faults carry curl's reason for them.
util::Result<Target> parse_target(const std::string& url);

// True when `url` (scheme, ':', then the rest) names a host: "//" follows
// the ':', and the authority after it (up to the first '/', '?' or '#'),
// without its user part and port, is not empty. So "http:///x",
// "http://:80/" and "https:host/x" name none; curl would read "http:///x"
// as a request to host "x".
bool names_host(std::string_view url);

// The address that `reference` (a Location header, say) leads to from
// `base`, dot segments resolved; fails with curl's reason.
util::Result<std::string> resolve_reference(const std::string& base, const std::string& reference);

// `text`, an address or what was meant as one, as error texts and log lines
// may show it: the user part is what stands between the first "//" (the
// start of the text when it has none) and the last '@' before the next '/'.
// Its password (after the first ':') is written as "***"; a user part
// without ':' (a token given as the user name) becomes "***" whole; an empty
// one stays. The same rule holds whether the text parses or not, so a '?'
// or '#' before that '@' is read as part of the user part:
//   "http://u:pw@h/x" -> "http://u:***@h/x"
//   "https://token@h/" -> "https://***@h/"
//   "u:pw@127.0.0.1:3128" -> "u:***@127.0.0.1:3128"
//   "http://h?q=a@b" -> "http://***@b"
std::string redact(std::string_view text);

// `url` without its user part ("user:password@"), if any.
std::string without_user_part(std::string_view url);

// The operation's name for a method in error texts: its first letter as
// it is, the rest in lower case ("GET" -> "Get", "PATCH" -> "Patch").
std::string op_name(std::string_view method);

// The error of an operation on an address: `Op "URL": cause`, the address
// masked by redact() and quoted by util::quoted(), keeping `cause` reachable.
util::Error url_error(std::string_view op, std::string_view url, util::Error cause);

}  // namespace http
