#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "langsmith/example_comparison.hpp"
#include "report/html_escape.hpp"

namespace report {

// How many examples the lists name per measure, largest change first.
inline constexpr std::size_t kWorseListed = 10;
inline constexpr std::size_t kBetterListed = 5;
// An example's name (or id) is shown cut to this many characters.
inline constexpr std::size_t kExampleNameChars = 80;

// What the report says of the per-example comparison, as plain text (each
// form escapes it as it writes it):
//   - one line on the examples: how many each experiment ran, how many are
//     new (this run only) or dropped (the baseline only), the errored runs
//     left out, and whether the pages read cover only the first examples;
//     or why there is no comparison ("not offered by this LangSmith
//     server");
//   - per measure (feedback key, or label of categorical feedback) its
//     verdict and the figures: the paired examples, how many got worse,
//     better or stayed equal, the mean change with its 95 % interval (from
//     10 pairs on), and for scores of 0 and 1 the sign test's one-sided p
//     for "worse"; a label's share, which is neither better nor worse for
//     being higher, says "lower" and "higher" instead;
//   - the examples whose score got worse (up to kWorseListed per key,
//     largest drop first) and better (up to kBetterListed), each by its
//     name or id with the baseline's score and this run's, and how many
//     more.
struct ExampleLines {
  bool shown = false;       // false: nothing to say (no baseline, or turned off)
  std::string unavailable;  // why there are no figures; empty when there are
  std::string examples;
  struct Measure {
    std::string metric;  // in the gates' language
    stats::Verdict verdict = stats::Verdict::no_clear_change;
    // A label's share, whose verdict is said as "lower" or "higher".
    bool share = false;
    std::string figures;
  };
  std::vector<Measure> measures;
  struct List {
    std::string metric;
    std::vector<std::string> items;  // "name: 1.000 → 0.000"
    std::size_t more = 0;
  };
  std::vector<List> worse;
  std::vector<List> better;
};

ExampleLines example_lines(const langsmith::ExampleComparison& comparison);

// Lines of the section that the comment's shortening looks for: the start
// of each measure's line, and the start and end of the lists of examples.
inline constexpr std::string_view kExampleLineStart = "\n\t<li class=\"entry\" id=\"paired-";
inline constexpr std::string_view kExampleListsStart = "\n<h3>Examples that got ";
inline constexpr std::string_view kExampleListsEnd = "\n<!-- end of the example lists -->";

// The section ("<h2>Per example</h2>" and its lists), in the report's
// style, each line starting on a line of its own, without a line feed at
// the end; nothing when `lines` has nothing to say.
void append_examples(std::string& out, const ExampleLines& lines, PrepOutputForGithub form);

// Whether any text of the lines holds a control character.
bool holds_control_characters(const ExampleLines& lines);

// The measure in the gates' language: `feedback.correctness`,
// `feedback.tone["polite"]`.
std::string measure_name(const langsmith::Measure& measure);

}  // namespace report
