#include "util/quote.hpp"

#include <algorithm>
#include <cstdint>

#include "util/hex.hpp"
#include "util/utf8.hpp"

namespace util {
namespace {

constexpr std::string_view kCutMark = "\u2026";  // …

// The code points beyond ASCII that are escaped: C1 controls, and the
// format characters that show nothing of their own yet hide, join, break
// or reorder the text around them.
constexpr bool hides_or_reorders(std::uint32_t cp) {
  if (cp >= 0x80 && cp <= 0x9F) return true;                      // C1 controls
  if (cp == 0x00AD || cp == 0x061C || cp == 0x180E) return true;  // soft hyphen, marks
  if (cp >= 0x200B && cp <= 0x200F) return true;                  // zero widths, LRM, RLM
  if (cp >= 0x2028 && cp <= 0x202E) return true;  // line breaks, embeddings, overrides
  if (cp >= 0x2060 && cp <= 0x206F) return true;  // word joiner, isolates, ...
  if (cp == 0xFEFF) return true;                  // byte order mark
  if (cp >= 0xFFF9 && cp <= 0xFFFB) return true;  // interlinear annotation
  return cp >= 0xE0000 && cp <= 0xE007F;          // tags
}

// The escape for an ASCII control character, or nullptr when it has no
// name of its own.
constexpr const char* named_escape(std::uint32_t cp) {
  switch (cp) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    default:
      return nullptr;
  }
}

enum class Quotes { none, double_quotes };

void append_escaped(std::string& out, std::string_view text, Quotes quotes, LineFeeds line_feeds) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const Utf8Sequence seq = byte < 0x80 ? Utf8Sequence{1, byte} : decode_utf8(text.substr(i));
    const std::size_t length = seq.length == 0 ? 1 : seq.length;
    if (i + length > kShownBytes) {
      out += kCutMark;
      return;
    }
    const std::uint32_t cp = seq.code_point;
    if (seq.length == 0) {
      out += "\\x";
      append_hex(out, byte, 2);
    } else if (cp == '\n' && line_feeds == LineFeeds::keep) {
      out += '\n';
    } else if ((cp == '"' || cp == '\\') && quotes == Quotes::double_quotes) {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp < 0x20 || cp == 0x7F) {
      if (const char* name = named_escape(cp)) {
        out += name;
      } else {
        out += "\\x";
        append_hex(out, cp, 2);
      }
    } else if (hides_or_reorders(cp)) {
      out += cp < 0x10000 ? "\\u" : "\\U";
      append_hex(out, cp, cp < 0x10000 ? 4 : 8);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(std::min(text.size(), kShownBytes) + 2);
  out += '"';
  append_escaped(out, text, Quotes::double_quotes, LineFeeds::escape);
  out += '"';
  return out;
}

std::string shown(std::string_view text, LineFeeds line_feeds) {
  std::string out;
  out.reserve(std::min(text.size(), kShownBytes));
  append_escaped(out, text, Quotes::none, line_feeds);
  return out;
}

bool shows_as_is(std::string_view text) { return shown(text) == text; }

}  // namespace util
