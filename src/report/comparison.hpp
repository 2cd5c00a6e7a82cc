#pragma once

#include <string>
#include <string_view>

#include "gates/gates.hpp"
#include "langsmith/baseline.hpp"
#include "langsmith/evaluation.hpp"

namespace report {

// Lines of the section that the comment's shortening looks for: the
// comparison table's opening line, and the start of each of its feedback
// rows (which come first in the table, one line each).
inline constexpr std::string_view kComparisonTableStart = "\n<table class=\"comparison\">\n";
inline constexpr std::string_view kFeedbackRowStart = "\n<tr class=\"feedback\">";

// The section that follows the report's entries when a baseline or gates
// were asked for (empty otherwise), in the report's style and under its
// escaping and link rules:
//   - the baseline: its name (a link to its own page), a link to the
//     comparison of the two experiments (`experiment_url`, this run's page,
//     with the baseline's id added to selectedSessions), and a table of
//     metric, this run, baseline and change: for every feedback key of
//     either run its metrics (the average, then the count), then the other
//     metrics, in the order of the gates' metric table (run_count first);
//     or the line saying that no baseline was found;
//   - the gates: each condition as written in the language, held or
//     failed, with the values compared and the reason for a failure.
// Ends without a line feed.
std::string comparison_section(const langsmith::Evaluation& run, std::string_view experiment_url,
                               const langsmith::Baseline& baseline, const gates::Results& gates);

// The change from `baseline` to `value`, as the table shows it:
//   - whole numbers (counts, tokens): the signed difference, its digits in
//     groups of three separated by a blank ("+12", "-1 250", "0");
//   - other figures: the signed difference with as many decimals as show
//     three significant digits of the larger of the two values, and at
//     least three ("+0.030", "-0.00045", "+1 250.500"); a difference that
//     rounds to zero has no sign ("0.000");
//   - then, where the baseline is not 0, the signed difference relative to
//     the baseline's size with one decimal: "+0.030 (+3.4%)".
enum class Figure { whole, real };
std::string change_text(double value, double baseline, Figure figure);

// The paragraph at the top of a report whose evaluation command failed;
// `message` is the run's error text ("failed running command: exit status 3").
std::string failure_note(std::string_view message);

}  // namespace report
