#include "util/error.hpp"

#include <cstring>

#include "util/ascii.hpp"

namespace util {

Error Error::wrap(std::string_view prefix, Error cause) {
  Error e;
  e.message_.reserve(prefix.size() + 2 + cause.message().size());
  e.message_.append(prefix).append(": ").append(cause.message());
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

std::string errno_text(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  std::string text = ::strerror_r(err, buf, sizeof buf);
  // "No such file or directory" -> "no such file or directory"; a leading
  // word in capitals keeps its case.
  if (!text.empty() && is_ascii_upper(text[0]) && !(text.size() > 1 && is_ascii_upper(text[1]))) {
    text[0] = ascii_lower(text[0]);
  }
  return text;
}

}  // namespace util
