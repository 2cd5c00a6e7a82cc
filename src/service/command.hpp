#pragma once

#include "service/run_state.hpp"
#include "util/error.hpp"

namespace service {

// Runs the evaluation command with the run's variables in its environment
// (see setupCommandEnvDefaults()), the HTTP stack loading meanwhile, and
// sets the endpoint that the lookups use. A command that fails gives the
// run its verdict, command_failed, and fails the stage ("failed running
// command: ..."), unless the settings ask for a report of it and no
// termination signal was passed on to it: the failure is then kept in
// `run.failed_command` and the run goes on.
util::Status run_command(RunState& run);

}  // namespace service
