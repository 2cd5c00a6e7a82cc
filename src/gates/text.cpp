/*
 * Spells keys, numbers and quoted pieces of text for the printer and for refusals. Keys and
 * numbers are appended to the caller's string, while shown() and format_number() return a new one.
 * shown() and shows_as_is() walk the piece alike, ASCII by byte and the rest by UTF-8 sequence,
 * and must agree on what is escaped.
 */
#include "gates/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "gates/gates.hpp"
#include "json/number.hpp"
#include "util/utf8.hpp"

namespace gates {

bool key_needs_quotes(std::string_view key) {
  if (key.empty()) return true;
  for (char c : key) {
    if (!is_bare_key_char(c)) return true;
  }
  return false;
}

void append_key(std::string& out, std::string_view key) {
  if (!key_needs_quotes(key)) {
    out += key;
    return;
  }
  out += '"';
  for (char c : key) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

void append_number(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "nan";
  } else if (std::isinf(value)) {
    out += value > 0 ? "inf" : "-inf";
  } else {
    (void)json::append_double(out, value);  // finite: cannot fail
  }
}

std::string format_number(double value) {
  std::string out;
  if (!std::isfinite(value)) {
    append_number(out, value);
    return out;
  }
  // 15 significant digits are exact for every decimal a double can tell
  // apart, and drop the noise of arithmetic: 0.82 - 0.02 shows as 0.8.
  char buf[40];
  // At 15 digits the longest output, such as -1.23456789012345e-308, takes 22 characters, so the
  // buffer cannot overflow.
  const auto printed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  // Starts as the value itself because from_chars leaves it untouched when out of range: the
  // largest double rounds up to 1.79769313486232e+308, which no double holds.
  double rounded = value;
  std::from_chars(buf, printed.ptr, rounded);
  append_number(out, rounded);
  return out;
}

namespace {

// The code points outside ASCII that shown() escapes: C1 controls and the
// line and paragraph separators.
bool breaks_line(std::uint32_t cp) {
  return (cp >= 0x80 && cp < 0xA0) || cp == 0x2028 || cp == 0x2029;
}

}  // namespace

bool shows_as_is(std::string_view piece) {
  while (!piece.empty()) {
    const auto c = static_cast<unsigned char>(piece[0]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x80) {
      piece.remove_prefix(1);
      continue;
    }
    const util::Utf8Sequence seq = util::decode_utf8(piece);
    if (seq.length == 0 || breaks_line(seq.code_point)) return false;
    piece.remove_prefix(seq.length);
  }
  return true;
}

std::string shown(std::string_view piece) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  while (!piece.empty()) {
    // Unsigned, because a plain char may be negative from 0x80 up, which would break the
    // comparisons and the index into kHex.
    const auto c = static_cast<unsigned char>(piece[0]);
    if (c >= 0x80) {
      const util::Utf8Sequence seq = util::decode_utf8(piece);
      const std::uint32_t cp = seq.code_point;
      // Only one byte is consumed, so that reading resumes at the next: the bytes FF 41 show as
      // \xffA.
      if (seq.length == 0) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        piece.remove_prefix(1);
        continue;
      }
      if (breaks_line(cp)) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
      } else {
        out += piece.substr(0, seq.length);
      }
      piece.remove_prefix(seq.length);
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    piece.remove_prefix(1);
  }
  out += '"';
  return out;
}

}  // namespace gates
