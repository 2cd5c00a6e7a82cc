#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "langsmith/example_comparison.hpp"

namespace report {

// How many examples the lists name per measure, largest change first.
inline constexpr std::size_t kWorseListed = 10;
inline constexpr std::size_t kBetterListed = 5;
// An example's name (or id) is shown cut to this many characters.
inline constexpr std::size_t kExampleNameChars = 80;

// Lines of the section that the comment's shortening looks for: its
// heading, and the start and end of its lists of examples.
inline constexpr std::string_view kExampleSectionStart = "<h2>Per example</h2>\n";
inline constexpr std::string_view kExampleListsStart = "<h3>Examples that got ";
inline constexpr std::string_view kExampleListsEnd = "<!-- end of the example lists -->";

// The section on the per-example comparison, in the report's style and
// under its escaping (empty when there is none to speak of: no baseline,
// or turned off):
//   - one line on the examples: how many each experiment has, how many are
//     new (this run only) or dropped (the baseline only), the errored runs
//     left out, and whether the pages read cover only the first examples;
//     or why there is no comparison ("per-example comparison: not offered
//     by this LangSmith server");
//   - per measure (feedback key, or label of categorical feedback) the
//     paired examples, how many got worse, better or stayed equal, the
//     mean change with its 95 % interval (from 10 pairs on), the verdict,
//     and for scores of 0 and 1 the sign test's one-sided p for "worse";
//   - "Examples that got worse" (up to kWorseListed per measure, largest
//     drop first) and "Examples that got better" (up to kBetterListed),
//     each by its name or id with the baseline's score and this run's, and
//     "and N more".
// Ends without a line feed.
std::string example_section(const langsmith::ExampleComparison& comparison);

// The measure in the gates' language: `feedback.correctness`,
// `feedback.tone["polite"]`.
std::string measure_name(const langsmith::Measure& measure);

}  // namespace report
