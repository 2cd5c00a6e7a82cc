#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace util {

// An error as a value: the text the user finally sees and, for an error
// made by wrapping another, that cause (kept reachable for callers that
// want to look beneath the wrapping text).
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // "prefix: <cause's text>", keeping the cause.
  static Error wrap(std::string_view prefix, Error cause);

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

// The system's reason for an errno value as it reads inside a message:
// strerror's text with its first letter in lower case ("permission denied").
std::string errno_text(int err);

}  // namespace util
