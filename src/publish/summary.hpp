#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace publish {

inline constexpr std::string_view kSummaryFile = "summary.html";

// `path` unchanged when it already ends with "/", otherwise with "/"
// appended; an empty path becomes "/".
std::string EnsureTrailingSlash(std::string_view path);

// Writes the page to <result_location>/summary.html, creating the directory
// when it is missing, and says so in an info line ("wrote summary", with
// the file's path). `result_location` gains its closing "/" first, and
// keeps it whatever happens after.
util::Status saveResults(std::string& result_location, const std::string& summary);

// Whether the run will be able to write its files (summary.html and the
// saved report's) into `result_location`, made sure before the run does
// anything else: the directory is created as saveResults() creates it, and
// a file is created in it and removed again. A directory that takes no new
// file still passes when each of those files exists and may be written.
// Fails with "mkdir DIR: reason" or "create a file in DIR: reason" (DIR
// with its closing "/").
util::Status check_result_location(std::string_view result_location);

}  // namespace publish
