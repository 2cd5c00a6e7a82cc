#pragma once

#include <string>
#include <string_view>

namespace service {

// `path` unchanged when it already ends with "/", otherwise with "/"
// appended; an empty path becomes "/".
std::string EnsureTrailingSlash(std::string_view path);

}  // namespace service
