#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/ascii.hpp"

// The spellings that the lexer, the parser and the printer share: which
// bytes are blanks and which may stand in a bare feedback key, and how a key
// and a number are written in the language. A refusal shows a piece of the
// variable's text as util::quoted() does.
namespace gates {

// The blanks allowed around the parts of a condition. Line breaks count
// too, so that conditions may stand on lines of their own (a YAML block
// keeps its final line feed).
constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A bare feedback key (and a metric's name) is a run of these.
constexpr bool is_bare_key_char(char c) { return util::is_ascii_alnum(c) || c == '_' || c == '-'; }

// Whether `key` must be written in double quotes: it is empty or holds a
// byte that a bare key cannot.
bool key_needs_quotes(std::string_view key);

// Appends the key as the language writes it: bare when it can be, else in
// double quotes (append_quoted).
void append_key(std::string& out, std::string_view key);

// Appends the text in double quotes with '"' and '\' escaped, as the
// language writes a label or a key that needs quotes.
void append_quoted(std::string& out, std::string_view text);

// Appends a number as the language writes it: JSON's shortest round-trip
// form ("nan", "inf" and "-inf" for the values JSON cannot write).
void append_number(std::string& out, double value);

// Whether a code point beyond ASCII would break a line where a key is
// shown as it stands: a C1 control, or the line or paragraph separator.
constexpr bool breaks_line(std::uint32_t cp) {
  return (cp >= 0x80 && cp < 0xA0) || cp == 0x2028 || cp == 0x2029;
}

}  // namespace gates
