#pragma once

#include "util/error.hpp"

namespace service {

// What a run does when the evaluation command fails.
enum class OnFailure {
  stop,    // end the run with the command's error; nothing is looked up
  report,  // look up, publish the report saying so, then end with the error
};

// QUORVANE_ON_FAILURE: unset, empty or "stop" gives stop, "report" gives
// report; any other value is a usage error.
util::Result<OnFailure> on_failure_from_environment();

}  // namespace service
