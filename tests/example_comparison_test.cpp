// The per-example comparison's LangSmith side: the experiment-runs pages
// decoded and summed up per example and measure, and the paging query sent
// to a loopback stand-in that answers as the service does.
#include "langsmith/example_comparison.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "langsmith/example_scores.hpp"
#include "langsmith/experiment_runs.hpp"
#include "support/langsmith_standin.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"

namespace {

using langsmith::ExampleComparison;
using ::testing::HasSubstr;
using testsupport::DatasetExample;
using testsupport::LangSmithStandIn;
using State = ExampleComparison::State;

// Feeds hand-written JSON pages to the decoder, and a loopback server's replies to the whole
// query, and checks the comparison that comes out. The string builders nest: a scored run goes
// into an item, items go into a page, and decoded() gathers pages into one ExampleScores that
// compare() consumes. The fixture tests at the end take the longer path, from an endpoint over
// HTTP and paging to the state, the log and the recorded requests. The pair's order matters: s-run
// is this run's side and s-base the baseline's, and a project id outside the pair falls on
// neither.
const langsmith::ExperimentPair kPair{"s-run", "s-base"};

// A run of one experiment in a page: its project and the rest of its
// members (feedback_stats, error), as the service writes them.
std::string run(const std::string& project, const std::string& rest) {
  // The rest is pasted in as raw JSON members without a leading comma. The comma is added only
  // when there is a rest, so that an empty one still leaves a valid object.
  return R"({"id":"r","project_id":")" + project + R"(","reference_example_id":"x")" +
         (rest.empty() ? "" : "," + rest) + "}";
}
// The average is JSON text, not a C++ number: "1" lands unquoted in the page and is decoded as a
// number.
std::string scored(const std::string& project, const std::string& key, const std::string& avg) {
  return run(project, R"("feedback_stats":{")" + key + R"(":{"n":1,"avg":)" + avg + "}}");
}
std::string item(const std::string& id, const std::vector<std::string>& runs) {
  // The name is derived from the id, so a test can tell the two apart. An empty list of runs gives
  // "runs":[], an example that neither experiment ran.
  std::string out = R"({"id":")" + id + R"(","name":"name of )" + id + R"(","runs":[)";
  for (std::size_t i = 0; i < runs.size(); ++i) out += (i ? "," : "") + runs[i];
  return out + "]}";
}
// The cursor is raw JSON too, so a string has to bring its own quotes, as R"("next")" does; the
// default null marks the last page.
std::string page(const std::vector<std::string>& items, const std::string& cursor = "null") {
  std::string out = R"({"items":[)";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + R"(],"next_cursor":)" + cursor + "}";
}

// All pages go into the same ExampleScores, which is what lets an example repeated on a later page
// be recognized. The cursors are checked for success but not followed; the pages are simply taken
// in the order given.
ExampleComparison decoded(const std::vector<std::string>& pages) {
  langsmith::ExampleScores scores;
  for (const std::string& p : pages) {
    const auto cursor = langsmith::decode_experiment_runs_page(p, kPair, scores);
    // The streamed message is evaluated only when the expectation fails, so error() is not read
    // from a result that holds a cursor.
    EXPECT_TRUE(cursor) << cursor.error().message();
  }
  // compare() takes the scores by move, so they must not be used after this.
  return langsmith::compare(std::move(scores));
}

// "key 0.5/1 0/1": each measure with its pairs (run/baseline).
std::vector<std::string> measures(const ExampleComparison& c) {
  std::vector<std::string> out;
  for (const auto& m : c.measures) {
    std::string line = m.measure.key;
    // A measure without a label is an average; with one it is that label's share, written as
    // tone[rude].
    if (m.measure.label) line += "[" + *m.measure.label + "]";
    // pairs and examples of a measure run in parallel: examples[i] is an index into the
    // comparison's own list, from which the id is taken.
    for (std::size_t i = 0; i < m.pairs.size(); ++i) {
      char pair[64];
      // %g drops trailing zeros, so the expectations read 1 and 0.5. The buffer would cut a pair
      // after 63 characters, which the one-letter ids stay well below.
      std::snprintf(pair, sizeof pair, " %s:%g/%g", c.examples[m.examples[i]].id.c_str(),
                    m.pairs[i].run, m.pairs[i].baseline);
      line += pair;
    }
    out.push_back(line);
  }
  return out;
}

TEST(ExampleScores, EachExampleIsPairedOverItsRuns) {
  // The counts default to 0, so a row names them only when it expects some, in the order new,
  // dropped, errored, baseline errored.
  struct Case {
    const char* what;
    std::vector<std::string> pages;
    std::vector<std::string> want;
    std::size_t new_examples = 0, dropped = 0, errored = 0, baseline_errored = 0;
  };
  // In the errored row, b's only run of s-run failed: it gives no pair, yet is not counted as
  // dropped either. In the row on one-sided examples, d has no runs and counts as neither new nor
  // dropped. For the labels, a's run has 1 rude of 4, hence 0.25 and 0.75, while b's two
  // repetitions have rude shares of 1 and 0, hence 0.5; its baseline's 5 of 5 is a share of 1, not
  // a 5.
  const std::vector<Case> cases = {
      {"repetitions are averaged",
       {page({item("a", {scored("s-run", "c", "1"), scored("s-run", "c", "0"),
                         scored("s-base", "c", "1")})})},
       {"c a:0.5/1"}},
      {"an errored run is counted apart and left out, whatever its feedback",
       {page({item("a", {scored("s-run", "c", "1"),
                         run("s-run", R"("error":"timeout","feedback_stats":{"c":{"avg":0}})"),
                         scored("s-base", "c", "0")}),
              item("b", {run("s-run", R"("error":"boom")"), scored("s-base", "c", "1")})})},
       {"c a:1/0"},
       0,
       0,
       2,
       0},
      {"an example in one experiment only is new or dropped, not a change",
       {page({item("a", {scored("s-run", "c", "1")}), item("b", {scored("s-base", "c", "1")}),
              item("c", {scored("s-run", "c", "1"), scored("s-base", "c", "0")}), item("d", {})})},
       {"c c:1/0"},
       1,
       1},
      {"runs of other experiments, and a key of one experiment only, count for nothing",
       {page({item("a", {scored("s-other", "c", "0"), scored("s-run", "c", "1"),
                         scored("s-base", "c", "1"), scored("s-run", "only_here", "1")})})},
       {"c a:1/1"}},
      {"categorical feedback: each label's share, a label not named counting 0",
       {page({item("a", {run("s-run", R"("feedback_stats":{"tone":{"n":4,"avg":null,)"
                                      R"("values":{"rude":1,"polite":3}}})"),
                         run("s-base", R"("feedback_stats":{"tone":{"n":1,"avg":null,)"
                                       R"("values":{"polite":1}}})")}),
              item("b", {run("s-run", R"("feedback_stats":{"tone":{"values":{"rude":2}}})"),
                         run("s-run", R"("feedback_stats":{"tone":{"values":{"polite":2}}})"),
                         run("s-base", R"("feedback_stats":{"tone":{"values":{"rude":5}}})")})})},
       {"tone[polite] a:0.75/1 b:0.5/0", "tone[rude] a:0.25/0 b:0.5/1"}},
      {"keys in byte order, an average before its labels; null and empty entries score nothing",
       {page(
           {item("a", {run("s-run", R"("feedback_stats":{"z":{"avg":1},"B":{"avg":0.5},)"
                                    R"("m":{"avg":1,"values":{"x":1}},"n":{"avg":null},"o":null})"),
                       run("s-base", R"("feedback_stats":{"B":{"avg":0.25},"z":{"avg":0},)"
                                     R"("m":{"avg":0,"values":{"x":1}},"n":{"avg":null}})")})})},
       {"B a:0.5/0.25", "m a:1/0", "m[x] a:1/1", "z a:1/0"}},
      {"an example listed again, on a later page, counts once",
       {page({item("a", {scored("s-run", "c", "1"), scored("s-base", "c", "0")})}, R"("next")"),
        page({item("a", {scored("s-run", "c", "0"), scored("s-base", "c", "1")}),
              item("b", {scored("s-run", "c", "0"), scored("s-base", "c", "0")})})},
       {"c a:1/0 b:0/0"}},
      {"members in any order, unknown ones skipped, null for a list",
       {R"({"next_cursor":null,"extra":[1,{"a":2}],"items":[null,)"
        R"({"runs":[{"feedback_stats":{"c":{"avg":0.5,"n":2,"stdev":0.1}},"error":null,)"
        R"("project_id":"s-run","start_time":"2026-01-01T00:00:00Z"},)"
        R"({"project_id":"s-base","feedback_stats":{"c":{"avg":0.25}}}],"id":"a","name":null},)"
        R"({"id":"b","runs":null}]})"},
       {"c a:0.5/0.25"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ExampleComparison got = decoded(c.pages);
    // Comparing whole vectors pins the order of the measures and of the examples within them as
    // well as the figures.
    EXPECT_EQ(measures(got), c.want);
    EXPECT_EQ(got.new_examples, c.new_examples);
    EXPECT_EQ(got.dropped_examples, c.dropped);
    EXPECT_EQ(got.errored_runs, c.errored);
    EXPECT_EQ(got.baseline_errored_runs, c.baseline_errored);
  }
}

// The second page's example has neither a name nor runs. It still takes its place in the list with
// an empty name, but forms no pair, which is why the summary counts 1 and not 2.
TEST(ExampleScores, NamesAndIdsOfTheExamplesAreKept) {
  const ExampleComparison got =
      decoded({page({item("a", {scored("s-run", "c", "1"), scored("s-base", "c", "0")})}),
               R"({"items":[{"id":"b","runs":[]}]})"});
  // An assertion rather than an expectation, because the lines below index into the list.
  ASSERT_EQ(got.examples.size(), 2u);
  EXPECT_EQ(got.examples[0].id, "a");
  EXPECT_EQ(got.examples[0].name, "name of a");
  EXPECT_EQ(got.examples[1].name, "");
  ASSERT_EQ(got.measures.size(), 1u);
  EXPECT_EQ(got.measures[0].summary.n, 1u);
  EXPECT_EQ(got.measures[0].summary.better, 1u);
}

TEST(ExperimentRunsPage, CursorsAndRefusals) {
  // ok tells which side of the result want is compared with, since an empty cursor and an error
  // are both just strings here.
  struct Case {
    std::string body;
    std::string want;  // the cursor, or the error
    bool ok = true;
  };
  // An absent, null or empty next_cursor, and even a bare null as the body, all decode to the
  // empty cursor, which means no further page. A wrong type is refused with the path of the member
  // it was found in. 1e999 is valid JSON but overflows a double, so it is refused instead of
  // becoming infinity. The last two rows show that the text must be complete and that nothing but
  // the one value may stand in it.
  const std::vector<Case> cases = {
      {R"({"items":[],"next_cursor":"abc=="})", "abc=="},
      {R"({"items":[],"next_cursor":""})", ""},
      {R"({"items":[],"next_cursor":null})", ""},
      {R"({"items":[]})", ""},
      {"null", ""},
      {R"([])", "json: cannot decode array into ExperimentRunsPage", false},
      {R"({"items":"x"})", "json: cannot decode string into ExperimentRunsPage.items of type array",
       false},
      {R"({"items":[],"next_cursor":7})",
       "json: cannot decode number 7 into ExperimentRunsPage.next_cursor of type string", false},
      {R"({"items":[{"runs":{}}]})",
       "json: cannot decode object into ExampleWithRuns.runs of type array", false},
      {R"({"items":[{"runs":[{"feedback_stats":[]}]}]})",
       "json: cannot decode array into ExperimentRun.feedback_stats of type object", false},
      {R"({"items":[{"runs":[{"feedback_stats":{"c":{"avg":"0.5"}}}]}]})",
       "json: cannot decode string into FeedbackStats.avg of type float64", false},
      {R"({"items":[{"runs":[{"feedback_stats":{"c":{"avg":1e999}}}]}]})",
       "json: cannot decode number 1e999 into FeedbackStats.avg of type float64", false},
      {R"({"items":[{"runs":[{"error":{"message":"x"}}]}]})",
       "json: cannot decode object into ExperimentRun.error of type string", false},
      {R"({"items":[{"runs":[{"project_id":1}]}]})",
       "json: cannot decode number 1 into ExperimentRun.project_id of type string", false},
      {R"({"items":[{"id":"a"}]})", "", true},
      {R"({"items":[{"id":"a"}])", "unexpected end of JSON input", false},
      {R"({"items":[]} x)", "invalid character 'x' after top-level value", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Fresh scores for each body, so that nothing decoded from one case can carry over into the
    // next.
    langsmith::ExampleScores scores;
    const auto got = langsmith::decode_experiment_runs_page(c.body, kPair, scores);
    // The message reads whichever side the result holds. A mismatch here ends the whole test, the
    // remaining cases included.
    ASSERT_EQ(got.has_value(), c.ok) << (got ? *got : got.error().message());
    EXPECT_EQ(got ? *got : got.error().message(), c.want);
  }
}

// The body is pinned byte for byte. A quote in an id is escaped, an empty cursor is left out
// rather than sent as "", and a cursor comes last; the paging test below relies on that place when
// it cuts the cursor off.
TEST(ExperimentRunsPage, TheQueryBody) {
  EXPECT_EQ(langsmith::experiment_runs_body({"s-1", "s-\"2"}, ""),
            R"({"experiment_ids":["s-1","s-\"2"],)"
            R"("selects":["ID","REFERENCE_EXAMPLE_ID","PROJECT_ID","FEEDBACK_STATS","ERROR"],)"
            R"("page_size":100})");
  EXPECT_EQ(langsmith::experiment_runs_body({"a", "b"}, "c/1"),
            R"({"experiment_ids":["a","b"],)"
            R"("selects":["ID","REFERENCE_EXAMPLE_ID","PROJECT_ID","FEEDBACK_STATS","ERROR"],)"
            R"("page_size":100,"cursor":"c/1"})");
}

class CompareExamples : public ::testing::Test {
 protected:
  langsmith::Endpoint endpoint() const {
    return {.address = langsmith.url(), .api_key = "key-1", .retries = 0};
  }
  // Only the id and the dataset are filled in; an empty dataset is how a test asks for the
  // no_dataset state.
  static langsmith::Evaluation session(const std::string& id, const std::string& dataset) {
    langsmith::Evaluation e;
    e.ID = id;
    e.ReferenceDatasetID = dataset;
    return e;
  }
  // The session in b.found is what sets this apart from a baseline that was asked for but not
  // found, as the last test builds one.
  langsmith::Baseline found() const {
    langsmith::Baseline b;
    b.request = {langsmith::BaselineRequest::Kind::exact, "main"};
    b.found = session("s-base", "d-1");
    return b;
  }
  ExampleComparison compare(langsmith::ExamplesMode mode = langsmith::ExamplesMode::on) {
    return langsmith::compare_examples(endpoint(), mode, session("s-run", "d-1"), found());
  }

  testsupport::ScopedEnv env_{testsupport::kNetworkVariables};
  LangSmithStandIn langsmith;
};

TEST_F(CompareExamples, PagesThroughTheDatasetWithTheCursor) {
  // 250 examples: three pages; the baseline scored them all 1, this run
  // dropped the first 20 to 0.
  std::vector<double> run(250, 1), base(250, 1);
  for (int i = 0; i < 20; ++i) run[static_cast<std::size_t>(i)] = 0;
  // The baseline's scores create the examples and add_scores then puts this run's scores on the
  // same ones, so all 250 are paired.
  auto examples = testsupport::scored_examples("s-base", "correctness", base);
  testsupport::add_scores(examples, "s-run", "correctness", run);
  langsmith.set_examples("d-1", examples);

  // The capture has to exist before the call whose log line is checked.
  testsupport::LogCapture log;
  // A self-hosted endpoint as LangSmith documents it, with the API's path;
  // an organization's key with its workspace.
  const ExampleComparison c =
      langsmith::compare_examples({.address = langsmith.url() + "/api/v1/",
                                   .api_key = "key-1",
                                   .workspace_id = "ws-1",
                                   .retries = 0},
                                  langsmith::ExamplesMode::on, session("s-run", "d-1"), found());
  // Any other state would leave no measures to index below, so the test stops here.
  ASSERT_EQ(c.state, State::done);
  EXPECT_EQ(c.examples.size(), 250u);
  EXPECT_FALSE(c.truncated);
  ASSERT_EQ(c.measures.size(), 1u);
  const auto& s = c.measures[0].summary;
  EXPECT_EQ(s.n, 250u);
  // 20 of 250 fell from 1 to 0 and none rose, a mean change of -0.08, which is enough for a
  // verdict of worse.
  EXPECT_EQ(s.worse, 20u);
  EXPECT_EQ(s.verdict, stats::Verdict::worse);
  EXPECT_THAT(log.text(),
              HasSubstr(R"("msg":"per-example comparison","examples":"250","pages":"3"})"));

  const auto requests = langsmith.requests();
  ASSERT_EQ(requests.size(), 3u);
  std::vector<std::string> cursors;
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    // The address given ends in /api/v1/, yet the request goes to /api/v2: the path's version is
    // replaced, not appended to.
    EXPECT_EQ(r.target, "/api/v2/datasets/d-1/experiment-runs");
    EXPECT_EQ(r.api_key, "key-1");
    EXPECT_EQ(r.tenant, "ws-1");
    // The same body each time, the cursor of the page before added.
    const std::size_t at = r.body.find(R"(,"cursor":)");
    // The cut runs to the end of the body, so each cursor kept here includes the object's closing
    // brace.
    cursors.push_back(at == std::string::npos ? "" : r.body.substr(at));
    // With the cursor cut off and the brace put back, each body must equal the one sent without a
    // cursor.
    EXPECT_EQ(at == std::string::npos ? r.body : r.body.substr(0, at) + "}",
              langsmith::experiment_runs_body(kPair, ""));
  }
  EXPECT_EQ(cursors, (std::vector<std::string>{"", R"(,"cursor":"cur-791900"})",
                                               R"(,"cursor":"cur-1583800"})"}));
}

// 10,050 examples would need 101 pages of 100. The query stops at 100 pages, so 10,000 examples
// are compared, the state is still done, and truncated is the only sign that 50 were left out.
TEST_F(CompareExamples, StopsAfterAHundredPages) {
  langsmith.set_examples("d-1",
                         testsupport::binary_flips("s-run", "s-base", "correctness", 10'050, 0, 0));
  const ExampleComparison c = compare();
  ASSERT_EQ(c.state, State::done);
  EXPECT_TRUE(c.truncated);
  EXPECT_EQ(c.examples.size(), 10'000u);
  EXPECT_EQ(langsmith.requests().size(), 100u);
}

TEST_F(CompareExamples, AServerWithoutTheQueryOrAFailureLeavesNoComparison) {
  struct Case {
    int status;
    std::string body;
    State state;
    std::string log;
  };
  // 404 and 405 mean the server lacks the query, which is logged as information; a 500 or a body
  // that cannot be decoded is a failure. In these raw strings \n is a backslash and an n, as the
  // JSON log writes a line break.
  const std::vector<Case> cases = {
      {404, R"({"detail":"Not Found"})", State::not_offered,
       R"("level":"INFO","msg":"no per-example comparison: not offered by this LangSmith server"})"},
      {405, "", State::not_offered,
       R"("msg":"no per-example comparison: not offered by this LangSmith server"})"},
      {500, "oops", State::failed,
       R"("level":"WARN","msg":"per-example comparison failed","error":"request to langchain )"
       R"(failed with status code 500. Error: oops\nPOST http://127.0.0.1:)"},
      {200, R"({"items":{}})", State::failed,
       R"("msg":"per-example comparison failed","error":"json: cannot decode object into )"
       R"(ExperimentRunsPage.items of type array"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    LangSmithStandIn server;
    server.set_reply("/experiment-runs", {c.status, c.body});
    testsupport::LogCapture log;
    const ExampleComparison got =
        langsmith::compare_examples({.address = server.url(), .retries = 0},
                                    langsmith::ExamplesMode::on, session("s-run", "d-1"), found());
    EXPECT_EQ(got.state, c.state);
    EXPECT_TRUE(got.measures.empty());
    // A substring is enough, and needed: the error of the 500 goes on with the port, which differs
    // between runs.
    EXPECT_THAT(log.text(), HasSubstr(c.log));
  }
}

TEST_F(CompareExamples, NothingIsAskedWithoutABaselineADatasetOrWhenOff) {
  // A baseline with a request but no session found for it, so there is nothing to compare with.
  langsmith::Baseline none;
  none.request = {langsmith::BaselineRequest::Kind::prefix, "main-"};
  EXPECT_EQ(langsmith::compare_examples(endpoint(), langsmith::ExamplesMode::on,
                                        session("s-run", "d-1"), none)
                .state,
            State::none);
  EXPECT_EQ(compare(langsmith::ExamplesMode::off).state, State::off);
  EXPECT_EQ(langsmith::compare_examples(endpoint(), langsmith::ExamplesMode::on,
                                        session("s-run", ""), found())
                .state,
            State::no_dataset);
  EXPECT_TRUE(langsmith.requests().empty());
  EXPECT_EQ(langsmith::unavailable_reason(State::not_offered),
            "not offered by this LangSmith server");
}

}  // namespace
