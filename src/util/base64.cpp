/*
 * Decodes base64 text in one pass, packing six bits per digit into a group that yields three bytes
 * at every fourth digit; padding is settled after the loop.
 */
#include "util/base64.hpp"

#include <cstdint>

namespace util {
namespace {

// The value of a base64 digit, or -1.
int digit_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  int filled = 0;   // digits in `group`
  int padding = 0;  // "=" seen
  for (const char c : text) {
    if (is_space(c)) continue;
    if (c == '=') {
      // "xx==" or "xxx=": padding only after two or three digits.
      if (filled + padding < 2 || ++padding > 2) return std::nullopt;
      continue;
    }
    const int value = digit_value(c);
    // A digit after "=" fails here, so padding can only be followed by white space or more
    // padding.
    if (value < 0 || padding > 0) return std::nullopt;
    group = group << 6 | static_cast<std::uint32_t>(value);
    if (++filled == 4) {
      out.push_back(static_cast<char>(group >> 16));
      out.push_back(static_cast<char>(group >> 8 & 0xFF));
      out.push_back(static_cast<char>(group & 0xFF));
      group = 0;
      filled = 0;
    }
  }
  if (padding > 0) {
    // Rejects "xx=" (2 + 1) and "xxx==" (3 + 2), which the loop lets through.
    if (filled + padding != 4) return std::nullopt;
    if (filled == 2) {
      out.push_back(static_cast<char>(group >> 4));
    } else {
      // Three digits hold 18 bits, of which the low two are dropped: "TWE=" gives 79236, hence 77
      // and 97, "Ma".
      out.push_back(static_cast<char>(group >> 10));
      out.push_back(static_cast<char>(group >> 2 & 0xFF));
    }
    return out;
  }
  // Empty or all-blank text passes and gives an empty string.
  if (filled != 0) return std::nullopt;
  return out;
}

}  // namespace util
