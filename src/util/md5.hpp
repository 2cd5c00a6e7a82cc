#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace util {

// The MD5 digest (RFC 1321) of `data`.
std::array<std::uint8_t, 16> md5(std::string_view data);

}  // namespace util
