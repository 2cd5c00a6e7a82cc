// The request-URI and single-address rules that decide which texts of the
// report become links.
//
// Properties, for any text:
// - is_request_uri agrees with a plain, independent reading of the rule
//   (below); changing the case of the scheme's letters does not change it,
//   nor does a scheme put in front of an absolute path (one that does not
//   begin with "//", which would make its start an authority);
// - has_script_scheme is true exactly when the text has a scheme (an ASCII
//   letter, then letters, digits, + - or . up to the first ':') that is
//   javascript, vbscript or data in any ASCII case, and changing the case
//   of the text's ASCII letters does not change it;
// - is_single_address is false for invalid UTF-8 and for a text without
//   '@', ignores leading blanks and tabs, keeps a passing text passing when
//   a blank, a tab or a comment is appended, and does not change with the
//   case of the text's ASCII letters (nothing in an address is a keyword).
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "links/links.hpp"

namespace {

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
  return digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}

// The value of the escape at s[i] == '%', or -1 when two hex digits do not follow.
int escape(std::string_view s, std::size_t i) {
  if (i + 2 >= s.size()) return -1;
  if (!hex(s[i + 1]) || !hex(s[i + 2])) return -1;
  return hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]);
}

bool escapes_ok(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && escape(s, i) < 0) return false;
  }
  return true;
}

// The scheme (empty when none) and whether the text begins with ':'.
std::string_view scheme_of(std::string_view s) {
  if (s.empty() || !alpha(s[0])) return {};
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == ':') return s.substr(0, i);
    if (!alpha(s[i]) && !digit(s[i]) && s[i] != '+' && s[i] != '-' && s[i] != '.') return {};
  }
  return {};
}

bool host_allows(char c) {
  return alpha(c) || digit(c) ||
         std::string_view("-._~!\"$&'()*+,;=:<>[]").find(c) != std::string_view::npos;
}

bool digits_only(std::string_view s) {
  for (char c : s) {
    if (!digit(c)) return false;
  }
  return true;
}

bool host_ok(std::string_view host) {
  std::size_t zone_begin = std::string_view::npos, zone_end = 0;
  if (!host.empty() && host[0] == '[') {
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return false;
    const std::string_view after = host.substr(close + 1);
    if (!after.empty() && (after[0] != ':' || !digits_only(after.substr(1)))) return false;
    zone_begin = host.substr(0, close).find("%25");
    zone_end = close;
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!digits_only(host.substr(colon + 1))) return false;
  }
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    if (static_cast<unsigned char>(c) >= 0x80) continue;
    if (c == '%') {
      const int v = escape(host, i);
      if (v < 0) return false;
      const bool in_zone = zone_begin != std::string_view::npos && i >= zone_begin && i < zone_end;
      const bool percent = v == 0x25 && host.substr(i, 3) == "%25";
      if (in_zone) {
        if (!percent && v != ' ' && !(v < 0x80 && host_allows(static_cast<char>(v)))) return false;
      } else if (!percent && v < 0x80) {
        return false;
      }
      i += 2;
      continue;
    }
    if (!host_allows(c)) return false;
  }
  return true;
}

bool authority_ok(std::string_view authority) {
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view user = authority.substr(0, at);
    for (char c : user) {
      if (!alpha(c) && !digit(c) &&
          std::string_view("-._:~!$&'()*+,;=%@").find(c) == std::string_view::npos) {
        return false;
      }
    }
    if (!escapes_ok(user)) return false;
  }
  return host_ok(at == std::string_view::npos ? authority : authority.substr(at + 1));
}

bool request_uri(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  if (s == "*") return true;
  if (s[0] == ':') return false;
  const std::string_view scheme = scheme_of(s);
  const bool has_scheme = !scheme.empty();
  std::string_view rest = has_scheme ? s.substr(scheme.size() + 1) : s;
  rest = rest.substr(0, rest.find('?'));
  if (!rest.starts_with('/')) return has_scheme;
  std::string_view path = rest;
  if (has_scheme && rest.starts_with("//")) {
    const std::string_view after = rest.substr(2);
    const std::size_t slash = after.find('/');
    if (!authority_ok(after.substr(0, slash))) return false;
    path = slash == std::string_view::npos ? std::string_view() : after.substr(slash);
  }
  return escapes_ok(path);
}

bool script_scheme(std::string_view s) {
  std::string scheme(scheme_of(s));
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scheme == "javascript" || scheme == "vbscript" || scheme == "data";
}

std::string with_case(std::string_view s, bool upper) {
  std::string out(s);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// `s` with the letters of its scheme (when it has one) in upper or lower
// case, the rest as it is.
std::string with_scheme_case(std::string_view s, bool upper) {
  const std::size_t n = scheme_of(s).size();
  return with_case(s.substr(0, n), upper) + std::string(s.substr(n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view s(reinterpret_cast<const char*>(data), size);
  const std::string text(s);

  const bool uri = links::is_request_uri(s);
  FUZZ_CHECK(uri == request_uri(s), text);
  FUZZ_CHECK(links::is_request_uri(with_scheme_case(s, true)) == uri, text);
  FUZZ_CHECK(links::is_request_uri(with_scheme_case(s, false)) == uri, text);
  if (s.starts_with('/') && !s.starts_with("//")) {
    FUZZ_CHECK(links::is_request_uri("web+Demo-1.x:" + text) == uri, text);
  }

  const bool script = links::has_script_scheme(s);
  FUZZ_CHECK(script == script_scheme(s), text);
  FUZZ_CHECK(links::has_script_scheme(with_case(s, true)) == script, text);
  FUZZ_CHECK(links::has_script_scheme(with_case(s, false)) == script, text);

  const bool address = links::is_single_address(s);
  FUZZ_CHECK(links::is_single_address(with_case(s, true)) == address, text);
  FUZZ_CHECK(links::is_single_address(with_case(s, false)) == address, text);
  if (address) {
    FUZZ_CHECK(fuzz::valid_utf8(s) && s.find('@') != std::string_view::npos, text);
    FUZZ_CHECK(links::is_single_address(text + " "), text);
    FUZZ_CHECK(links::is_single_address(text + "\t"), text);
    FUZZ_CHECK(links::is_single_address(text + " (c)"), text);
  }
  FUZZ_CHECK(links::is_single_address(" " + text) == address, text);
  FUZZ_CHECK(links::is_single_address("\t" + text) == address, text);
  return 0;
}
