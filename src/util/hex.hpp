#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace util {

enum class HexCase { lower, upper };

// The hexadecimal digit for `value` (0 to 15).
constexpr char hex_digit(unsigned value, HexCase letters = HexCase::lower) {
  return (letters == HexCase::lower ? "0123456789abcdef" : "0123456789ABCDEF")[value];
}

// Appends the `digits` lowest hexadecimal digits of `value`, the most
// significant first.
inline void append_hex(std::string& out, std::uint32_t value, int digits,
                       HexCase letters = HexCase::lower) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(hex_digit((value >> shift) & 0xF, letters));
  }
}

// Two lower-case hexadecimal digits for each byte (digests).
inline std::string hex_encode(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve(2 * bytes.size());
  for (const unsigned char b : bytes) append_hex(out, b, 2);
  return out;
}

// The value of a hexadecimal digit of either case, or -1.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace util
