#pragma once

#include <cstddef>
#include <string_view>

#include "util/utf8.hpp"

namespace json {

// The reader's names for util's UTF-8 routines, until it calls them itself.
inline std::size_t utf8_len(const char* s, const char* end) {
  return util::decode_utf8(std::string_view(s, static_cast<std::size_t>(end - s))).length;
}
using util::append_utf8;

}  // namespace json
