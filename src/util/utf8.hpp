#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace util {

// One UTF-8 sequence: its length in bytes (0 when the bytes do not start a
// valid sequence) and, when valid, the code point it stands for.
struct Utf8Sequence {
  std::size_t length;
  std::uint32_t code_point;
};

// Decodes the sequence at the start of `s` (not empty). Strict UTF-8:
// overlong forms, surrogates, values beyond U+10FFFF and a sequence cut
// short by the end of `s` are invalid. Every caller treats an invalid
// sequence as one byte standing alone and goes on with the next one.
// Inline: the JSON escaper and reader run it on every non-ASCII byte, and a
// caller that needs only the length pays nothing for the code point.
[[gnu::always_inline]] inline Utf8Sequence decode_utf8(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {1, b0};
  if (b0 < 0xC2) return {0, 0};  // a continuation byte, or an overlong lead
  const std::size_t n = s.size();
  auto cont = [&](std::size_t k) { return (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
  auto bits = [&](std::size_t k) { return static_cast<std::uint32_t>(s[k] & 0x3F); };
  if (b0 < 0xE0) {
    if (n < 2 || !cont(1)) return {0, 0};
    return {2, (static_cast<std::uint32_t>(b0 & 0x1F) << 6) | bits(1)};
  }
  if (b0 < 0xF0) {
    if (n < 3 || !cont(1) || !cont(2)) return {0, 0};
    const auto b1 = static_cast<unsigned char>(s[1]);
    if (b0 == 0xE0 && b1 < 0xA0) return {0, 0};   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return {0, 0};  // surrogate
    return {3, (static_cast<std::uint32_t>(b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2)};
  }
  if (b0 < 0xF5) {
    if (n < 4 || !cont(1) || !cont(2) || !cont(3)) return {0, 0};
    const auto b1 = static_cast<unsigned char>(s[1]);
    if (b0 == 0xF0 && b1 < 0x90) return {0, 0};   // overlong
    if (b0 == 0xF4 && b1 >= 0x90) return {0, 0};  // beyond U+10FFFF
    return {4, (static_cast<std::uint32_t>(b0 & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) |
                   bits(3)};
  }
  return {0, 0};
}

// True when the whole of `s` is strict UTF-8 (see decode_utf8).
inline bool is_valid_utf8(std::string_view s) {
  while (!s.empty()) {
    const std::size_t length = decode_utf8(s).length;
    if (length == 0) return false;
    s.remove_prefix(length);
  }
  return true;
}

// Appends the UTF-8 form of a code point (at most U+10FFFF, no surrogate).
inline void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace util
