/*
 * Reads, checks and rewrites addresses for HTTP requests. parse_target() and resolve_reference()
 * hand the text to libcurl's URL parser, reached through curl_lib(), and fetch the results with
 * get_part(), so libcurl's own reading decides. The other functions work on the text alone and
 * need no library, which lets redact() mask even an address that does not parse. url_error()
 * passes its address through redact(), so a password does not reach the error text.
 */
#include "http/url.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "http/curl_lib.hpp"
#include "http/curl_url.hpp"
#include "util/ascii.hpp"
#include "util/quote.hpp"
#include "util/scheme.hpp"

namespace http {
namespace {

// Text that libcurl allocates has to go back to libcurl's own free function, so the deleter
// carries the library it came from. That library must outlive the pointer.
struct PartDeleter {
  const CurlLib* curl;
  void operator()(char* p) const { curl->free(p); }
};

util::Result<std::string> get_part(const CurlLib& curl, CURLU* u, CURLUPart part,
                                   unsigned int flags) {
  char* raw = nullptr;
  const CURLUcode rc = curl.url_get(u, part, &raw, flags);
  // Owned before the result code is looked at, so that each return below frees the text. When the
  // call left `raw` null, the deleter does not run.
  std::unique_ptr<char, PartDeleter> owned(raw, PartDeleter{&curl});
  // A part that is merely absent is an empty string, not a failure.
  if (rc == CURLUE_NO_PORT || rc == CURLUE_NO_HOST) return std::string();
  if (rc != CURLUE_OK) return util::fail(curl.url_strerror(rc));
  return std::string(raw);
}

}  // namespace

util::Result<std::string> scheme_of(std::string_view url) {
  const util::SchemeSplit split = util::split_scheme(url);
  if (!split.valid) return util::fail("missing protocol scheme");
  return util::ascii_lowered(split.scheme);
}

util::Status check_characters(std::string_view url) {
  for (const char c : url) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and fall below 0x20. The
    // cast keeps non-ASCII text from being refused.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return util::fail("net/url: invalid control character in URL");
  }
  return {};
}

util::Result<Target> parse_target(const std::string& url) {
  auto lib = curl_lib();
  if (!lib) return util::fail(lib.error());
  const CurlLib& curl = **lib;
  const auto u = curl_url_of(curl, url, CURLU_PATH_AS_IS);
  if (!u) return util::fail(u.error());
  Target t;
  auto scheme = get_part(curl, u->get(), CURLUPART_SCHEME, 0);
  if (!scheme) return util::fail(scheme.error());
  auto host = get_part(curl, u->get(), CURLUPART_HOST, 0);
  if (!host) return util::fail(host.error());
  auto port = get_part(curl, u->get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!port) return util::fail(port.error());
  t.scheme = util::ascii_lowered(*scheme);
  t.host = util::ascii_lowered(*host);
  // The size test keeps size() - 2 from wrapping below zero. "[::1]" becomes "::1".
  if (t.host.size() >= 2 && t.host.front() == '[' && t.host.back() == ']') {
    t.host = t.host.substr(1, t.host.size() - 2);
  }
  t.port = *port;
  return t;
}

bool names_host(std::string_view url) {
  const std::size_t colon = url.find(':');
  // A ':' at the very end is fine here: substr() from the end of the text gives an empty view,
  // which is not "//".
  if (colon == std::string_view::npos || url.substr(colon + 1, 2) != "//") return false;
  std::string_view authority = url.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The last '@' counts, since a user part may hold one itself: "u@x@h" has the host "h".
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  // Judged before the cut at ':', which would stop inside an IPv6 literal. A bare "[]" has size 2
  // and names no host.
  if (authority.starts_with('[')) return authority.size() > 2;
  return !authority.substr(0, authority.find(':')).empty();
}

util::Result<std::string> resolve_reference(const std::string& base, const std::string& reference) {
  auto lib = curl_lib();
  if (!lib) return util::fail(lib.error());
  const CurlLib& curl = **lib;
  const auto u = curl_url_of(curl, base, CURLU_PATH_AS_IS);
  if (!u) return util::fail(u.error());
  const CURLUcode rc =
      curl.url_set(u->get(), CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return util::fail(curl.url_strerror(rc));
  return get_part(curl, u->get(), CURLUPART_URL, 0);
}

namespace {

// Where the user part of `url` stands: [begin, at) with `at` the index of
// its closing '@'; nothing when the address has none.
std::optional<std::pair<std::size_t, std::size_t>> user_part(std::string_view url) {
  const std::size_t start = url.find("://");
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t auth = start + 3;
  const std::size_t end = url.find_first_of("/?#", auth);
  const std::string_view authority =
      url.substr(auth, end == std::string_view::npos ? end : end - auth);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{auth, auth + at};
}

}  // namespace

std::string redact(std::string_view text) {
  const std::size_t slashes = text.find("//");
  const std::size_t begin = slashes == std::string_view::npos ? 0 : slashes + 2;
  const std::size_t end = text.find('/', begin);
  const std::string_view authority =
      text.substr(begin, end == std::string_view::npos ? end : end - begin);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos || at == 0) return std::string(text);
  const std::string_view user = authority.substr(0, at);
  const std::size_t colon = user.find(':');
  std::string out(text.substr(0, begin));
  if (colon != std::string_view::npos) out.append(user.substr(0, colon + 1));
  out += "***";
  out.append(text.substr(begin + at));
  return out;
}

std::string without_user_part(std::string_view url) {
  const auto user = user_part(url);
  if (!user) return std::string(url);
  std::string out(url.substr(0, user->first));
  out.append(url.substr(user->second + 1));
  return out;
}

std::string op_name(std::string_view method) {
  // front() on an empty view is undefined, so this test comes first.
  if (method.empty()) return std::string();
  std::string out(1, method.front());
  out += util::ascii_lowered(method.substr(1));
  return out;
}

util::Error url_error(std::string_view op, std::string_view url, util::Error cause) {
  std::string prefix(op);
  prefix += ' ';
  // Masked before it is quoted, so that redact() sees the address itself and not its escaped form.
  prefix += util::quoted(redact(url));
  return util::Error::wrap(prefix, std::move(cause));
}

}  // namespace http
