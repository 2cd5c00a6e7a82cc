#pragma once

#include "service/run_state.hpp"
#include "util/error.hpp"

namespace service {

// The stages that make the run's report and publish it, in the order the
// run takes them. A failure to publish stops the stages after it.

// The verdict and the table above the record's report, for a run that asked
// for a comparison or gates, or went on after its command failed (the
// verdict is logged as well); nothing for any other run. Never fails.
util::Status make_overview(RunState& run);

// The page: the session's record (taken over) as the report, with the
// overview above it.
util::Status render_page(RunState& run);

// Writes summary.html into the result location, then makes the page the
// comment's form of the report: a page that could not be written leaves no
// comment.
util::Status save_page(RunState& run);

// Saves the comment and the verdict for a later run to publish (a pull
// request from a fork).
util::Status save_report_for_later(RunState& run);

// Appends the comment to the job summary's file, where the CI job names one.
util::Status write_job_summary(RunState& run);

// Posts (or updates) the pull-request comment, where the settings name a
// pull request.
util::Status post_comment(RunState& run);

}  // namespace service
