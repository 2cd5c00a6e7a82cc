/*
 * Asks the server page by page for the examples that two experiments ran and feeds each answer
 * straight into an ExampleScores, with no tree of the JSON in between. The cursor that a decoded
 * page yields goes into the next request's body, and an empty one ends the loop. The decoder's
 * methods nest as the JSON does and report members as they arrive. A page that fails midway
 * therefore leaves in `scores` what was added before the error, so scores are complete only after
 * a successful result.
 */
#include "langsmith/experiment_runs.hpp"

#include <optional>
#include <utility>

#include "json/escape.hpp"
#include "json/number.hpp"
#include "json/read_object.hpp"
#include "json/reader.hpp"

namespace langsmith {
namespace {

// The run fields the comparison reads, as the query names them.
constexpr std::string_view kSelects =
    R"(["ID","REFERENCE_EXAMPLE_ID","PROJECT_ID","FEEDBACK_STATS","ERROR"])";

// Where a value stands, for a mismatch's text: "ExperimentRun.error".
constexpr std::string_view kPage = "ExperimentRunsPage";
constexpr std::string_view kExample = "ExampleWithRuns";
constexpr std::string_view kRun = "ExperimentRun";
constexpr std::string_view kStat = "FeedbackStats";

// For example, ("ExperimentRun", "error", "string") gives "ExperimentRun.error of type string".
std::string target(std::string_view type, std::string_view member, std::string_view of) {
  std::string out(type);
  out += '.';
  out += member;
  out += " of type ";
  out += of;
  return out;
}

// The same, made only when a mismatch needs it.
auto in(std::string_view type, std::string_view member, std::string_view of) {
  // The closure copies the views, not their characters, so the arguments must outlive it; the
  // callers here pass literals and constants.
  return [=] { return target(type, member, of); };
}

// A text, or nothing for null (and for a mismatch, which is recorded).
std::optional<std::string_view> text(json::Reader& r, std::string_view type,
                                     std::string_view member) {
  if (!json::at_kind(r, json::Kind::String, in(type, member, "string"))) return std::nullopt;
  // Callers compare or copy this view before they touch the reader again.
  return r.read_string();
}

// A number as a double, or nothing for null and for one beyond the double
// range (recorded as a mismatch).
std::optional<double> number(json::Reader& r, std::string_view type, std::string_view member) {
  if (!json::at_kind(r, json::Kind::Number, in(type, member, "float64"))) return std::nullopt;
  const json::NumberParts parts = r.read_number_parts();
  // After a syntax error there is no number to convert, and no range mismatch should be added to
  // it.
  if (r.failed()) return std::nullopt;
  const std::optional<double> value = json::to_double(parts);
  // An earlier mismatch is kept, since the first one is what the page's failure reports.
  if (!value && !r.has_mismatch())
    r.number_mismatch(parts.literal, target(type, member, "float64"));
  return value;
}

// Decodes a single page. It keeps references to the experiments and the scores, so both must
// outlive it.
class PageDecoder {
 public:
  PageDecoder(std::string_view body, const ExperimentPair& experiments, ExampleScores& scores)
      : r_(body), experiments_(experiments), scores_(scores) {}

  // The handlers below return no errors: they go on after a mismatch, and the reader's status is
  // looked at once, after the whole text.
  util::Result<std::string> decode() {
    std::string cursor;
    json::read_object(r_, kPage, json::NullObject::no_members, [&](std::string_view key) {
      if (key == "items") {
        items();
      } else if (key == "next_cursor") {
        // A null cursor becomes the empty text, which the caller takes for the last page, just as
        // when the member is absent.
        cursor = text(r_, kPage, "next_cursor").value_or("");
      } else {
        r_.skip_value();
      }
    });
    r_.finish();
    if (auto status = r_.status(); !status) return util::fail(std::move(status.error()));
    return cursor;
  }

 private:
  void items() {
    json::read_array(r_, in(kPage, "items", "array"), [&] { example(); });
  }

  void example() {
    // Checked before begin_example(), so that a null or mismatched item does not open an example.
    if (!json::at_object(r_, in(kPage, "items", kExample), json::NullObject::no_members)) return;
    scores_.begin_example();
    json::read_object(r_, kExample, json::NullObject::no_members, [&](std::string_view key) {
      if (key == "id") {
        if (const auto id = text(r_, kExample, "id")) scores_.set_id(*id);
      } else if (key == "name") {
        if (const auto name = text(r_, kExample, "name")) scores_.set_name(*name);
      } else if (key == "runs") {
        runs();
      } else {
        r_.skip_value();
      }
    });
    scores_.end_example();
  }

  void runs() {
    json::read_array(r_, in(kExample, "runs", "array"), [&] { run(); });
  }

  void run() {
    if (!json::at_object(r_, in(kExample, "runs", kRun), json::NullObject::no_members)) return;
    scores_.begin_run();
    // Members may come in any order, feedback before project_id included, so these are gathered
    // first and the run is given its side only in end_run().
    bool in_run = false;
    bool in_baseline = false;
    bool errored = false;
    json::read_object(r_, kRun, json::NullObject::no_members, [&](std::string_view key) {
      if (key == "project_id") {
        const auto project = text(r_, kRun, "project_id");
        // Both become true when the two ids are equal, and both stay false when the project is
        // null or some other one.
        in_run = project && *project == experiments_.run;
        in_baseline = project && *project == experiments_.baseline;
      } else if (key == "error") {
        // Presence is what counts: an empty text marks the run as errored too, while null does
        // not.
        errored = text(r_, kRun, "error").has_value();
      } else if (key == "feedback_stats") {
        feedback();
      } else {
        r_.skip_value();
      }
    });
    scores_.end_run(in_run, in_baseline, errored);
  }

  void feedback() {
    json::read_object(r_, in(kRun, "feedback_stats", "object"), json::NullObject::no_members,
                      [&](std::string_view key) {
                        // Must come before stat(), because set_average() and add_label() name no
                        // key and apply to the feedback begun last.
                        scores_.begin_feedback(key);
                        stat();
                      });
  }

  void stat() {
    json::read_object(r_, in(kRun, "feedback_stats", "map[string]FeedbackStats"),
                      json::NullObject::no_members, [&](std::string_view key) {
                        if (key == "avg") {
                          // Tests for a value, not for non-zero: an average of 0 is recorded, a
                          // null one is not.
                          if (const auto avg = number(r_, kStat, "avg")) scores_.set_average(*avg);
                        } else if (key == "values") {
                          labels();
                        } else {
                          r_.skip_value();
                        }
                      });
  }

  void labels() {
    json::read_object(r_, in(kStat, "values", "object"), json::NullObject::no_members,
                      [&](std::string_view key) {
                        // The label's view lasts only until the next call on the reader.
                        label_.assign(key);
                        // A mismatch here names the member "values", not the label whose count was
                        // wrong.
                        if (const auto count = number(r_, kStat, "values")) {
                          scores_.add_label(label_, *count);
                        }
                      });
  }

  json::Reader r_;
  const ExperimentPair& experiments_;
  ExampleScores& scores_;
  std::string label_;
};

}  // namespace

// The ids and the cursor are written as escaped JSON strings. With ids a and b the first body
// begins {"experiment_ids":["a","b"],"selects":[ and ends "page_size":100}.
std::string experiment_runs_body(const ExperimentPair& experiments, std::string_view cursor) {
  std::string body = R"({"experiment_ids":[)";
  json::append_string_literal(body, experiments.run);
  body += ',';
  json::append_string_literal(body, experiments.baseline);
  body += R"(],"selects":)";
  body += kSelects;
  body += R"(,"page_size":)";
  json::append_int(body, kExamplesPageSize);
  // The first page is asked for by leaving the member out, not by sending an empty cursor.
  if (!cursor.empty()) {
    body += R"(,"cursor":)";
    json::append_string_literal(body, cursor);
  }
  body += '}';
  return body;
}

util::Result<std::string> decode_experiment_runs_page(std::string_view body,
                                                      const ExperimentPair& experiments,
                                                      ExampleScores& scores) {
  return PageDecoder(body, experiments, scores).decode();
}

util::Result<ExampleRunsRead> read_example_runs(const Endpoint& endpoint, std::string_view dataset,
                                                const ExperimentPair& experiments,
                                                ExampleScores& scores) {
  const std::string target = "/api/v2/datasets/" + escape_query_value(dataset) + "/experiment-runs";
  ExampleRunsRead read;
  std::string cursor;
  for (;;) {
    // Reached with 100 pages only when the last of them gave a cursor, so truncated means that
    // more was announced. If page 100 has no cursor, the loop has already returned complete. The
    // limit is thus 100 pages of 100, or 10,000 examples.
    if (read.pages == kExamplesPages) {
      read.outcome = ExampleRunsRead::Outcome::truncated;
      return read;
    }
    auto response =
        send_api_request(endpoint, "POST", target, experiment_runs_body(experiments, cursor));
    if (!response) return util::fail(std::move(response.error()));
    // Looked at before answer_body(), which handles the status as an ordinary answer's. On a later
    // page the server has already shown that it knows the query, so the same status is left to
    // answer_body().
    if (read.pages == 0 && (response->status == 404 || response->status == 405)) {
      read.outcome = ExampleRunsRead::Outcome::not_offered;
      return read;
    }
    auto body = answer_body(endpoint, "POST", target, std::move(*response));
    if (!body) return util::fail(std::move(body.error()));
    auto next = decode_experiment_runs_page(*body, experiments, scores);
    if (!next) return util::fail(std::move(next.error()));
    // Counted only once decoded, so `pages` is still 0 while the first answer is judged above.
    ++read.pages;
    if (next->empty()) return read;
    cursor = std::move(*next);
  }
}

}  // namespace langsmith
