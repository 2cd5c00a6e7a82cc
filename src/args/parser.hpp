#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "args/flag_set.hpp"
#include "util/error.hpp"

namespace args {

// Looks up an environment variable: nothing when it is unset, the (possibly
// empty) value when it is set.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

struct Parsed {
  bool help = false;                    // --help/-h was given (and not turned off)
  bool version = false;                 // --version was given (and not turned off)
  std::vector<std::string> values;      // one per flag of the set, in its order
  std::vector<std::string> positional;  // the positional list's words
};

// Reads `words` (the arguments after the program name) against `set`.
// Values: the command line, else the set environment variable (even when
// empty), else the default, else the empty text. The first error in the
// words is returned even when help or the version was asked for; with
// either and no such error, a missing positional list is not an error.
util::Result<Parsed> parse(const FlagSet& set, const std::vector<std::string>& words,
                           const EnvLookup& env);

}  // namespace args
