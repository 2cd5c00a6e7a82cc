#pragma once

#include <optional>

#include "util/error.hpp"

namespace service {

// What a run does when the evaluation command fails.
enum class OnFailure {
  stop,    // end the run with the command's error; nothing is looked up
  report,  // look up, publish the report saying so, then end with the error
};

// An error of a run that went on after its command failed: the command's
// failure stays first, the later error follows on the next line. Without
// a failed command, `error` itself.
util::Error after_failed_command(const std::optional<util::Error>& failed_command,
                                 util::Error error);

}  // namespace service
