#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How a message shows a text that came from outside (a name, a value, a
// flag as written, an address, an answer body): short enough for one look,
// and unable to drive the terminal or the CI log, to break or forge a line,
// or to hide or reorder the text around it.
//
// Both forms escape the same characters, the same way:
//   \a \b \f \n \r \t \v  those control characters
//   \xNN                  the other C0 controls, DEL, and each byte that
//                         is not part of valid UTF-8
//   \uNNNN, \UNNNNNNNN    C1 controls, and the format characters that hide
//                         or reorder text: U+00AD, U+061C, U+180E,
//                         U+200B-U+200F, U+2028-U+202E, U+2060-U+206F,
//                         U+FEFF, U+FFF9-U+FFFB, U+E0000-U+E007F
// (lower-case hexadecimal digits). Everything else, multi-byte UTF-8 and
// blanks of other widths included, stands as it is.
//
// Of a longer text only its first kShownBytes bytes are shown, cut after
// the last whole character within them, and "…" marks the cut.
namespace util {

inline constexpr std::size_t kShownBytes = 1024;

// Whether a line feed is escaped (a name, a value, a word: one line) or
// kept (an answer body: the error line indents every line after the first
// under its text, so a kept line feed cannot start a line of its own).
enum class LineFeeds { escape, keep };

// `text` in double quotes, with a backslash before '"' and '\' as well:
// `a"b`, a line feed and the byte 0xFF give "a\"b\n\xff". Ordinary text
// comes out as the %q of the command line's messages.
std::string quoted(std::string_view text);

// `text` as it stands but for the escapes above (no quotes around it, '"'
// and '\' unchanged): a text without such characters is itself.
std::string shown(std::string_view text, LineFeeds line_feeds = LineFeeds::escape);

// Whether shown() gives `text` back unchanged: nothing in it is escaped
// and nothing is cut.
bool shows_as_is(std::string_view text);

}  // namespace util
