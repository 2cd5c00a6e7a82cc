/*
 * Writes UTF-8 text as a quoted JSON string literal. append_string_literal() scans once and leaves
 * bytes that need no change in a pending run, which is copied in one piece when an escape or the
 * end is reached. Two tables settle ASCII bytes, and decode_utf8() the rest.
 */
#include "json/escape.hpp"

#include <array>
#include <cstdint>
#include <string_view>

#include "util/hex.hpp"
#include "util/utf8.hpp"

namespace json {
namespace {

// Bytes copied as they are: printable ASCII other than '"' and '\\'.
constexpr std::array<bool, 256> kVerbatim = [] {
  // Entries from 0x80 up stay false, so the scan stops there and the bytes are decoded.
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[c] = c != '"' && c != '\\';
  return table;
}();

// The two-character escapes of ASCII bytes (empty: none); the other control
// characters are written as \u00XX.
constexpr std::array<std::string_view, 128> kShortEscape = [] {
  std::array<std::string_view, 128> table{};
  table['"'] = "\\\"";
  table['\\'] = "\\\\";
  table['\n'] = "\\n";
  table['\r'] = "\\r";
  table['\t'] = "\\t";
  return table;
}();

}  // namespace

void append_string_literal(std::string& out, std::string_view text) {
  out.push_back('"');
  const std::size_t n = text.size();
  std::size_t start = 0;  // start of the pending run copied verbatim
  std::size_t i = 0;
  // Does not move `start`; each escape branch does so once i is past the escaped bytes.
  auto flush = [&](std::size_t end) { out.append(text.data() + start, end - start); };
  for (;;) {
    while (i < n && kVerbatim[static_cast<unsigned char>(text[i])]) ++i;
    if (i == n) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      flush(i);
      if (const std::string_view escape = kShortEscape[c]; !escape.empty()) {
        out.append(escape.data(), 2);
      } else {
        out += "\\u00";
        util::append_hex(out, c, 2);
      }
      start = ++i;
      continue;
    }
    const util::Utf8Sequence seq = util::decode_utf8(std::string_view(text.data() + i, n - i));
    // Stepping one byte gives each malformed byte its own replacement and keeps the loop moving.
    if (seq.length == 0) {
      flush(i);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // Valid in JSON, but line terminators in JavaScript source before ES2019. Both take three
    // bytes in UTF-8.
    if (seq.code_point == 0x2028 || seq.code_point == 0x2029) {
      flush(i);
      out += seq.code_point == 0x2028 ? "\\u2028" : "\\u2029";
      i += 3;
      start = i;
      continue;
    }
    i += seq.length;
  }
  flush(i);
  out.push_back('"');
}

std::string string_literal(std::string_view text) {
  std::string out;
  // Room for the two quotes; escapes may still make it grow.
  out.reserve(text.size() + 2);
  append_string_literal(out, text);
  return out;
}

}  // namespace json
