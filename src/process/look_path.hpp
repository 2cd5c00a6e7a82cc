#pragma once

#include <string>

#include "util/error.hpp"

namespace process {

// Finds `name` (which holds no "/") in the directories of $PATH, an empty
// element meaning the current directory. A candidate must be a regular file
// with an execute bit. A match that is not an absolute path is refused, so
// that a stray empty or relative PATH element cannot make the tool run a
// program from whatever directory it was started in.
util::Result<std::string> look_path(const std::string& name);

}  // namespace process
