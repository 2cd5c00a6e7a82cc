#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "langsmith/example_scores.hpp"
#include "langsmith/sessions.hpp"
#include "util/error.hpp"

namespace langsmith {

// The dataset examples with the runs of two experiments on each, as
// LangSmith's experiment-runs query gives them: POST
// <endpoint>/api/v2/datasets/<dataset>/experiment-runs, a page of at most
// kExamplesPageSize examples at a time, the next one asked for with the
// answer's cursor.
inline constexpr int kExamplesPageSize = 100;
inline constexpr int kExamplesPages = 100;

// The two experiments compared, by their session ids.
struct ExperimentPair {
  std::string run;
  std::string baseline;
};

// The request's body: the two experiments, the run fields needed, the
// page size and, after the first page, the cursor.
std::string experiment_runs_body(const ExperimentPair& experiments, std::string_view cursor);

// Decodes one page, {"items": [...], "next_cursor": "..."}, into `scores`:
// each item an example (`id`, `name`) with its `runs`, each run with its
// `project_id` (which experiment), `feedback_stats` (per key `avg`, null
// for categorical feedback, and `values`, the labels' counts) and `error`
// (null unless the run failed). Gives the cursor of the next page (empty
// on the last); fails with the JSON reader's syntax error or its first
// mismatch ("json: cannot decode string into ExperimentRun.feedback_stats
// of type object"). Members not named here are skipped.
util::Result<std::string> decode_experiment_runs_page(std::string_view body,
                                                      const ExperimentPair& experiments,
                                                      ExampleScores& scores);

struct ExampleRunsRead {
  enum class Outcome {
    complete,     // every page was read
    truncated,    // kExamplesPages pages were read and more followed
    not_offered,  // the server has no such query (404 or 405)
  };
  Outcome outcome = Outcome::complete;
  int pages = 0;
};

// Reads every page of the examples of `dataset` (at most kExamplesPages)
// into `scores`, each request as the sessions lookup sends it (headers,
// retries, bounds). A 404 or 405 answer to the first page means the server
// does not offer the query. Fails with the request's error, the status's
// ("request to langchain failed with status code N. Error: ..."), or the
// page's decoding error.
util::Result<ExampleRunsRead> read_example_runs(const Endpoint& endpoint, std::string_view dataset,
                                                const ExperimentPair& experiments,
                                                ExampleScores& scores);

}  // namespace langsmith
