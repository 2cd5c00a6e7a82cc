// The gates (QUORVANE_GATES) and the report of a failed evaluation
// (QUORVANE_ON_FAILURE=report), from outside: the real binary against the
// loopback LangSmith and GitHub stand-ins; and every setting of theirs that
// is refused before the evaluation command runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "support/background_run.hpp"
#include "support/report_job.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::LangSmithStandIn;
using testsupport::ReportJob;
using Session = LangSmithStandIn::Session;

constexpr char kRunFigures[] =
    R"(,"run_count":10,"total_tokens":1200,"total_cost":"0.25","latency_p50":1.5,)"
    R"("latency_p99":6.05,"feedback_stats":{"correctness":{"n":10,"avg":0.71}})";
constexpr char kBaselineFigures[] =
    R"(,"run_count":10,"total_tokens":1000,"total_cost":"0.25","latency_p50":1.5,)"
    R"("latency_p99":5,"feedback_stats":{"correctness":{"n":10,"avg":0.82}})";

// Indents the further lines of a message in the error line.
constexpr char kNextLine[] = "\n                 ";

// Macros rather than constants, so that they join the string literals beside them. As literals of
// their own they also end the hex escape: written straight into the text, "\x92" would take the
// digits of "0.110" after it as part of the number.
#define MINUS "\xe2\x88\x92"
#define DOT " \xc2\xb7 "

class Gates : public ::testing::Test {
 protected:
  void SetUp() override {
    job.langsmith.add(Session{"s-41", "main-41", "d-1", 50, kBaselineFigures});
    job.langsmith.add(Session{"s-2", "pr-7", "d-1", 90, kRunFigures});
  }

  testsupport::Invocation invocation(const std::string& gates) const {
    auto inv = job.invocation("pr-7");
    inv.env["QUORVANE_BASELINE_EXPERIMENT"] = "main-41";
    inv.env["QUORVANE_GATES"] = gates;
    inv.env["GITHUB_STEP_SUMMARY"] = job.dir.file("step_summary.md");
    return inv;
  }

  // The body of the one comment on number 42. With none or several it returns the count, such as
  // "<2>", so a failed match shows how many there were.
  std::string comment() {
    const auto comments = job.github.comments(42);
    return comments.size() == 1 ? comments[0].body : "<" + std::to_string(comments.size()) + ">";
  }

  ReportJob job;
};

// The limits work out as 0.82 - 0.12 = 0.70 against 0.71, 5 * 1.25 = 6.25 against 6.05, and 10
// against 10, where ">=" takes equality.
TEST_F(Gates, ConditionsThatHoldEndTheRunWithStatusZeroAndSaySo) {
  const auto outcome = testsupport::run(
      invocation("feedback.correctness >= baseline - 0.12; latency_p99 <= baseline + 25%; "
                 "feedback.correctness.n >= 10"));
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_THAT(outcome.out, ::testing::EndsWith(R"(,"level":"INFO","msg":"gates held","count":"3"})"
                                               "\n"));
  // The change is 6.05 - 5.00 = 1.05, which is 21.0 % of the baseline's 5.00. The "<=" of the
  // condition has to be escaped in HTML.
  EXPECT_THAT(
      job.summary(),
      HasSubstr("<tr><td class=\"held\">\xe2\x9c\x85</td><td>latency_p99</td><td "
                "align=\"right\">6.05 s</td><td align=\"right\">5.00 s</td><td "
                "align=\"right\">+1.05 s (+21.0 %)</td><td>&lt;= baseline + 25%</td></tr>\n"));
  // The verdict names the first gated metric.
  const std::string verdict = "\xe2\x9c\x85 3 gates held" DOT "feedback.correctness 0.710 (" MINUS
                              "0.110 vs main-41)" DOT "pr-7";
  EXPECT_THAT(comment(), ::testing::StartsWith("<details>\n<summary>" + verdict + "</summary>\n"));
  EXPECT_THAT(job.summary(), HasSubstr("<body>\n<h1>" + verdict + "</h1>\n"));
  EXPECT_THAT(outcome.out, HasSubstr(R"("msg":"verdict","text":")" + verdict + "\"}\n"));
}

// Two of three fail: 0.71 is below 0.82 - 0.02 = 0.8, and 6.05 is above 5 * 1.1 = 5.5, while a
// cost of 0.25 stays under 2.5. The run still writes its summary, step summary and comment, though
// it ends with status 1.
TEST_F(Gates, AFailedConditionFailsTheRunOnceEverythingIsPublished) {
  const auto outcome = testsupport::run(invocation(
      "feedback.correctness >= baseline - 0.02; total_cost <= 2.5; latency_p99 <= baseline + "
      "10%"));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "quorvane: error: gate failed: feedback.correctness 0.71 < 0.8 (>= baseline - 0.02, "
            "baseline 0.82); latency_p99 6.05 > 5.5 (<= baseline + 10%, baseline 5)\n");
  EXPECT_THAT(outcome.out, Not(HasSubstr("gates held")));

  // The count comes first, then each failed metric with its change: an absolute one for the
  // feedback average, a percentage beside the latency.
  const std::string verdict = "\xe2\x9d\x8c 2 of 3 gates failed: feedback.correctness 0.710 (" MINUS
                              "0.110 vs main-41), latency_p99 6.05 s (+21.0 %)" DOT "pr-7";
  const std::string failed =
      "<tr><td class=\"failed\">\xe2\x9d\x8c</td><td>feedback.correctness (n=10)</td><td "
      "align=\"right\">0.710</td><td align=\"right\">0.820</td><td align=\"right\">" MINUS
      "0.110 (" MINUS "13.4 %)</td><td>&gt;= baseline - 0.02</td></tr>\n";
  EXPECT_THAT(job.summary(), HasSubstr("<h1>" + verdict + "</h1>\n"));
  EXPECT_THAT(job.summary(), HasSubstr(failed));
  const std::string step_summary = testsupport::read_file(job.dir.file("step_summary.md"));
  EXPECT_THAT(step_summary,
              ::testing::StartsWith("<details>\n<summary>" + verdict + "</summary>\n"));
  EXPECT_THAT(step_summary, HasSubstr(failed));
  EXPECT_THAT(comment(), ::testing::StartsWith("<details>\n<summary>" + verdict + "</summary>\n"));
  EXPECT_THAT(comment(), HasSubstr(failed));
  // Held conditions keep their row in a failed report. This one has a fixed bound, yet the
  // baseline's cost and the change are shown as well.
  EXPECT_THAT(comment(),
              HasSubstr("<tr><td class=\"held\">\xe2\x9c\x85</td><td>total_cost</td><td "
                        "align=\"right\">$0.2500</td><td align=\"right\">$0.2500</td><td "
                        "align=\"right\">$0.0000 (0.0 %)</td><td>&lt;= 2.5</td></tr>\n"));
}

// A failure to publish is reported first; the gates that failed still
// follow it, so that the verdict is not lost.
TEST_F(Gates, APublishingFailureAfterAFailedGateReportsBoth) {
  job.github.reply_to_next_write({500, R"({"message":"Server Error"})", {}});
  auto inv = invocation("total_cost <= 0.1");
  inv.env["QUORVANE_RETRIES"] = "0";
  const auto outcome = testsupport::run(inv);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "quorvane: error: POST " + job.github.base() +
                             "repos/o/r/issues/42/comments: 500 Server Error []" + kNextLine +
                             "gate failed: total_cost 0.25 > 0.1 (<= 0.1)\n");
  // With the gates held, the publishing failure alone.
  ReportJob held;
  // This job has no baseline session, as a fixed bound such as "total_cost <= 1" can be judged
  // without one.
  held.langsmith.add(Session{"s-2", "pr-7", "d-1", 90, kRunFigures});
  held.github.reply_to_next_write({500, R"({"message":"Server Error"})", {}});
  auto again = held.invocation("pr-7");
  again.env["QUORVANE_GATES"] = "total_cost <= 1";
  again.env["QUORVANE_RETRIES"] = "0";
  const auto alone = testsupport::run(again);
  EXPECT_EQ(alone.status, 1);
  EXPECT_EQ(alone.err, "quorvane: error: POST " + held.github.base() +
                           "repos/o/r/issues/42/comments: 500 Server Error []\n");
}

// What cannot be judged counts as failed and not as held: a missing key, statistic or baseline
// each gets its own wording in the error.
TEST_F(Gates, MissingFiguresAndAMissingBaselineFailTheirConditions) {
  struct Case {
    const char* label;
    std::string figures;  // of this run's session
    std::string baseline_name;
    std::string gates;
    std::string want_err;
    std::string want_warning = {};  // the figures the warning names, if any
  };
  // In the last case tone has shares of 7 / 10 = 0.7 and 3 / 10 = 0.3. "polite" holds against 0.6
  // and so is absent from the error; "rude" fails because the baseline has no tone at all. The
  // warning lists style, which has neither an average nor labels, but not tone, and it also names
  // figures that no gate asks for, such as total_tokens.
  const Case cases[] = {
      {"no such feedback key", kRunFigures, "main-41",
       "feedback.style >= 0.5; feedback.\"a b\".n >= 1; run_count >= 1",
       "gate failed: feedback.style: not in this run (>= 0.5); feedback.\"a b\".n: not in this run "
       "(>= 1)"},
      {"no feedback at all", R"(,"run_count":3,"feedback_stats":null)", "main-41",
       "feedback.correctness.n >= 1", "gate failed: feedback.correctness.n: not in this run (>= 1)",
       "total_cost, total_tokens, latency_p50, latency_p99"},
      {"no baseline found", kRunFigures, "main-404",
       "feedback.correctness >= baseline; run_count >= 10",
       "gate failed: feedback.correctness: no baseline experiment (>= baseline)"},
      // Statistics the service did not report are missing, never 0; a key
      // given as labels has shares, not an average.
      {"no statistics, feedback given as labels",
       R"(,"latency_p50":null,"feedback_stats":{"tone":{"n":10,"avg":null,)"
       R"("values":{"polite":7,"rude":3}},"style":{"n":2,"avg":null}})",
       "main-41",
       "run_count <= 100; latency_p99 <= 5; total_cost <= 1; feedback.tone >= 0.5; "
       "feedback.tone[\"polite\"] >= 0.6; feedback.tone[\"rude\"] <= baseline",
       "gate failed: run_count: not reported by LangSmith (<= 100); latency_p99: not reported by "
       "LangSmith (<= 5); total_cost: not reported by LangSmith (<= 1); feedback.tone: no average "
       "(categorical feedback) (>= 0.5); feedback.tone[\"rude\"]: not in the baseline (<= "
       "baseline)",
       "total_cost, total_tokens, latency_p50, latency_p99, run_count, feedback_stats.style.avg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A job per case, not the fixture's, because the sessions differ and the comment count below
    // must come from one run.
    ReportJob fresh;
    fresh.langsmith.add(Session{"s-41", "main-41", "d-1", 50, kBaselineFigures});
    fresh.langsmith.add(Session{"s-2", "pr-7", "d-1", 90, c.figures});
    auto inv = fresh.invocation("pr-7");
    inv.env["QUORVANE_BASELINE_EXPERIMENT"] = c.baseline_name;
    inv.env["QUORVANE_GATES"] = c.gates;
    const auto outcome = testsupport::run(inv);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "quorvane: error: " + c.want_err + "\n");
    // Stops inside the open "figures" string, so that the expected list can be appended right
    // after it.
    constexpr char kWarning[] =
        R"("level":"WARN","msg":"LangSmith did not report these statistics: the summary shows )"
        R"(them as 0, the gates and the comparison as missing","figures":")";
    if (c.want_warning.empty()) {
      EXPECT_THAT(outcome.out, Not(HasSubstr(kWarning)));
    } else {
      EXPECT_THAT(outcome.out, HasSubstr(kWarning + c.want_warning + "\"}\n"));
      EXPECT_EQ(outcome.out.find(kWarning), outcome.out.rfind(kWarning)) << "once";
    }
    EXPECT_THAT(fresh.summary(), HasSubstr("<h1>\xe2\x9d\x8c "));
    EXPECT_EQ(fresh.github.comments(42).size(), 1u);
  }
}

// The cases must end before anything has happened: no log line, no command, no request to
// LangSmith.
TEST(Settings, AWrongSettingStopsTheRunBeforeTheCommand) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string want;
  };
  const std::string condition = "invalid QUORVANE_GATES condition ";
  // Syntax errors quote the condition as typed, with quotes and backslashes escaped. A condition
  // that parses but lacks a baseline is quoted in its printed form instead: ">=baseline-5 %"
  // appears as ">= baseline - 5%". Conditions are numbered from 1, and a trailing ";" opens an
  // empty second one.
  const Case cases[] = {
      // The baseline.
      {{{"QUORVANE_BASELINE_EXPERIMENT", "main-1"}, {"QUORVANE_BASELINE_PREFIX", "main-"}},
       "QUORVANE_BASELINE_EXPERIMENT and QUORVANE_BASELINE_PREFIX are both set: want one of "
       "them"},
      // Set to the empty text (a CI job's entry for an input not given) is
      // unset: a relative gate then has no baseline.
      {{{"QUORVANE_BASELINE_EXPERIMENT", ""}, {"QUORVANE_GATES", "run_count >= baseline"}},
       condition + "1 \"run_count >= baseline\": no baseline to compare with: set "
                   "QUORVANE_BASELINE_EXPERIMENT or QUORVANE_BASELINE_PREFIX"},
      {{{"QUORVANE_BASELINE_PREFIX", " \t\n"}},
       "invalid QUORVANE_BASELINE_PREFIX value \" \\t\\n\": want the beginning of the baseline "
       "experiments' names"},
      // What a failed command leads to.
      {{{"QUORVANE_ON_FAILURE", "Report"}},
       "invalid QUORVANE_ON_FAILURE value \"Report\": want \"stop\" or \"report\""},
      // The gates: one refusal of each kind.
      {{{"QUORVANE_GATES", "  "}}, "invalid QUORVANE_GATES: no condition"},
      {{{"QUORVANE_GATES", "run_count >= 1;"}}, condition + "2 \"\": empty condition after \";\""},
      {{{"QUORVANE_GATES", "run_count >= 1; latency <= 5"}},
       condition + "2 \"latency <= 5\": unknown metric \"latency\""},
      {{{"QUORVANE_GATES", "feedback. >= 1"}},
       condition + "1 \"feedback. >= 1\": missing feedback key after \"feedback.\""},
      {{{"QUORVANE_GATES", "feedback.a.b >= 1"}},
       condition + "1 \"feedback.a.b >= 1\": the feedback key \"a.b\" needs double quotes: "
                   "feedback.\"a.b\""},
      {{{"QUORVANE_GATES", "feedback.\"a >= 1"}},
       condition + "1 \"feedback.\\\"a >= 1\": no closing quote in \"\\\"a >= 1\""},
      {{{"QUORVANE_GATES", "feedback.\"a\\n\" >= 1"}},
       condition + "1 \"feedback.\\\"a\\\\n\\\" >= 1\": unknown escape \"\\\\n\" in a quoted key"},
      {{{"QUORVANE_GATES", "run_count"}},
       condition + "1 \"run_count\": missing operator after \"run_count\""},
      {{{"QUORVANE_GATES", "run_count == 1"}},
       condition + "1 \"run_count == 1\": unknown operator \"==\""},
      {{{"QUORVANE_GATES", "run_count >="}},
       condition + "1 \"run_count >=\": missing value after \">=\""},
      {{{"QUORVANE_GATES", "run_count >= x"}},
       condition + "1 \"run_count >= x\": expected a number or \"baseline\" after \">=\", found "
                   "\"x\""},
      {{{"QUORVANE_GATES", "run_count >= 01"}},
       condition + "1 \"run_count >= 01\": invalid number \"01\""},
      {{{"QUORVANE_GATES", "run_count >= 1e999"}},
       condition + "1 \"run_count >= 1e999\": number \"1e999\" is too large"},
      {{{"QUORVANE_GATES", "run_count >= baseline - -1"}},
       condition + "1 \"run_count >= baseline - -1\": two signs in \"- -1\""},
      {{{"QUORVANE_GATES", "run_count >= 5%"}},
       condition + "1 \"run_count >= 5%\": unexpected \"%\" after \"5\""},
      // A condition relative to a baseline that nothing asks for.
      {{{"QUORVANE_GATES", "run_count >= 1; feedback.\"a b\" >=baseline-5 %"}},
       condition + "2 \"feedback.\\\"a b\\\" >= baseline - 5%\": no baseline to compare with: "
                   "set QUORVANE_BASELINE_EXPERIMENT or QUORVANE_BASELINE_PREFIX"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    ReportJob job;
    auto inv = job.invocation("pr-7");
    for (const auto& [name, value] : c.env) inv.env[name] = value;
    const auto outcome = testsupport::run(inv);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "quorvane: error: " + c.want + "\n");
    EXPECT_EQ(outcome.out, "") << "not even \"executing...\" is logged";
    EXPECT_FALSE(job.command_ran());
    EXPECT_TRUE(job.langsmith.requests().empty());
  }
}

// Adds nothing to the fixture; the sessions and helpers are the same and only the suite's name in
// the results differs.
class OnFailure : public Gates {};

// With "report" a failed command does not end the run at once: the session is looked up, the gates
// are judged and the report is published, and the run then ends with the command's error.
TEST_F(OnFailure, ReportPublishesTheReportOfAFailedCommandAndEndsWithItsError) {
  struct Case {
    const char* label;
    std::string program;  // the command's first word
    std::string status;   // FAKE_STATUS
    std::string gates;
    std::string command_error;
    std::string want_err;  // after "quorvane: error: "
  };
  const std::string gate_failure =
      "gate failed: feedback.correctness 0.71 < 0.8 (>= baseline - 0.02, baseline 0.82)";
  // The command's error leads. A gate that failed is added on a line below it; gates that held add
  // nothing and do not turn the status to 0. A program that cannot be started is reported in the
  // same way as one that returned 3.
  const Case cases[] = {
      {"a non-zero status", "langsmith", "3", "", "failed running command: exit status 3",
       "failed running command: exit status 3"},
      {"and a gate that failed", "langsmith", "3", "feedback.correctness >= baseline - 0.02",
       "failed running command: exit status 3",
       "failed running command: exit status 3" + std::string(kNextLine) + gate_failure},
      {"and gates that held", "langsmith", "3", "run_count >= 1",
       "failed running command: exit status 3", "failed running command: exit status 3"},
      {"a program that cannot start", "no-such-eval", "0", "",
       "failed running command: exec: \"no-such-eval\": executable file not found in $PATH",
       "failed running command: exec: \"no-such-eval\": executable file not found in $PATH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ReportJob fresh;
    fresh.langsmith.add(Session{"s-41", "main-41", "d-1", 50, kBaselineFigures});
    fresh.langsmith.add(Session{"s-2", "pr-7", "d-1", 90, kRunFigures});
    auto inv = fresh.invocation("pr-7");
    // Index 4 is the command's first word in the job's argument list, so this breaks if the
    // arguments before it change in number.
    inv.args[4] = c.program;
    inv.env["FAKE_STATUS"] = c.status;
    inv.env["QUORVANE_ON_FAILURE"] = "report";
    inv.env["QUORVANE_BASELINE_EXPERIMENT"] = "main-41";
    inv.env["QUORVANE_GATES"] = c.gates;
    const auto outcome = testsupport::run(inv);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "quorvane: error: " + c.want_err + "\n");

    // The verdict says so first; the comparison follows as for any run.
    std::string escaped = c.command_error;
    // Writes each double quote as the report's HTML has it. The replacement holds no quote itself,
    // so searching on from the same place comes to an end: the quoted "no-such-eval" takes two
    // rounds.
    for (std::size_t at = escaped.find('"'); at != std::string::npos; at = escaped.find('"', at)) {
      escaped.replace(at, 1, "&#34;");
    }
    // The failed command takes the place of the gates' count, even where a gate failed as well.
    const std::string verdict =
        "\xe2\x9a\xa0\xef\xb8\x8f The evaluation command failed: " + escaped + DOT "pr-7";
    EXPECT_THAT(fresh.summary(), HasSubstr("<body>\n<h1>" + verdict + "</h1>\n<table"));
    ASSERT_EQ(fresh.github.comments(42).size(), 1u);
    EXPECT_THAT(fresh.github.comments(42)[0].body,
                ::testing::StartsWith("<details>\n<summary>" + verdict + "</summary>\n<table"));
    EXPECT_THAT(fresh.summary(), HasSubstr("Comparison with main-41</a>"));
  }
}

TEST_F(OnFailure, ALookupThatFailsAfterTheCommandComesSecond) {
  auto inv = job.invocation("pr-8");  // no session of that name
  inv.env["FAKE_STATUS"] = "2";
  inv.env["QUORVANE_ON_FAILURE"] = "report";
  const auto outcome = testsupport::run(inv);
  EXPECT_EQ(outcome.status, 1);
  // The command's error stays first, then the failed lookup and a hint on the names that would
  // match, each on a line of its own.
  EXPECT_EQ(outcome.err, "quorvane: error: failed running command: exit status 2" +
                             std::string(kNextLine) +
                             "no session found for experiment with name pr-8" + kNextLine +
                             "an evaluation that adds a suffix to the experiment name is found "
                             "when the name begins with pr-8 followed by \"-\" or \":\" and 8 "
                             "hexadecimal digits\n");
  EXPECT_FALSE(job.summary_written());
  EXPECT_TRUE(job.github.requests().empty());
}

TEST_F(OnFailure, StopOrNothingEndsTheRunAtTheFailedCommand) {
  // Both values must act alike. They share one job, which works because neither run leaves a
  // request or a summary behind.
  for (const char* value : {"stop", ""}) {
    SCOPED_TRACE(value);
    // The session exists and the gate would hold with its run count of 10, so the silence checked
    // below comes from stopping early and not from a lack of data.
    auto inv = invocation("run_count >= 1");
    inv.env["FAKE_STATUS"] = "3";
    inv.env["QUORVANE_ON_FAILURE"] = value;
    const auto outcome = testsupport::run(inv);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "quorvane: error: failed running command: exit status 3\n");
    EXPECT_TRUE(job.langsmith.requests().empty());
    EXPECT_FALSE(job.summary_written());
  }
}

// Even with "report" set, a command ended by the signal leads to no lookup, no summary and no
// request to GitHub, unlike one that fails by itself.
TEST_F(OnFailure, ACommandEndedByTheSignalPassedOnToItIsNotReported) {
  auto inv = invocation("");
  inv.env["FAKE_WAIT"] = "1";
  inv.env["QUORVANE_ON_FAILURE"] = "report";
  testsupport::BackgroundRun tool(inv);
  // Waits for the command to be up. A signal sent earlier could reach the tool before there is a
  // command to pass it on to.
  ASSERT_TRUE(job.command_waiting());
  // Sent to the tool's process and not to the command's, so the command ends only if the tool
  // passes the signal on, which "signal: terminated" in the error then shows.
  ASSERT_EQ(::kill(tool.pid(), SIGTERM), 0);
  const auto outcome = tool.finish(10000);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "quorvane: error: failed running command: signal: terminated\n");
  EXPECT_TRUE(job.langsmith.requests().empty());
  EXPECT_FALSE(job.summary_written());
  EXPECT_TRUE(job.github.requests().empty());
}

}  // namespace
