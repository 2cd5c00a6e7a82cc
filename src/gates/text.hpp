#pragma once

#include <string>
#include <string_view>

// The spellings that the lexer, the parser and the printer share: which
// bytes are blanks and which may stand in a bare feedback key, how a key and
// a number are written in the language, and how a piece of the variable's
// text is shown inside a refusal.
namespace gates {

// The blanks allowed around the parts of a condition. Line breaks count
// too, so that conditions may stand on lines of their own (a YAML block
// keeps its final line feed).
constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A bare feedback key (and a metric's name) is a run of these.
constexpr bool is_bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Whether `key` must be written in double quotes: it is empty or holds a
// byte that a bare key cannot.
bool key_needs_quotes(std::string_view key);

// Appends the key as the language writes it: bare when it can be, else in
// double quotes with '"' and '\' escaped.
void append_key(std::string& out, std::string_view key);

// Appends a number as the language writes it: JSON's shortest round-trip
// form ("nan", "inf" and "-inf" for the values JSON cannot write).
void append_number(std::string& out, double value);

// `piece` in double quotes for a refusal, so that the message stays one
// readable line: '"' and '\' escaped, control characters as \t \n \r or
// \xNN, line and paragraph separators as \uNNNN, and each byte of invalid
// UTF-8 as \xNN.
std::string shown(std::string_view piece);

// Whether shown() writes every character of `piece` as it stands (but for
// '"' and '\'), so that the piece may also appear unquoted in a refusal.
bool shows_as_is(std::string_view piece);

}  // namespace gates
