#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A dataset's examples with the runs that experiments recorded on them, and
// the pages in which LangSmith's experiment-runs query
// (POST /api/v2/datasets/{dataset}/experiment-runs) gives them.
struct ExampleRun {
  std::string experiment;  // the session's id, the run's project_id
  // The feedback_stats object's members: R"("correctness":{"n":1,"avg":1})".
  std::string feedback;
  std::string error;  // the run's error; empty for none (null)
};

struct DatasetExample {
  std::string id;
  std::string name;  // left out of the item when empty
  std::vector<ExampleRun> runs;
};

// Examples "e-0", "e-1", ... (named "example 0", ...) with one run each of
// `experiment` per score, its feedback under `key` with n 1 and that avg.
// Scores of a second experiment are added to the same examples with
// add_scores().
std::vector<DatasetExample> scored_examples(const std::string& experiment, const std::string& key,
                                            const std::vector<double>& scores);
void add_scores(std::vector<DatasetExample>& examples, const std::string& experiment,
                const std::string& key, const std::vector<double>& scores);

// `worse` examples scored 1 by the baseline and 0 by the run, `better` the
// other way round, the rest of `total` 1 by both: binary feedback under
// `key` of the two experiments.
std::vector<DatasetExample> binary_flips(const std::string& run, const std::string& baseline,
                                         const std::string& key, int total, int worse, int better);

struct RunsPage {
  int status = 200;
  std::string body;
};

// The answer to a query body as the service types it: the examples from
// the cursor on ("" for the first page), at most the body's page_size
// (default 100, at most 100), each with the runs of the experiments in
// experiment_ids and of each run the fields that selects names (ID,
// PROJECT_ID, REFERENCE_EXAMPLE_ID, FEEDBACK_STATS, ERROR; only id when
// none), and next_cursor: an opaque text while examples follow, else null.
// A body that does not parse, or has no experiment_ids, gets 422.
RunsPage experiment_runs_page(const std::vector<DatasetExample>& examples,
                              const std::string& request_body);

}  // namespace testsupport
