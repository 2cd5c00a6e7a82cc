#pragma once

#include "service/run_state.hpp"
#include "util/error.hpp"

namespace service {

// The stages that ask LangSmith, in the order the run takes them.

// The session that the command recorded under the run's experiment name
// (or the name an SDK made of it); fails as langsmith::GetSessionInfo()
// does.
util::Status look_up_session(RunState& run);

// The session read again, as the settings allow, until its figures
// settle; then a warning names the statistics it does not report. Never
// fails.
util::Status settle_figures(RunState& run);

// The baseline that the settings ask for; fails as langsmith::find_baseline()
// does.
util::Status look_up_baseline(RunState& run);

// The per-example comparison with the baseline found; never fails (a
// failed request leaves a warning and no comparison).
util::Status compare_by_example(RunState& run);

}  // namespace service
