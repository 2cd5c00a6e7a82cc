#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace publish {

// `path` unchanged when it already ends with "/", otherwise with "/"
// appended; an empty path becomes "/".
std::string EnsureTrailingSlash(std::string_view path);

// Writes the page to <result_location>/summary.html, creating the directory
// when it is missing. `result_location` gains its closing "/" first, and
// keeps it whatever happens after.
util::Status saveResults(std::string& result_location, const std::string& summary);

}  // namespace publish
