/*
 * Builds dataset examples whose runs carry scores from several experiments, and renders them as
 * JSON pages in answer to a query body. The builders match scores to examples by index, so the
 * runs of two experiments with the same index meet on one example. Feedback is stored as ready
 * JSON text, which the page copies in unchanged. Paging keeps no state: the cursor encodes the
 * next offset, so successive calls must pass the same examples in the same order.
 */
#include "support/experiment_runs_pages.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "json/value.hpp"
#include "support/github_standin.hpp"

namespace testsupport {
namespace {

// A value that is not an object gives null too, so callers can look up members of any parsed body
// without testing its type first.
const json::Value* member(const json::Value& v, const char* key) {
  return v.is_object() ? json::find_member(std::get<json::Object>(v.v), key) : nullptr;
}

// Null or a value that is not an array gives an empty list, and elements that are not strings are
// skipped, so a wrong type counts as absent.
std::vector<std::string> texts(const json::Value* v) {
  std::vector<std::string> out;
  if (v == nullptr || !v->is_array()) return out;
  for (const json::Value& e : std::get<json::Array>(v->v)) {
    if (e.is_string()) out.push_back(std::get<std::string>(e.v));
  }
  return out;
}

// Seventeen significant digits let a double be read back exactly: 1 is written "1", 0.1 as
// "0.10000000000000001". Scores must be finite to give valid JSON.
std::string number_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// The cursor of the page that begins at `offset`: opaque to the client.
std::string cursor_for(std::size_t offset) { return "cur-" + std::to_string(offset * 7919); }

// Undoes cursor_for(): "cur-15838" gives 15838 / 7919 = 2. Text without the prefix starts again at
// the first example.
std::size_t offset_of(const std::string& cursor) {
  if (!cursor.starts_with("cur-")) return 0;
  return std::strtoull(cursor.c_str() + 4, nullptr, 10) / 7919;
}

}  // namespace

std::vector<DatasetExample> scored_examples(const std::string& experiment, const std::string& key,
                                            const std::vector<double>& scores) {
  std::vector<DatasetExample> examples;
  add_scores(examples, experiment, key, scores);
  return examples;
}

void add_scores(std::vector<DatasetExample>& examples, const std::string& experiment,
                const std::string& key, const std::vector<double>& scores) {
  for (std::size_t i = 0; i < scores.size(); ++i) {
    // Grows the list only where a score has no example yet. With two examples and three scores,
    // "e-2" is created and holds a run of this experiment alone.
    if (examples.size() <= i) {
      examples.push_back({"e-" + std::to_string(i), "example " + std::to_string(i), {}});
    }
    examples[i].runs.push_back(
        {experiment, json_quote(key) + R"(:{"n":1,"avg":)" + number_text(scores[i]) + "}", ""});
  }
}

std::vector<DatasetExample> binary_flips(const std::string& run, const std::string& baseline,
                                         const std::string& key, int total, int worse, int better) {
  std::vector<double> run_scores, baseline_scores;
  // With total 5, worse 2 and better 1, the run scores 0 0 1 1 1 and the baseline 1 1 0 1 1. The
  // two groups lie side by side, so worse + better must not exceed total.
  for (int i = 0; i < total; ++i) {
    run_scores.push_back(i < worse ? 0 : 1);
    baseline_scores.push_back(i >= worse && i < worse + better ? 0 : 1);
  }
  std::vector<DatasetExample> examples = scored_examples(baseline, key, baseline_scores);
  add_scores(examples, run, key, run_scores);
  return examples;
}

RunsPage experiment_runs_page(const std::vector<DatasetExample>& examples,
                              const std::string& request_body) {
  const auto body = json::parse(request_body);
  if (!body) return {422, R"({"detail":"the body is not JSON"})"};
  const std::vector<std::string> experiments = texts(member(*body, "experiment_ids"));
  if (experiments.empty()) return {422, R"({"detail":"experiment_ids is required"})"};
  const std::vector<std::string> selects = texts(member(*body, "selects"));
  const std::set<std::string> wanted(selects.begin(), selects.end());
  std::size_t page_size = 100;
  if (const json::Value* size = member(*body, "page_size"); size != nullptr && size->is_number()) {
    // The lower bound makes a size of 0 advance by one example, so that following the cursors
    // comes to an end.
    page_size =
        std::clamp<std::size_t>(static_cast<std::size_t>(std::get<double>(size->v)), 1, 100);
  }
  std::size_t offset = 0;
  if (const json::Value* cursor = member(*body, "cursor");
      cursor != nullptr && cursor->is_string()) {
    offset = offset_of(std::get<std::string>(cursor->v));
  }

  std::string out = R"({"items":[)";
  // An offset past the last example leaves the loop nothing to do and gives an empty page with a
  // null cursor.
  const std::size_t end = std::min(examples.size(), offset + page_size);
  for (std::size_t i = offset; i < end; ++i) {
    const DatasetExample& e = examples[i];
    if (i > offset) out += ',';
    out += R"({"id":)" + json_quote(e.id);
    if (!e.name.empty()) out += R"(,"name":)" + json_quote(e.name);
    out += R"(,"dataset_id":"d-1","inputs":{},"outputs":{},"runs":[)";
    // Runs of other experiments are skipped, so the index cannot tell whether a comma is due.
    bool first = true;
    for (std::size_t r = 0; r < e.runs.size(); ++r) {
      const ExampleRun& run = e.runs[r];
      if (std::find(experiments.begin(), experiments.end(), run.experiment) == experiments.end()) {
        continue;
      }
      if (!first) out += ',';
      first = false;
      // The number is the run's place among all the example's runs, so its id stays the same
      // whichever experiments are asked for.
      out += R"({"id":)" + json_quote(e.id + "-run-" + std::to_string(r));
      if (wanted.contains("PROJECT_ID")) out += R"(,"project_id":)" + json_quote(run.experiment);
      if (wanted.contains("REFERENCE_EXAMPLE_ID")) {
        out += R"(,"reference_example_id":)" + json_quote(e.id);
      }
      if (wanted.contains("FEEDBACK_STATS")) out += R"(,"feedback_stats":{)" + run.feedback + "}";
      if (wanted.contains("ERROR")) {
        out += R"(,"error":)" + (run.error.empty() ? std::string("null") : json_quote(run.error));
      }
      out += '}';
    }
    out += "]}";
  }
  out += R"(],"next_cursor":)";
  out += end < examples.size() ? json_quote(cursor_for(end)) : std::string("null");
  out += '}';
  return {200, out};
}

}  // namespace testsupport
