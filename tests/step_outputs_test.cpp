// The step outputs (GITHUB_OUTPUT): their form, each value safe in it, and
// what whole runs of the real binary tell the steps after them.
#include "publish/step_outputs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/github_standin.hpp"
#include "support/report_job.hpp"

namespace {

using publish::StepOutputs;
using publish::Verdict;
using testsupport::LangSmithStandIn;
using testsupport::ReportJob;

TEST(StepOutputs, EachValueTakesTheFormThatKeepsItWhole) {
  struct Case {
    const char* name;
    StepOutputs outputs;
    std::string want;
  };
  // In the delimited form the value gets a newline of its own before the closing delimiter, so
  // "a\n" shows as "a" and an empty line. The delimiter is chosen for each value: a number is
  // added and raised until the value does not hold the result, so a value with both quorvane_eof
  // and quorvane_eof_1 gets quorvane_eof_2.
  const Case cases[] = {
      {"one line each",
       {Verdict::failed, 2, "https://smith/o/t/datasets/d/compare?selectedSessions=s",
        "https://smith/o/t/datasets/d/compare?selectedSessions=s%2Cb",
        "https://github.com/o/r/pull/4#issuecomment-9", "eval-results/summary.html"},
       "verdict=failed\n"
       "failed-gates=2\n"
       "experiment-url=https://smith/o/t/datasets/d/compare?selectedSessions=s\n"
       "comparison-url=https://smith/o/t/datasets/d/compare?selectedSessions=s%2Cb\n"
       "comment-url=https://github.com/o/r/pull/4#issuecomment-9\n"
       "summary-path=eval-results/summary.html\n"},
      {"nothing to tell but the verdict",
       {Verdict::command_failed, 0, "", "", "", ""},
       "verdict=command-failed\nfailed-gates=0\nexperiment-url=\ncomparison-url=\ncomment-url=\n"
       "summary-path=\n"},
      // A line break would end the entry and could add one of its own; a
      // carriage return counts, since GitHub reads it as one.
      {"line breaks",
       {Verdict::no_gates, 0, "https://x/\nsummary-path=/etc/passwd", "a\rb", "", "a\n"},
       "verdict=no-gates\nfailed-gates=0\n"
       "experiment-url<<quorvane_eof\nhttps://x/\nsummary-path=/etc/passwd\nquorvane_eof\n"
       "comparison-url<<quorvane_eof\na\rb\nquorvane_eof\n"
       "comment-url=\n"
       "summary-path<<quorvane_eof\na\n\nquorvane_eof\n"},
      // The delimiter is one that the value does not hold.
      {"a value that holds the delimiter",
       {Verdict::passed, 0, "x\nquorvane_eof\nverdict=failed", "quorvane_eof_1\nquorvane_eof", "",
        ""},
       "verdict=passed\nfailed-gates=0\n"
       "experiment-url<<quorvane_eof_1\nx\nquorvane_eof\nverdict=failed\nquorvane_eof_1\n"
       "comparison-url<<quorvane_eof_2\nquorvane_eof_1\nquorvane_eof\nquorvane_eof_2\n"
       "comment-url=\nsummary-path=\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(publish::step_outputs_text(c.outputs), c.want);
  }
}

TEST(StepOutputs, VerdictsReadBackAsTheyAreWritten) {
  for (const Verdict v :
       {Verdict::passed, Verdict::failed, Verdict::command_failed, Verdict::no_gates}) {
    EXPECT_EQ(publish::verdict_from_text(publish::verdict_text(v)), v);
  }
  EXPECT_EQ(publish::verdict_text(Verdict::command_failed), "command-failed");
  // Matching is case-sensitive, and a text that is no verdict gives an empty optional rather than
  // a default.
  EXPECT_EQ(publish::verdict_from_text("Passed"), std::nullopt);
}

// A fragment, not a whole JSON object: the leading comma lets it follow other members of a
// session. The gates and addresses expected below rest on these values.
constexpr char kFigures[] = R"(,"tenant_id":"t-1","run_count":10,"total_cost":0.25,)"
                            R"("feedback_stats":{"correctness":{"n":10,"avg":0.71}})";

// A pull-request run of "pr-7" with its outputs going to a file that holds
// an earlier step command's output already (GitHub's file is the step's).
class RunOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    job.langsmith.add(LangSmithStandIn::Session{"s-41", "main-41", "d-1", 50, kFigures});
    job.langsmith.add(LangSmithStandIn::Session{"s-2", "pr-7", "d-1", 90, kFigures});
    // The run must append to this line; a run that truncated the file would lose it and fail the
    // comparisons that start with "earlier=1".
    testsupport::write_file(outputs_file(), "earlier=1\n");
  }
  testsupport::Invocation invocation() const {
    auto inv = job.invocation("pr-7");
    inv.env["GITHUB_OUTPUT"] = outputs_file();
    // Without retries a single error reply is final. A second attempt could post the comment after
    // all and hide the failure that one test sets up.
    inv.env["QUORVANE_RETRIES"] = "0";
    return inv;
  }
  std::string outputs_file() const { return job.dir.file("outputs"); }
  std::string outputs() const { return testsupport::read_file(outputs_file()); }
  std::string experiment_url() const {
    // The parts come from the sessions added in SetUp: t-1 from the figures, d-1 and s-2 from the
    // entry named "pr-7".
    return job.langsmith.url() + "/o/t-1/datasets/d-1/compare?selectedSessions=s-2";
  }
  std::string summary_path() const { return job.dir.file("results") + "/summary.html"; }
  // The address of the pull request's newest comment ("no comment" when
  // the run posted none, so that the expectation fails rather than the test
  // process).
  std::string comment_url() {
    const auto comments = job.github.comments(42);
    if (comments.empty()) return "no comment";
    return testsupport::GitHubStandIn::comment_url("o", "r", 42, comments.back().id);
  }

  ReportJob job;
};

TEST_F(RunOutputs, AFailedGateIsTheVerdictWithEveryAddress) {
  auto inv = invocation();
  inv.env["QUORVANE_BASELINE_EXPERIMENT"] = "main-41";
  // Two of the three fail against the figures: the cost of 0.25 is above 0.1 and the correctness
  // of 0.71 below 0.8, while 10 runs just meet the second gate. Hence failed-gates=2.
  inv.env["QUORVANE_GATES"] = "total_cost <= 0.1; run_count >= 10; feedback.correctness >= 0.8";
  const auto outcome = testsupport::run(inv);
  EXPECT_EQ(outcome.status, 1);
  // The comparison address is the experiment's with the baseline's id added after an encoded comma
  // (%2C).
  EXPECT_EQ(outputs(),
            "earlier=1\nverdict=failed\nfailed-gates=2\nexperiment-url=" + experiment_url() +
                "\ncomparison-url=" + experiment_url() + "%2Cs-41\ncomment-url=" + comment_url() +
                "\nsummary-path=" + summary_path() + "\n");
}

TEST_F(RunOutputs, EachWayARunEndsHasItsVerdict) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    int status;
    std::string verdict;
    bool published;
  };
  const Case cases[] = {
      {"gates that hold", {{"QUORVANE_GATES", "run_count >= 10"}}, 0, "passed", true},
      {"no gates", {}, 0, "no-gates", true},
      {"a failed command",
       {{"FAKE_STATUS", "3"}, {"QUORVANE_GATES", "run_count >= 10"}},
       1,
       "command-failed",
       false},
      {"a failed command reported",
       {{"FAKE_STATUS", "3"}, {"QUORVANE_ON_FAILURE", "report"}},
       1,
       "command-failed",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own job, so comments and outputs of one cannot satisfy the next. The
    // outputs file has no earlier line here, and the expected text starts at the verdict.
    ReportJob fresh;
    fresh.langsmith.add(LangSmithStandIn::Session{"s-2", "pr-7", "d-1", 90, kFigures});
    auto inv = fresh.invocation("pr-7");
    inv.env["GITHUB_OUTPUT"] = fresh.dir.file("outputs");
    for (const auto& [name, value] : c.env) inv.env[name] = value;
    const auto outcome = testsupport::run(inv);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    // The count stays 0 after a failed command even when a gate is set.
    std::string want = "verdict=" + c.verdict + "\nfailed-gates=0\n";
    if (c.published) {
      const std::string url =
          fresh.langsmith.url() + "/o/t-1/datasets/d-1/compare?selectedSessions=s-2";
      const auto posted = fresh.github.comments(42);
      // Guards the call to back() below. A failure here leaves the whole test, so the remaining
      // cases do not run.
      ASSERT_FALSE(posted.empty()) << outcome.err;
      want += "experiment-url=" + url + "\ncomparison-url=\ncomment-url=" +
              testsupport::GitHubStandIn::comment_url("o", "r", 42, posted.back().id) +
              "\nsummary-path=" + fresh.dir.file("results") + "/summary.html\n";
    } else {
      // Nothing was published, but the names are still written with empty values, so the set of
      // outputs is the same however the run ends.
      want += "experiment-url=\ncomparison-url=\ncomment-url=\nsummary-path=\n";
    }
    EXPECT_EQ(testsupport::read_file(fresh.dir.file("outputs")), want);
  }
}

// A run that fails to publish still tells what it knows.
TEST_F(RunOutputs, AFailedCommentLeavesTheOtherOutputs) {
  // The error meets the first write to GitHub, the posting of the comment. The summary page is on
  // disk all the same, so only comment-url is empty. The verdict stays no-gates although the
  // status is 1: it does not tell of failures to publish.
  job.github.reply_to_next_write({500, R"({"message":"Server Error"})", {}});
  const auto outcome = testsupport::run(invocation());
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outputs(),
            "earlier=1\nverdict=no-gates\nfailed-gates=0\nexperiment-url=" + experiment_url() +
                "\ncomparison-url=\ncomment-url=\nsummary-path=" + summary_path() + "\n");
}

// A file that cannot be written fails the run, after what was published.
TEST_F(RunOutputs, AnOutputsFileThatCannotBeWrittenFailsTheRun) {
  auto inv = invocation();
  // The parent directories do not exist, so opening the file fails.
  inv.env["GITHUB_OUTPUT"] = job.dir.file("no/such/outputs");
  const auto outcome = testsupport::run(inv);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "quorvane: error: open " + job.dir.file("no/such/outputs") +
                             ": no such file or directory\n");
  // The comment is there despite the failed run, which shows that the outputs are written after
  // publishing; moving them earlier would break this.
  EXPECT_EQ(job.github.comments(42).size(), 1u);
}

}  // namespace
