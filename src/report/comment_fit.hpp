#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace report {

// GitHub refuses an issue comment longer than this many characters
// (Unicode code points).
inline constexpr std::size_t kCommentLimit = 65536;
// GitHub shows a job summary of at most this many bytes per step.
inline constexpr std::size_t kStepSummaryLimit = 1024 * 1024;

enum class Measure {
  code_points,  // as GitHub counts a comment (an invalid UTF-8 byte counts as one)
  bytes,
};

std::size_t measure(std::string_view text, Measure unit);

// The comment form of the report, made to fit a size limit.
struct FittedComment {
  std::string text;
  std::size_t full_length = 0;  // of the comment as rendered, in the limit's unit
  std::size_t length = 0;       // of `text`
  std::size_t entries = 0;      // feedback entries of the report
  std::size_t entries_left_out = 0;
  std::size_t rows = 0;  // feedback rows of the comparison, counted when any are left out
  std::size_t rows_left_out = 0;
  bool example_lists_left_out = false;  // the per-example lists of examples
  std::size_t example_lines = 0;        // per-example lines, counted when any are left out
  std::size_t example_lines_left_out = 0;
  bool shortened = false;
};

// `comment` unchanged when it is at most `limit` long. Otherwise the same
// comment with as many whole feedback entries of the report as fit, in
// their order, followed by a closing line that says how many were left out
// and where the whole report is (summary.html among the job's artifacts,
// and the experiment's address as the report shows it). The verdict, the
// table and the per-example section above the report stay whole while
// that fits; when even the comment without the report's feedback entries
// does not fit, the per-example section's lists of examples go too (all of
// them), then the table's ungated feedback rows, as many as needed from
// the end, then the per-example section's lines of the measures, likewise
// (the closing line says what is left out). When nothing of that fits,
// the closing line stands alone, under the verdict while that fits. The
// result is well-formed HTML.
FittedComment fit_comment(std::string comment, std::size_t limit, Measure unit);

// One info line about a shortened text ("what" names it); none otherwise.
void log_if_shortened(std::string_view what, const FittedComment& fitted, Measure unit);

}  // namespace report
