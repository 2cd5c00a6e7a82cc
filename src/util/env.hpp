#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// The value of an environment variable, or nothing when it is unset.
// A variable set to the empty text yields an empty string, not nothing.
std::optional<std::string> getenv(const std::string& name);

// The value of an environment variable, empty when unset.
std::string getenv_or_empty(const std::string& name);

// The whole process environment as "NAME=value" entries, in process order.
std::vector<std::string> environ_entries();

}  // namespace util
