#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "util/ascii.hpp"

namespace util {

// Reads a text piece by piece from its start, as the readers of dates and
// times do: a call that matches consumes what it read, one that does not
// consumes nothing.
class TextScanner {
 public:
  explicit TextScanner(std::string_view text) : text_(text) {}

  bool done() const { return text_.empty(); }
  bool at(std::string_view s) const { return text_.starts_with(s); }
  bool literal(std::string_view s) {
    if (!text_.starts_with(s)) return false;
    text_.remove_prefix(s.size());
    return true;
  }
  // Exactly `count` digits.
  std::optional<int> digits(std::size_t count) {
    if (text_.size() < count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (!is_ascii_digit(text_[i])) return std::nullopt;
      value = value * 10 + (text_[i] - '0');
    }
    text_.remove_prefix(count);
    return value;
  }

 protected:
  std::string_view text_;  // what is left to read
};

}  // namespace util
