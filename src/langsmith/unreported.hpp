#pragma once

#include <string>
#include <vector>

#include "langsmith/evaluation.hpp"

namespace langsmith {

// The statistics of `session` that the service did not report, by the keys
// of the record's text, in its order: "run_count", "total_cost", ...,
// "feedback_stats.KEY.avg" for a feedback key without an average (a key
// given as labels has none by nature, and is not named).
std::vector<std::string> unreported_figures(const Evaluation& session);

// Logs one warning naming them, when there are any: the summary shows them
// as 0, the gates and the comparison as missing.
void warn_unreported(const Evaluation& session);

}  // namespace langsmith
