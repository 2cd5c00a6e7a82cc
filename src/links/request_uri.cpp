#include <string_view>

#include "links/links.hpp"
#include "util/ascii.hpp"
#include "util/hex.hpp"
#include "util/scheme.hpp"

namespace links {
namespace {

// The %XX escape at `pos` of `s` (which holds '%' there), or -1 when fewer
// than two hexadecimal digits follow.
int escape_at(std::string_view s, std::size_t pos) {
  if (pos + 2 >= s.size()) return -1;
  const int high = util::hex_value(s[pos + 1]);
  const int low = util::hex_value(s[pos + 2]);
  if (high < 0 || low < 0) return -1;
  return high * 16 + low;
}

bool escapes_valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (escape_at(s, i) < 0) return false;
      i += 2;
    }
  }
  return true;
}

// ASCII characters a host may hold as they are.
bool host_char_allowed(unsigned char c) {
  if (util::is_ascii_alnum(c)) return true;
  return std::string_view("-._~!\"$&'()*+,;=:<>[]").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

enum class HostPart { plain, zone };

// Checks the characters and %-escapes of one piece of a host. In the host
// proper an escape stands only for a byte from 0x80 up (or is "%25"); in a
// zone identifier only for '%', a blank or an ASCII character the host may
// hold as it is.
bool host_part_valid(std::string_view s, HostPart part) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      const int value = escape_at(s, i);
      if (value < 0) return false;
      const bool percent = s.substr(i, 3) == "%25";
      if (part == HostPart::plain) {
        if (value < 0x80 && !percent) return false;
      } else if (!percent && value != ' ' &&
                 (value >= 0x80 || !host_char_allowed(static_cast<unsigned char>(value)))) {
        return false;
      }
      i += 2;
    } else if (c < 0x80 && !host_char_allowed(c)) {
      return false;
    }
  }
  return true;
}

// "" or ':' followed by digits only (possibly none).
bool optional_port_valid(std::string_view s) {
  if (s.empty()) return true;
  if (s.front() != ':') return false;
  for (char c : s.substr(1)) {
    if (!util::is_ascii_digit(c)) return false;
  }
  return true;
}

bool host_valid(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return false;
    if (!optional_port_valid(host.substr(close + 1))) return false;
    const std::size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      return host_part_valid(host.substr(0, zone), HostPart::plain) &&
             host_part_valid(host.substr(zone, close - zone), HostPart::zone) &&
             host_part_valid(host.substr(close), HostPart::plain);
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!optional_port_valid(host.substr(colon))) return false;
  }
  return host_part_valid(host, HostPart::plain);
}

bool user_part_valid(std::string_view user) {
  for (char ch : user) {
    const auto c = static_cast<unsigned char>(ch);
    if (util::is_ascii_alnum(c)) continue;
    if (std::string_view("-._:~!$&'()*+,;=%@").find(ch) == std::string_view::npos) return false;
  }
  return escapes_valid(user);
}

bool authority_valid(std::string_view authority) {
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return host_valid(authority);
  return user_part_valid(authority.substr(0, at)) && host_valid(authority.substr(at + 1));
}

}  // namespace

bool is_request_uri(std::string_view text) {
  if (text.empty()) return false;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return false;
  }
  if (text == "*") return true;

  const util::SchemeSplit split = util::split_scheme(text);
  if (!split.valid) return false;
  std::string_view rest = split.rest;

  // A lone trailing '?' is dropped and anything after the first '?' is the
  // query, which is not examined: both come to cutting at the first '?'.
  if (const std::size_t query = rest.find('?'); query != std::string_view::npos) {
    rest = rest.substr(0, query);
  }

  if (!rest.starts_with('/')) return split.has_scheme;

  if (split.has_scheme && rest.starts_with("//")) {
    const std::string_view after = rest.substr(2);
    const std::size_t slash = after.find('/');
    if (!authority_valid(after.substr(0, slash))) return false;
    rest = slash == std::string_view::npos ? std::string_view() : after.substr(slash);
  }
  return escapes_valid(rest);
}

bool has_script_scheme(std::string_view text) {
  const util::SchemeSplit split = util::split_scheme(text);
  if (!split.has_scheme) return false;
  return util::ascii_iequals(split.scheme, "javascript") ||
         util::ascii_iequals(split.scheme, "vbscript") || util::ascii_iequals(split.scheme, "data");
}

}  // namespace links
