#pragma once

#include <cstdint>
#include <string_view>

#include "util/error.hpp"

namespace service {

// The number after the first "/pull/" in `url` that is followed by digits
// ("https://github.com/o/r/pull/0042/files" gives 42).
util::Result<std::int32_t> getPrNumber(std::string_view url);

}  // namespace service
