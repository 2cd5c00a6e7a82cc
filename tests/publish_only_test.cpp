// Publishing a report that an earlier run saved (QUORVANE_PUBLISH_ONLY), as a
// pull request from a fork needs it: the evaluation job, without a token that
// may write, saves the report beside summary.html; a later job with such a
// token publishes it without running anything or asking LangSmith. The real
// binary against the loopback LangSmith and GitHub stand-ins.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/report_job.hpp"

namespace {

using ::testing::HasSubstr;
using testsupport::GitHubStandIn;
using testsupport::Invocation;
using testsupport::LangSmithStandIn;
using testsupport::ReportJob;

// Begins with a comma because it continues a session's JSON object after other members. Both
// sessions share these figures, and the gates in evaluate() are judged on them.
constexpr char kRunFigures[] = R"(,"tenant_id":"t-1","run_count":10,"total_cost":0.25,)"
                               R"("feedback_stats":{"correctness":{"n":10,"avg":0.71}})";
// Starts a continuation line of an error message. The 17 spaces are the length of \"quorvane:
// error: \", so the second line lines up with the text of the first.
const std::string kNext = "\n" + std::string(17, ' ');
const std::string kDirectoryHint =
    "QUORVANE_PUBLISH_ONLY names the directory in which a run saved summary.html, comment.html "
    "and report.json (the evaluation job's artifact)";

// Both jobs of the scenario run against the same `job`, so a test can compare what the evaluation
// left behind with what the publishing run did. Every test calls evaluate() first, since the later
// steps need its result directory or its saved report.
class PublishOnly : public ::testing::Test {
 protected:
  void SetUp() override {
    // main-41 is the baseline and pr-7 the experiment under test. Their session ids, s-41 and s-2,
    // come back in the expected comparison address.
    job.langsmith.add(LangSmithStandIn::Session{"s-41", "main-41", "d-1", 50, kRunFigures});
    job.langsmith.add(LangSmithStandIn::Session{"s-2", "pr-7", "d-1", 90, kRunFigures});
  }

  // The evaluation job of a fork's pull request: a failed gate, no token.
  testsupport::Outcome evaluate() {
    auto inv = job.invocation("pr-7");
    inv.env["GITHUB_TOKEN"] = "";
    inv.env["QUORVANE_BASELINE_EXPERIMENT"] = "main-41";
    // With a cost of 0.25 the first gate fails, and with exactly 10 runs the second one holds.
    // That makes one failed gate, so evaluate() returns status 1 in every test.
    inv.env["QUORVANE_GATES"] = "total_cost <= 0.1; run_count >= 10";
    // Another file than the publishing run's, so that each file shows what one job alone has
    // appended.
    inv.env["GITHUB_STEP_SUMMARY"] = job.dir.file("evaluation_summary.md");
    return testsupport::run(inv);
  }

  // The publishing job, with the evaluation job's artifact in `dir`: the
  // pull request's variables, a token, no command.
  Invocation publish(const std::string& dir) const {
    Invocation inv = job.invocation("pr-7");
    // No command and therefore no --result-location: the saved report's directory reaches the tool
    // only through QUORVANE_PUBLISH_ONLY.
    inv.args = {};
    inv.env["QUORVANE_PUBLISH_ONLY"] = dir;
    inv.env["GITHUB_OUTPUT"] = job.dir.file("outputs");
    inv.env["GITHUB_STEP_SUMMARY"] = job.dir.file("publishing_summary.md");
    inv.env["QUORVANE_RETRIES"] = "0";
    return inv;
  }

  // The artifact as the publishing job downloads it.
  std::string artifact() const {
    const std::string dir = job.dir.file("artifact");
    // Needs the results of evaluate() and works once per test: without options, copy throws when
    // the source is missing or a file is already at the target. Using a copy also shows that the
    // saved files don't depend on the directory they were written in.
    std::filesystem::copy(job.dir.file("results"), dir);
    return dir;
  }

  std::string experiment_url() const {
    return job.langsmith.url() + "/o/t-1/datasets/d-1/compare?selectedSessions=s-2";
  }

  ReportJob job;
};

TEST_F(PublishOnly, TheSavedReportIsPublishedWithoutTheCommandOrTheLookup) {
  const auto evaluated = evaluate();
  ASSERT_EQ(evaluated.status, 1) << "the gate fails";
  EXPECT_TRUE(job.github.requests().empty());
  EXPECT_EQ(testsupport::list_directory(job.dir.file("results")),
            (std::vector<std::string>{"comment.html", "report.json", "summary.html"}));
  // The comparison address is the experiment's own with the baseline's id added after an encoded
  // comma (%2C).
  EXPECT_EQ(testsupport::read_file(job.dir.file("results/report.json")),
            R"({"quorvane_report":1,"verdict":"failed","failed_gates":1,"experiment_url":")" +
                experiment_url() + R"(","comparison_url":")" + experiment_url() + "%2Cs-41\"}\n");
  const std::string comment = testsupport::read_file(job.dir.file("results/comment.html"));
  EXPECT_THAT(comment, ::testing::StartsWith("<details>\n<summary>"));
  // comment.html holds the comment without a final line feed; the job summary's append adds it.
  EXPECT_EQ(testsupport::read_file(job.dir.file("evaluation_summary.md")), comment + "\n");

  const std::string dir = artifact();
  ::unlink(job.dir.file("record").c_str());
  // Requests add up over both jobs, so the count is taken here, after the evaluation's own
  // lookups. It must not grow during publishing.
  const std::size_t lookups = job.langsmith.requests().size();
  const auto published = testsupport::run(publish(dir));
  // Publishing succeeds although the saved verdict is \"failed\". The verdict is passed on through
  // the outputs, not through the exit status.
  ASSERT_EQ(published.status, 0) << published.err;
  EXPECT_EQ(published.err, "");

  // Meaningful only because the evaluation's record file was removed above.
  EXPECT_FALSE(job.command_ran());
  EXPECT_EQ(job.langsmith.requests().size(), lookups);
  ASSERT_EQ(job.github.comments(42).size(), 1u);
  EXPECT_EQ(job.github.comments(42)[0].body, comment);
  const std::string comment_url =
      GitHubStandIn::comment_url("o", "r", 42, job.github.comments(42)[0].id);
  // The verdict, the count and both experiment addresses come from report.json. The comment's
  // address is new, and summary-path points into the artifact, not to the evaluation's result
  // directory.
  EXPECT_EQ(testsupport::read_file(job.dir.file("outputs")),
            "verdict=failed\nfailed-gates=1\nexperiment-url=" + experiment_url() +
                "\ncomparison-url=" + experiment_url() + "%2Cs-41\ncomment-url=" + comment_url +
                "\nsummary-path=" + dir + "/summary.html\n");
  EXPECT_EQ(testsupport::read_file(job.dir.file("publishing_summary.md")), comment + "\n");
  EXPECT_THAT(published.out, HasSubstr(R"("level":"INFO","msg":"publishing a saved report",)"
                                       R"("directory":")" +
                                       dir + R"(","verdict":"failed"})"));
  EXPECT_THAT(published.out, Not(HasSubstr("executing...")));
  EXPECT_EQ(testsupport::list_directory(dir),
            (std::vector<std::string>{"comment.html", "report.json", "summary.html"}))
      << "nothing is written there";
}

// Update mode keeps one comment up to date across publishing runs.
TEST_F(PublishOnly, UpdateModeUpdatesTheEarlierComment) {
  ASSERT_EQ(evaluate().status, 1);
  const std::string dir = artifact();
  auto inv = publish(dir);
  inv.env["QUORVANE_PR_COMMENT"] = "update";
  ASSERT_EQ(testsupport::run(inv).status, 0);
  // The first publishing run finds no earlier comment and creates one; this one has to find it and
  // update it.
  const auto again = testsupport::run(inv);
  ASSERT_EQ(again.status, 0) << again.err;
  ASSERT_EQ(job.github.comments(42).size(), 1u);
  EXPECT_THAT(again.out,
              HasSubstr(R"("msg":"updated comment","url":")" +
                        GitHubStandIn::comment_url("o", "r", 42, job.github.comments(42)[0].id)));
}

// The artifact may come from anyone: what is not a report this tool saved
// is refused before anything is sent.
TEST_F(PublishOnly, WhatIsNotASavedReportIsRefused) {
  ASSERT_EQ(evaluate().status, 1);
  // A valid report.json, so that in the case without a comment the missing comment.html is the
  // only thing wrong.
  const std::string saved = testsupport::read_file(job.dir.file("results/report.json"));
  struct Case {
    const char* name;
    std::string report;   // report.json's content; empty: no file
    bool comment = true;  // comment.html is there
    std::string want;     // "{dir}" stands for the directory
  };
  const Case cases[] = {
      {"no report", "", true, "open {dir}/report.json: no such file or directory"},
      {"not JSON", "<html>", true, "invalid character '<' looking for beginning of value"},
      {"another file", R"({"verdict":"passed"})", true,
       "{dir}/report.json is not a report that quorvane saved: no \"quorvane_report\": 1 in it"},
      {"members missing", R"({"quorvane_report":1,"verdict":"passed"})", true,
       "{dir}/report.json is not a report that quorvane saved: want \"verdict\", \"failed_gates\", "
       "\"experiment_url\" and \"comparison_url\""},
      {"a verdict of its own",
       R"({"quorvane_report":1,"verdict":"great","failed_gates":0,"experiment_url":"",)"
       R"("comparison_url":""})",
       true, "{dir}/report.json is not a report that quorvane saved: unknown verdict \"great\""},
      {"a count below zero",
       R"({"quorvane_report":1,"verdict":"failed","failed_gates":-1,"experiment_url":"",)"
       R"("comparison_url":""})",
       true, "json: cannot decode number -1 into SavedReport.failed_gates of type int"},
      {"no comment", saved, false, "open {dir}/comment.html: no such file or directory"},
  };
  // Each case gets a directory of its own, so no file from an earlier case can fill in for one
  // that should be missing.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string dir = job.dir.file("case" + std::to_string(i));
    std::filesystem::create_directory(dir);
    if (!c.report.empty()) testsupport::write_file(dir + "/report.json", c.report);
    if (c.comment) testsupport::write_file(dir + "/comment.html", "<details>x</details>");
    std::string want = c.want;
    // Replaces every \"{dir}\", five characters long, and starts over after each one. The loop
    // ends because the path put in doesn't contain the placeholder itself.
    for (std::size_t at; (at = want.find("{dir}")) != std::string::npos;) want.replace(at, 5, dir);
    const auto outcome = testsupport::run(publish(dir));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "quorvane: error: invalid QUORVANE_PUBLISH_ONLY value \"" + dir +
                               "\": " + want + kNext + kDirectoryHint + "\n");
    // Empty output means that the refusal comes before the \"publishing a saved report\" line is
    // logged.
    EXPECT_EQ(outcome.out, "");
  }
  // Checked once after the loop: requests add up, so one sent in any of the cases would show here.
  EXPECT_TRUE(job.github.requests().empty());
}

TEST_F(PublishOnly, ACommandIsRefused) {
  ASSERT_EQ(evaluate().status, 1);
  ::unlink(job.dir.file("record").c_str());
  auto inv = publish(artifact());
  // The directory holds a good report, so the command is the only reason to refuse. The message
  // quotes just its first word.
  inv.args = {"langsmith", "eval", "my_eval.py"};
  const auto outcome = testsupport::run(inv);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "quorvane: error: QUORVANE_PUBLISH_ONLY publishes a saved report and runs no command: "
            "give none (got \"langsmith\")\n");
  EXPECT_FALSE(job.command_ran());
  EXPECT_TRUE(job.github.requests().empty());
}

// The pull request is checked before anything is published, as in a run.
TEST_F(PublishOnly, TheCommentsSettingsAreCheckedFirst) {
  ASSERT_EQ(evaluate().status, 1);
  auto inv = publish(artifact());
  // \"pulls\" instead of \"pull\": the address ends in a number, but not in the form from which a
  // pull request's number is read.
  inv.env["TORVIN_PULL_REQUEST"] = "https://github.com/o/r/pulls/7";
  const auto outcome = testsupport::run(inv);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "quorvane: error: no PR number found in URL: https://github.com/o/r/pulls/7" + kNext +
                "TORVIN_PULL_REQUEST must be the pull request's web address, such as "
                "https://github.com/OWNER/REPO/pull/12\n");
  EXPECT_TRUE(job.github.requests().empty());
  // The job summary comes before the comment in a run, so a check made only when the comment is
  // posted would leave this file behind.
  EXPECT_FALSE(std::filesystem::exists(job.dir.file("publishing_summary.md")));
}

}  // namespace
