#include "gates/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "gates/gates.hpp"
#include "json/number.hpp"

namespace gates {

bool key_needs_quotes(std::string_view key) {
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
  const int printed = std::snprintf(buf, sizeof buf, "%.15g", value);
  double rounded = value;
  std::from_chars(buf, buf + std::max(printed, 0), rounded);
  append_number(out, rounded);
  return out;
}

}  // namespace gates
