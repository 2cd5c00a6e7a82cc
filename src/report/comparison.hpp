#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gates/gates.hpp"
#include "langsmith/baseline.hpp"
#include "langsmith/evaluation.hpp"
#include "report/html_escape.hpp"

namespace report {

// A metric with its value in this run and in the baseline; nothing where a
// session does not have it (no such feedback key, or not reported).
struct MetricFigures {
  gates::Metric metric;
  std::optional<double> run;
  std::optional<double> baseline;
};

// Every metric of the two sessions, in the order the report lists them:
// for each feedback key of either session (in the keys' byte order) its
// metrics, then the session's own metrics, in the order of the gates'
// metric table. `baseline` null: this run's alone.
std::vector<MetricFigures> metric_figures(const langsmith::Evaluation& run,
                                          const langsmith::Evaluation* baseline);

// The address of LangSmith's comparison of this run (whose page is
// `experiment_url`) with the baseline found: the baseline's session added
// to selectedSessions. Empty when no baseline was found.
std::string comparison_url(std::string_view experiment_url, const langsmith::Baseline& baseline);

// The table under the verdict line: one row per gated or compared metric.
struct Table {
  struct Row {
    enum class Mark { none, held, failed };
    Mark mark = Mark::none;
    std::string metric;    // in the gates' language; a feedback key's with its n: "(n=40)"
    std::string run;       // this run's value in its unit, "–" when it has none
    std::string baseline;  // likewise
    std::string change;    // change_text(), "–" without both values
    std::string gate;      // each condition on the metric: its operator and bound
    // An ungated row of a feedback key: a comment that must shrink leaves
    // these out first, from the end.
    bool feedback = false;
  };

  bool baseline_columns = false;  // a baseline was asked for
  bool gate_columns = false;      // gates were asked for
  std::vector<Row> rows;
  // The compared metrics that no gate names and whose change is exactly
  // zero: named in one line after the table instead of a row each (at most
  // kUnchangedNamed of them, then how many more).
  std::vector<std::string> unchanged;
  std::size_t unchanged_not_named = 0;
};

inline constexpr std::size_t kUnchangedNamed = 20;

// The rows: first each gated metric, in the order the conditions first name
// them; then, with a baseline, the other compared metrics in the report's
// order (an ungated feedback key's count only where it changed); unchanged
// ones folded.
Table table_of(const std::vector<MetricFigures>& compared, bool baseline_asked,
               const langsmith::Evaluation& run, const langsmith::Evaluation* baseline,
               const gates::Results& gates);

// Lines of the table that the comment's shortening looks for: the table's
// opening line, and the start of each ungated feedback row (one line each,
// together after the gated rows).
inline constexpr std::string_view kComparisonTableStart = "\n<table class=\"comparison\">\n";
inline constexpr std::string_view kFeedbackRowStart = "\n<tr class=\"feedback\">";

// The table as HTML (nothing without rows), then the line of unchanged
// metrics (none when there are none), without a line feed at the end.
void append_table(std::string& out, const Table& table, PrepOutputForGithub form);

}  // namespace report
