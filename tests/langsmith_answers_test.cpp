// What the real binary makes of the answers LangSmith gives as its API
// description types them, from outside: the loopback stand-in sends
// statistics only when asked for them (include_stats=true), costs as
// decimal texts, feedback given as labels with counts and no average, and
// the names that LangSmith's SDKs record an evaluation under. Each case is
// one such answer and what the run makes of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/report_job.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::LangSmithStandIn;
using testsupport::ReportJob;
using Session = LangSmithStandIn::Session;

// A session's statistics as the service sends them.
constexpr char kStats[] =
    R"(,"run_count":10,"total_tokens":1200,"prompt_tokens":1000,"completion_tokens":200,)"
    R"("total_cost":"0.0123","prompt_cost":"0.0100","completion_cost":"0.0023",)"
    R"("latency_p50":1.5,"latency_p99":4,"feedback_stats":{"correctness":{"n":10,"avg":0.9,)"
    R"("stdev":0.3,"errors":0,"values":{}}})";

// Indents the further lines of a message in the error line.
constexpr char kNextLine[] = "\n                 ";

std::string entry(const std::string& key, const std::string& value) {
  return "<span class=\"key\"><strong>" + key + ":</strong></span> " + value + "</li>";
}

TEST(LangSmithAnswers, WhatTheRunMakesOfEach) {
  struct Case {
    const char* label;
    std::vector<Session> sessions;  // start times in seconds after the stand-in was made
    std::string gates;              // QUORVANE_GATES, if any
    int want_status;
    std::string want_err;
    std::vector<std::string> want_page;  // pieces of summary.html
    std::vector<std::string> want_log;   // pieces of the log
    std::vector<std::string> not_in_log = {};
  };
  const std::string found = R"("msg":"experiment found by its recorded name","name":"pr-7",)";
  const std::string no_session =
      "quorvane: error: no session found for experiment with name pr-7" + std::string(kNextLine) +
      "an evaluation that adds a suffix to the experiment name is found when the name begins "
      "with pr-7 followed by \"-\" or \":\" and 8 hexadecimal digits\n";
  const std::string not_reported =
      R"("level":"WARN","msg":"LangSmith did not report these statistics: the summary shows )"
      R"(them as 0, the gates and the comparison as missing","figures":")";
  const Case cases[] = {
      {"costs as decimal texts, tokens beyond 32 bits",
       {{"s-1", "pr-7", "d-1", 0,
         R"(,"run_count":2,"total_tokens":3000000000,"total_cost":"12.50",)"
         R"("latency_p50":0.5,"latency_p99":1,"feedback_stats":{})"}},
       "total_cost <= 12.5; total_tokens >= 3000000000",
       0,
       "",
       {entry("total_cost", "12.5"), entry("total_tokens", "3000000000")},
       {R"("msg":"gates held","count":"2")"},
       {not_reported}},
      {"statistics sent only when asked for, and asked for",
       {{"s-1", "pr-7", "d-1", 0, kStats}},
       "run_count >= 10; feedback.correctness >= 0.9",
       0,
       "",
       {entry("run_count", "10"), entry("total_cost", "0.0123"), entry("latency_p99", "4")},
       {R"("msg":"gates held","count":"2")"},
       {not_reported}},
      {"no statistics: missing, not 0",
       {{"s-1", "pr-7", "d-1", 0, R"(,"run_count":null,"latency_p50":null)"}},
       "run_count <= 100; latency_p99 <= 5; total_cost <= 1",
       1,
       "quorvane: error: gate failed: run_count: not reported by LangSmith (<= 100); "
       "latency_p99: not reported by LangSmith (<= 5); total_cost: not reported by LangSmith (<= "
       "1)\n",
       {entry("run_count", "0")},
       {not_reported + "total_cost, total_tokens, latency_p50, latency_p99, run_count\"}"}},
      {"feedback given as labels",
       {{"s-1", "pr-7", "d-1", 0,
         R"(,"run_count":10,"total_tokens":0,"total_cost":null,"latency_p50":1,"latency_p99":2,)"
         R"("feedback_stats":{"tone":{"n":10,"avg":null,"values":{"polite":7,"rude":3}}})"}},
       "feedback.tone[\"polite\"] >= 0.7; feedback.tone[\"rude\"] < 0.5; feedback.tone >= 0.5",
       1,
       "quorvane: error: gate failed: feedback.tone: no average (categorical feedback) (>= "
       "0.5)\n",
       {"<tr><td class=\"held\">\xe2\x9c\x85</td><td>feedback.tone[&#34;polite&#34;]</td><td "
        "align=\"right\">0.700</td><td>&gt;= 0.7</td></tr>"},
       {not_reported + "total_cost\"}"}},
      // The names LangSmith's SDKs record an evaluation under.
      {"evaluate() with the name as its prefix",
       {{"s-1", "pr-7-1a2b3c4d", "d-1", 0, kStats}},
       "",
       0,
       "",
       {"<title>Langsmith Experiment Results: pr-7</title>", entry("name", "pr-7-1a2b3c4d"),
        "selectedSessions=s-1\" target=\"_blank\">"},
       {found + R"("recorded_name":"pr-7-1a2b3c4d"})"}},
      {"evaluate() after a clash of names",
       {{"s-1", "pr-7-1a2b3c4d-5e6f7a", "d-1", 0, kStats}},
       "",
       0,
       "",
       {entry("name", "pr-7-1a2b3c4d-5e6f7a")},
       {found + R"("recorded_name":"pr-7-1a2b3c4d-5e6f7a"})"}},
      {"the pytest plugin",
       {{"s-1", "pr-7:1a2b3c4d", "d-1", 0, kStats}},
       "",
       0,
       "",
       // (The page shows the name as a link: it reads as an address.)
       {entry("name", "<a href=\"pr-7:1a2b3c4d\" target=\"_blank\">pr-7:1a2b3c4d</a>")},
       {found + R"("recorded_name":"pr-7:1a2b3c4d"})"}},
      {"several recorded: the newest, with a warning",
       {{"s-1", "pr-7-00000001", "d-1", -120, kStats},
        {"s-3", "pr-7-00000003", "d-1", -30, kStats},
        {"s-2", "pr-7-00000002", "d-1", -60, kStats}},
       "",
       0,
       "",
       {entry("id", "s-3")},
       {found + R"("recorded_name":"pr-7-00000003"})",
        R"("level":"WARN","msg":"several experiments were recorded under the name; the newest )"
        R"(is reported","name":"pr-7","matched":"3","recorded_name":"pr-7-00000003"})"}},
      {"the exact name before any recorded one",
       {{"s-1", "pr-7-1a2b3c4d", "d-1", 0, kStats}, {"s-0", "pr-7", "d-1", -60, kStats}},
       "",
       0,
       "",
       {entry("id", "s-0")},
       {},
       {found}},
      {"recorded before the command started: another evaluation's",
       {{"s-1", "pr-7-1a2b3c4d", "d-1", -3600, kStats}},
       "",
       1,
       no_session,
       {},
       {}},
      {"names that only look alike",
       {{"s-1", "pr-7-1A2B3C4D", "d-1", 0, kStats},
        {"s-2", "my-pr-7-1a2b3c4d", "d-1", 0, kStats},
        {"s-3", "pr-7-1a2b3c4", "d-1", 0, kStats}},
       "",
       1,
       no_session,
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ReportJob job;
    for (const Session& s : c.sessions) job.langsmith.add(s);
    auto inv = job.invocation("pr-7");
    if (!c.gates.empty()) inv.env["QUORVANE_GATES"] = c.gates;
    const auto outcome = testsupport::run(inv);
    EXPECT_EQ(outcome.status, c.want_status) << outcome.err;
    EXPECT_EQ(outcome.err, c.want_err);
    const std::string page = job.summary();
    for (const std::string& piece : c.want_page) EXPECT_THAT(page, HasSubstr(piece));
    for (const std::string& piece : c.want_log) EXPECT_THAT(outcome.out, HasSubstr(piece));
    for (const std::string& piece : c.not_in_log) EXPECT_THAT(outcome.out, Not(HasSubstr(piece)));
    // Every request asked for the statistics.
    for (const auto& r : job.langsmith.requests()) {
      EXPECT_TRUE(r.target.ends_with("&include_stats=true")) << r.target;
    }
  }
}

// The session found under its recorded name is the one that the settle
// reads ask for, that the baseline skips and that the comparison links.
TEST(LangSmithAnswers, TheRecordedSessionServesEveryLaterStage) {
  ReportJob job;
  job.langsmith.add(Session{"s-base", "main-0f0f0f0f", "d-1", -7200, kStats});
  job.langsmith.add(Session{"s-run", "main-1a2b3c4d", "d-1", 0, kStats});
  auto inv = job.invocation("main");
  inv.env["QUORVANE_BASELINE_PREFIX"] = "main-";
  inv.env["QUORVANE_SETTLE"] = "30";
  const auto outcome = testsupport::run(inv);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::vector<std::string> targets;
  for (const auto& r : job.langsmith.requests()) targets.push_back(r.target);
  EXPECT_EQ(targets,
            (std::vector<std::string>{
                "/api/v1/sessions?name=main&include_stats=true",
                "/api/v1/sessions?name_contains=main&sort_by=start_time&sort_by_desc=true&"
                "limit=100&include_stats=true",
                // The figures agree at the second read.
                "/api/v1/sessions?name=main-1a2b3c4d&include_stats=true",
                "/api/v1/sessions?reference_dataset=d-1&name_contains=main-&sort_by=start_time&"
                "sort_by_desc=true&limit=100&include_stats=true",
                "/api/v2/datasets/d-1/experiment-runs"}));
  // The examples compared are those of the recorded session and the baseline.
  EXPECT_TRUE(
      job.langsmith.requests().back().body.starts_with(R"({"experiment_ids":["s-run","s-base"],)"))
      << job.langsmith.requests().back().body;
  const std::string page = job.summary();
  EXPECT_THAT(page, HasSubstr(entry("id", "s-run")));
  EXPECT_THAT(page, HasSubstr("<h1>Compared with main-0f0f0f0f: "));
  EXPECT_THAT(page, HasSubstr("selectedSessions=s-run%2Cs-base\" target=\"_blank\">Comparison "
                              "with main-0f0f0f0f</a>"));
}

}  // namespace

namespace {

// The settings LangSmith's users already have: LANGSMITH_ENDPOINT and
// LANGSMITH_API_KEY where no LANGCHAIN_ name is given, an endpoint written
// as LangSmith documents a self-hosted one, and the workspace of an
// organization's key. The command records the endpoint it was handed.
TEST(LangSmithAnswers, LangSmithsOwnVariables) {
  ReportJob job;
  job.langsmith.add(Session{"s-1", "pr-7", "d-1", 0, kStats});
  auto inv = job.invocation("pr-7");
  inv.args.resize(inv.args.size() - 3);  // the fake command's words
  inv.args.insert(inv.args.end(),
                  {"--", "sh", "-c", "printf %s \"$LANGCHAIN_ENDPOINT\" > \"$RECORD\""});
  inv.env.erase("LANGCHAIN_ENDPOINT");
  inv.env.erase("LANGCHAIN_API_KEY");
  inv.env["LANGSMITH_ENDPOINT"] = job.langsmith.url() + "/api/v1";
  inv.env["LANGSMITH_API_KEY"] = "lsv2_own";
  inv.env["LANGSMITH_WORKSPACE_ID"] = "w-1";
  const auto outcome = testsupport::run(inv);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(testsupport::read_file(job.dir.file("record")), job.langsmith.url() + "/api/v1");
  EXPECT_THAT(outcome.out, HasSubstr("\"msg\":\"Setting LANGCHAIN_ENDPOINT to " +
                                     job.langsmith.url() + "/api/v1\"}"));
  EXPECT_THAT(outcome.out, Not(HasSubstr("WARN")));
  const auto requests = job.langsmith.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/v1/sessions?name=pr-7&include_stats=true");
  EXPECT_EQ(requests[0].api_key, "lsv2_own");
  EXPECT_EQ(requests[0].tenant, "w-1");
  EXPECT_THAT(job.summary(),
              HasSubstr("<a href=\"" + job.langsmith.url() +
                        "/o/t-1/datasets/d-1/compare?selectedSessions=s-1\" target=\"_blank\">"));
}

// Both names set to different values: the command's SDK takes the
// LANGSMITH_ one, which the run says, without showing a key.
TEST(LangSmithAnswers, BothNamesToDifferentValuesAreWarnedOf) {
  ReportJob job;
  job.langsmith.add(Session{"s-1", "pr-7", "d-1", 0, kStats});
  auto inv = job.invocation("pr-7");
  inv.env["LANGSMITH_ENDPOINT"] = "https://u:secret@eu.api.smith.langchain.com";
  inv.env["LANGSMITH_API_KEY"] = "lsv2_other";
  const auto outcome = testsupport::run(inv);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_THAT(
      outcome.out,
      HasSubstr(R"("level":"WARN","msg":"LANGSMITH_ENDPOINT differs from the endpoint )"
                R"(this run uses; the command's LangSmith SDK will use LANGSMITH_ENDPOINT",)"
                R"("endpoint":")" +
                job.langsmith.url() +
                R"(","LANGSMITH_ENDPOINT":"https://u:***@eu.api.smith.langchain.com"})"));
  EXPECT_THAT(outcome.out,
              HasSubstr(R"("level":"WARN","msg":"LANGSMITH_API_KEY differs from the API key this )"
                        R"(run uses; the command's LangSmith SDK will use LANGSMITH_API_KEY"})"));
  EXPECT_THAT(outcome.out, Not(HasSubstr("lsv2_other")));
  EXPECT_THAT(outcome.out, Not(HasSubstr("secret")));
  // The warnings come before the command runs.
  EXPECT_LT(outcome.out.find("LANGSMITH_API_KEY differs"), outcome.out.find("evaluation output"));
  ASSERT_EQ(job.langsmith.requests().size(), 1u);
  EXPECT_EQ(job.langsmith.requests()[0].api_key, "key-1");
  EXPECT_EQ(job.langsmith.requests()[0].tenant, "");
}

}  // namespace
