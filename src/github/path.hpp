#pragma once

#include <string>
#include <string_view>

namespace github {

// `text` as one path segment: unreserved characters and "$&+:=@" stay,
// every other byte becomes %XX (upper-case hex). The segments "." and ".."
// are written %2E and %2E%2E so that no name can climb to another path.
std::string escape_path_segment(std::string_view text);

}  // namespace github
