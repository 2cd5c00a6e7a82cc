/*
 * Renders text for error messages by walking it one UTF-8 sequence at a time. The decoder's length
 * drives each step: zero marks a bad byte, escaped alone, and any other length skips the whole
 * sequence. Decoded code points meet the named escapes first, then printable() decides between
 * copying the original bytes and a hexadecimal escape.
 */
#include "http/quote.hpp"

#include <cstdint>

#include "util/hex.hpp"
#include "util/utf8.hpp"

namespace http {
namespace {

bool printable(std::uint32_t cp) {
  // The upper range takes in DEL, the C1 controls and the no-break space U+00A0.
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0xA0)) return false;
  if (cp < 0x7F) return true;
  switch (cp) {
    case 0x00AD:
    case 0x061C:
    case 0x1680:
    case 0x180E:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return false;
    default:
      break;
  }
  if (cp >= 0x0600 && cp <= 0x0605) return false;
  if (cp >= 0x2000 && cp <= 0x200F) return false;  // spaces, zero-width marks
  if (cp >= 0x2028 && cp <= 0x202E) return false;  // separators, bidi controls
  if (cp >= 0x2060 && cp <= 0x206F) return false;
  if (cp >= 0xE000 && cp <= 0xF8FF) return false;  // private use
  if (cp >= 0xFDD0 && cp <= 0xFDEF) return false;
  if (cp >= 0xFFF9 && cp <= 0xFFFB) return false;
  // The mask drops the plane and the lowest bit, so 0x1FFFF gives 0xFFFE and one test covers every
  // plane.
  if ((cp & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE, U+xFFFF
  if (cp >= 0xF0000) return false;            // supplementary private use
  return true;
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const util::Utf8Sequence seq = util::decode_utf8(text.substr(i));
    const std::size_t len = seq.length;
    const std::uint32_t cp = seq.code_point;
    if (len == 0) {
      out += "\\x";
      // The cast keeps a byte such as 0xFF from widening to a negative value where char is signed.
      util::append_hex(out, static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (printable(cp)) {
          out.append(text.substr(i, len));
        } else if (cp < 0x20 || cp == 0x7F) {
          out += "\\x";
          util::append_hex(out, cp, 2);
        } else if (cp < 0x10000) {
          out += "\\u";
          util::append_hex(out, cp, 4);
        } else {
          out += "\\U";
          util::append_hex(out, cp, 8);
        }
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

}  // namespace http
