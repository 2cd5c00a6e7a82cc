/*
 * Spells keys, quoted text and numbers for the printer and for messages. append_key chooses
 * between the bare and the quoted form, and format_number rounds before it hands over to
 * append_number.
 */
#include "gates/text.hpp"

#include <charconv>
#include <cmath>

#include "gates/gates.hpp"
#include "json/number.hpp"

namespace gates {

bool key_needs_quotes(std::string_view key) {
  // Written bare, an empty key would leave nothing after "feedback.".
  if (key.empty()) return true;
  for (char c : key) {
    if (!is_bare_key_char(c)) return true;
  }
  return false;
}

void append_key(std::string& out, std::string_view key) {
  if (key_needs_quotes(key)) {
    append_quoted(out, key);
  } else {
    out += key;
  }
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    // Without the backslash, a quote inside the text would end it early: a"b is written "a\"b".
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
  const auto printed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  double rounded = value;
  // Read back into a double so that append_number spells the rounded value in the same form as
  // other numbers.
  std::from_chars(buf, printed.ptr, rounded);
  append_number(out, rounded);
  return out;
}

}  // namespace gates
