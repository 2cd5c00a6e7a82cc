#pragma once

#include <cstddef>
#include <string_view>

#include "util/ascii.hpp"

namespace util {

// How a URL-like text begins: with a scheme and ':', or not.
struct SchemeSplit {
  bool valid = true;  // false: the text begins with ':'
  bool has_scheme = false;
  std::string_view scheme;  // as written, case kept
  std::string_view rest;    // what follows "scheme:", or the whole text
};

// A scheme is an ASCII letter followed by letters, digits, '+', '-' or '.'
// up to the first ':'. Anything else means the text has no scheme.
constexpr SchemeSplit split_scheme(std::string_view text) {
  if (!text.empty() && text.front() == ':') return {false, false, {}, {}};
  if (text.empty() || !is_ascii_alpha(text.front())) return {true, false, {}, text};
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return {true, true, text.substr(0, i), text.substr(i + 1)};
    if (!is_ascii_alnum(c) && c != '+' && c != '-' && c != '.') break;
  }
  return {true, false, {}, text};
}

}  // namespace util
