#pragma once

#include <string>
#include <string_view>

#include "util/hex.hpp"

namespace util {

// `text` with every byte for which `keep` is false written as "%" and two
// upper-case hexadecimal digits.
template <class Keep>
std::string percent_encode(std::string_view text, Keep keep) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      append_hex(out, c, 2, HexCase::upper);
    }
  }
  return out;
}

}  // namespace util
