#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gates/gates.hpp"
#include "langsmith/baseline.hpp"
#include "langsmith/evaluation.hpp"
#include "langsmith/example_comparison.hpp"
#include "report/comparison.hpp"
#include "report/example_section.hpp"
#include "report/html_escape.hpp"

namespace report {

// What the run found out besides the session's record.
struct RunFacts {
  const langsmith::Evaluation& run;
  std::string_view experiment_name;
  std::string_view experiment_url;  // this run's experiment page
  const langsmith::Baseline& baseline;
  const gates::Results& gates;
  // The failed evaluation command's error text, when the run went on after it.
  std::optional<std::string_view> failed_command;
  // The CI job's page that lists summary.html among its artifacts, or empty
  // (artifacts_url()).
  std::string_view artifacts_url;
  // The per-example comparison with the baseline, when there was one to make.
  const langsmith::ExampleComparison* examples = nullptr;
};

// What a report shows above its figures when the run was compared with a
// baseline, gated, or reported after its command failed: the verdict line
// (the comment's summary, the page's first heading), the table under it,
// and links. All plain text: it is escaped as each form writes it.
struct Overview {
  std::string verdict;
  Table table;
  ExampleLines examples;  // after the table
  struct Link {
    std::string text;
    std::string url;  // empty: the text alone
    std::string after;
  };
  std::vector<Link> links;
};

// The overview of a run that asked for a baseline or gates or whose command
// failed; nothing for any other run, whose report is the record's alone.
std::optional<Overview> overview_of(const RunFacts& facts);

// The address of the CI job's page with its artifacts, from GitHub Actions'
// GITHUB_SERVER_URL, GITHUB_REPOSITORY ("owner/name") and GITHUB_RUN_ID:
// "https://github.com/o/r/actions/runs/17#artifacts"; empty unless all
// three are set, the server is an http(s) address without a user part (its
// password would show) and the run is a number.
std::string artifacts_url(std::string_view server_url, std::string_view repository,
                          std::string_view run_id);

// The table, the line of unchanged metrics, the per-example section and the
// links, each starting on a line of its own, without a line feed at the end.
void append_overview(std::string& out, const Overview& overview, PrepOutputForGithub form);

// Whether any text of the overview holds a control character (which the two
// forms write differently).
bool holds_control_characters(const Overview& overview);

// The page's style block for the overview, with its line feed.
extern const std::string_view kOverviewStyle;

}  // namespace report
