#include "util/error.hpp"

#include <cstring>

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
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace util
