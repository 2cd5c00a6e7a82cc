#pragma once

namespace service {

// What a run does when the evaluation command fails.
enum class OnFailure {
  stop,    // end the run with the command's error; nothing is looked up
  report,  // look up, publish the report saying so, then end with the error
};

}  // namespace service
