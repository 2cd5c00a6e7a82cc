#pragma once

#include <string>

#include "publish/step_outputs.hpp"
#include "service/cli.hpp"
#include "service/settings.hpp"
#include "util/error.hpp"

namespace service {

// The run that publishes a report an earlier run saved (in the directory
// that settings.publish_only names) instead of running a command and
// looking the experiment up: the job summary, the pull-request comment and
// the step outputs, as a whole run publishes them, with the pull request
// and the comment's mode from `settings`. Nothing else is written. Ends
// with success once published, whatever the saved verdict: the run that
// saved it has failed already where its gates did.
util::Status publish_saved_report(const CLI& cli, const Settings& settings);

// `result` once the step outputs have been written to `path` (nothing to
// do when it is empty): a failure to write them follows result's own error
// on a line of its own, or is the error.
util::Status with_step_outputs(const std::string& path, const publish::StepOutputs& outputs,
                               util::Status result);

}  // namespace service
