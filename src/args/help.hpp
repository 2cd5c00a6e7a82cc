#pragma once

#include <cstdint>
#include <string>

#include "args/flag_set.hpp"
#include "args/parser.hpp"

namespace args {

// The width help is laid out for: COLUMNS when it holds an integer (within
// the signed 32-bit range), else the column count of the terminal `fd` when
// it is one and reports a non-zero width, else 80.
std::int64_t output_width(const EnvLookup& env, int fd);

// The help for `set` laid out for `width` columns: the usage line, the
// Arguments section and the Flags section (--help first), each line ending
// in "\n".
std::string help_text(const FlagSet& set, std::int64_t width);

}  // namespace args
