// The comparison with a baseline experiment, from outside: the real binary
// runs a fake evaluation command, looks up this run's session and the
// baseline (QUORVANE_BASELINE_EXPERIMENT, QUORVANE_BASELINE_PREFIX) at a
// loopback LangSmith stand-in that answers the queries as the service does,
// and publishes the report with the verdict and the comparison above it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/report_job.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::LangSmithStandIn;
using testsupport::ReportJob;
using Session = LangSmithStandIn::Session;

// The key a<b&"c is written escaped wherever the report shows it.
constexpr char kRunFigures[] =
    R"(,"run_count":10,"total_tokens":1200,"total_cost":"0.25","latency_p50":1.5,)"
    R"("latency_p99":4,"feedback_stats":{"correctness":{"n":10,"avg":0.9},)"
    R"("style":{"n":4,"avg":0.5},"a<b&\"c":{"n":2,"avg":0.25}})";
constexpr char kBaselineFigures[] =
    R"(,"run_count":10,"total_tokens":2450,"total_cost":"0.25","latency_p50":1.25,)"
    R"("latency_p99":5,"feedback_stats":{"correctness":{"n":10,"avg":0.87},)"
    R"("tone":{"n":3,"avg":1},"a<b&\"c":{"n":2,"avg":0.5}})";

#define THIN "\xe2\x80\x89"
#define MINUS "\xe2\x88\x92"
#define DOT " \xc2\xb7 "
#define DASH "\xe2\x80\x93"

class Baseline : public ::testing::Test {
 protected:
  // What the page holds between "<body>\n" and "\n</body>".
  static std::string body_of(const std::string& page) {
    const std::size_t begin = page.find("<body>\n") + 7;
    return page.substr(begin, page.rfind("\n</body>") - begin);
  }

  // Built at run time because the server's address is known only then. Tenant t-1 and dataset d-1
  // are fixed, so the sessions a test links to must belong to that dataset.
  std::string page_url(const std::string& id) const {
    return job.langsmith.url() + "/o/t-1/datasets/d-1/compare?selectedSessions=" + id;
  }

  // The line of links under the table.
  std::string links(const std::string& run_id, const std::string& baseline_id,
                    const std::string& baseline_name) const {
    return "<p><a href=\"" + page_url(run_id) +
           "\" target=\"_blank\">Experiment</a>" DOT "<a href=\"" + page_url(run_id) + "%2C" +
           baseline_id + "\" target=\"_blank\">Comparison with " + baseline_name +
           "</a>" DOT "summary.html among the CI job&#39;s artifacts</p>";
  }

  // The verdict line of a run without gates whose baseline was not found.
  static std::string not_found(const std::string& what, const std::string& name) {
    return "\xe2\x9a\xa0\xef\xb8\x8f No baseline experiment found for " + what + DOT + name;
  }

  // The targets in order of arrival, over all runs of `job` so far. A test that runs the binary
  // twice sees the requests of both runs.
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : job.langsmith.requests()) out.push_back(r.target);
    return out;
  }

  ReportJob job;
};

// The examples of both experiments, asked for once a baseline is found.
const std::string kExperimentRuns = "/api/v2/datasets/d-1/experiment-runs";
// Newest first and at most 100 a page, so the first acceptable name is the newest one. The service
// matches the prefix anywhere in a name; that a name begins with it has to be checked on the
// answer. Further pages add only an offset to this target.
const std::string kPrefixQuery =
    "/api/v1/sessions?reference_dataset=d-1&name_contains=main-&sort_by=start_time&"
    "sort_by_desc=true&limit=100";

// A request target as every sessions request ends: asking for the
// statistics.
std::string with_stats(const std::string& target) { return target + "&include_stats=true"; }

TEST_F(Baseline, AnExactNameAddsTheComparisonToThePageAndTheComment) {
  job.langsmith.add(Session{"s-41", "main-41", "d-1", 50, kBaselineFigures});
  job.langsmith.add(Session{"s-2", "pr 7", "d-1", 90, kRunFigures});

  // The same run without a baseline: the report as it always was.
  const auto plain = testsupport::run(job.invocation("pr 7"));
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string plain_page = job.summary();
  ASSERT_EQ(job.github.comments(42).size(), 1u);
  const std::string plain_comment = job.github.comments(42)[0].body;

  auto inv = job.invocation("pr 7");
  inv.env["QUORVANE_BASELINE_EXPERIMENT"] = " main-41\n";  // blanks around it are cut
  inv.env["GITHUB_STEP_SUMMARY"] = job.dir.file("step_summary.md");
  const auto outcome = testsupport::run(inv);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_THAT(outcome.out, HasSubstr(R"("msg":"baseline experiment found","name":"main-41",)"
                                     R"("id":"s-41"})"));
  const std::vector<std::string> want_targets = {
      with_stats("/api/v1/sessions?name=pr%207"), with_stats("/api/v1/sessions?name=pr%207"),
      with_stats("/api/v1/sessions?name=main-41"), kExperimentRuns};
  EXPECT_EQ(targets(), want_targets);
  EXPECT_EQ(job.langsmith.requests().back().api_key, "key-1");

  // The verdict heads the report; the table of what changed and the links
  // follow; then the report as it was without a baseline, in a <details>
  // block of its own.
  const std::string verdict = "Compared with main-41: 2 worse, 3 better, 1 unchanged" DOT "pr 7";
  const std::string overview =
      "<table class=\"comparison\">\n"
      "<tr><th align=\"left\">metric</th><th align=\"right\">this run</th><th "
      "align=\"right\">baseline</th><th align=\"right\">change</th></tr>\n"
      "<tr class=\"feedback\"><td>feedback.&#34;a&lt;b&amp;\\&#34;c&#34; (n=2)</td>"
      "<td align=\"right\">0.250</td><td align=\"right\">0.500</td><td align=\"right\">" MINUS
      "0.250 (" MINUS
      "50.0 %)</td></tr>\n"
      "<tr class=\"feedback\"><td>feedback.correctness (n=10)</td><td align=\"right\">0.900</td>"
      "<td align=\"right\">0.870</td><td align=\"right\">+0.030 (+3.4 %)</td></tr>\n"
      "<tr class=\"feedback\"><td>feedback.style (n=4)</td><td align=\"right\">0.500</td><td "
      "align=\"right\">" DASH "</td><td align=\"right\">" DASH
      "</td></tr>\n"
      "<tr class=\"feedback\"><td>feedback.tone</td><td align=\"right\">" DASH
      "</td><td "
      "align=\"right\">1.000</td><td align=\"right\">" DASH
      "</td></tr>\n"
      "<tr><td>total_tokens</td><td align=\"right\">1" THIN "200</td><td align=\"right\">2" THIN
      "450</td><td align=\"right\">" MINUS "1" THIN "250 (" MINUS
      "51.0 %)</td></tr>\n"
      "<tr><td>latency_p50</td><td align=\"right\">1.50 s</td><td align=\"right\">1.25 s</td><td "
      "align=\"right\">+0.25 s (+20.0 %)</td></tr>\n"
      "<tr><td>latency_p99</td><td align=\"right\">4.00 s</td><td align=\"right\">5.00 s</td><td "
      "align=\"right\">" MINUS "1.00 s (" MINUS
      "20.0 %)</td></tr>\n"
      "</table>\n"
      "<p>unchanged: run_count, total_cost</p>\n"
      // The stand-in, like LangSmith before v0.16, has no experiment-runs
      // query for this dataset.
      "<h2>Per example</h2>\n<ul>\n\t<li class=\"entry\" id=\"per-example\"><span "
      "class=\"key\"><strong>per-example comparison:</strong></span> not offered by this "
      "LangSmith server</li>\n</ul>\n" +
      links("s-2", "s-41", "main-41") + "\n<details>\n<summary>All figures</summary>\n";
  const std::string page = job.summary();
  EXPECT_TRUE(
      page.starts_with("<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Langsmith "
                       "Experiment Results: pr 7</title>\n"))
      << page;
  EXPECT_EQ(body_of(page),
            "<h1>" + verdict + "</h1>\n" + overview + body_of(plain_page) + "\n</details>");
  ASSERT_EQ(job.github.comments(42).size(), 2u);
  EXPECT_EQ(job.github.comments(42)[1].body, "<details>\n<summary>" + verdict + "</summary>\n" +
                                                 overview + body_of(plain_page) +
                                                 "\n</details>\n</details>");
  EXPECT_EQ(plain_comment, "<details>\n<summary>Langsmith Experiment Results: pr 7</summary>\n" +
                               body_of(plain_page) + "\n</details>")
      << "the report without a baseline is as it always was";
  EXPECT_EQ(testsupport::read_file(job.dir.file("step_summary.md")),
            job.github.comments(42)[1].body + "\n");
  // The report's own entry of the key, in both forms.
  const std::string key_entry = "<strong>a&lt;b&amp;&#34;c:</strong>";
  EXPECT_THAT(page, HasSubstr(key_entry));
  EXPECT_THAT(job.github.comments(42)[1].body, HasSubstr(key_entry));
  EXPECT_THAT(outcome.out, HasSubstr(R"("msg":"verdict","text":")" + verdict + "\"}"));
}

TEST_F(Baseline, APrefixFindsTheNewestOtherSessionOfTheDatasetWhoseNameBeginsWithIt) {
  // This run's own session is the newest of its name; the service also
  // lists names that merely contain the prefix, in any case.
  job.langsmith.add(Session{"s-50", "main-50", "d-1", 100, kRunFigures});
  job.langsmith.add(Session{"s-49", "pr-main-49", "d-1", 99, kRunFigures});
  job.langsmith.add(Session{"s-48", "MAIN-48", "d-1", 98, kRunFigures});
  job.langsmith.add(Session{"s-47", "main-47", "d-2", 97, kRunFigures});
  job.langsmith.add(Session{"s-45", "main-45", "d-1", 95, kBaselineFigures});
  job.langsmith.add(Session{"s-46", "main-46", "d-1", 96, kBaselineFigures});

  auto inv = job.invocation("main-50");
  inv.env["QUORVANE_BASELINE_PREFIX"] = "main-";
  const auto outcome = testsupport::run(inv);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::vector<std::string> want_targets = {with_stats("/api/v1/sessions?name=main-50"),
                                                 with_stats(kPrefixQuery), kExperimentRuns};
  EXPECT_EQ(targets(), want_targets);
  EXPECT_THAT(job.summary(), HasSubstr(links("s-50", "s-46", "main-46")));
}

TEST_F(Baseline, APrefixLooksAtFurtherPagesUpToFive) {
  struct Case {
    const char* label;
    int others;  // newer sessions that merely contain the prefix
    bool with_baseline;
    int pages;
  };
  const Case cases[] = {
      {"found on the third page", 230, true, 3},
      {"a short page ends the search", 30, false, 1},
      {"a full last page ends it too", 200, false, 3},
      {"five pages at most", 600, false, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ReportJob fresh;
    fresh.langsmith.add(Session{"s-run", "pr-1", "d-1", 10000, kRunFigures});
    for (int i = 0; i < c.others; ++i) {
      fresh.langsmith.add(Session{"s-x" + std::to_string(i), "x-main-" + std::to_string(i), "d-1",
                                  5000 - i, kRunFigures});
    }
    if (c.with_baseline) {
      fresh.langsmith.add(Session{"s-main", "main-1", "d-1", 1, kBaselineFigures});
    }
    auto inv = fresh.invocation("pr-1");
    inv.env["QUORVANE_BASELINE_PREFIX"] = "main-";
    const auto outcome = testsupport::run(inv);
    ASSERT_EQ(outcome.status, 0) << outcome.err;

    std::vector<std::string> want_targets = {with_stats("/api/v1/sessions?name=pr-1")};
    for (int page = 0; page < c.pages; ++page) {
      want_targets.push_back(
          with_stats(kPrefixQuery + (page == 0 ? "" : "&offset=" + std::to_string(page * 100))));
    }
    if (c.with_baseline) want_targets.push_back(kExperimentRuns);
    std::vector<std::string> got;
    for (const auto& r : fresh.langsmith.requests()) got.push_back(r.target);
    EXPECT_EQ(got, want_targets);
    if (c.with_baseline) {
      EXPECT_THAT(fresh.summary(),
                  HasSubstr("selectedSessions=s-run%2Cs-main\" target=\"_blank\">Comparison with "
                            "main-1<"));
    } else {
      EXPECT_THAT(fresh.summary(), HasSubstr("<h1>" + not_found("prefix &#34;main-&#34;", "pr-1") +
                                             "</h1>\n<p><a href="));
      EXPECT_THAT(outcome.out,
                  HasSubstr(R"("msg":"no baseline experiment found for prefix \"main-\""})"));
    }
  }
}

TEST_F(Baseline, NoBaselineFoundIsSaidInTheReportAndIsNoError) {
  job.langsmith.add(Session{"s-2", "pr-7", "d-1", 90, kRunFigures});
  auto inv = job.invocation("pr-7");
  inv.env["QUORVANE_BASELINE_EXPERIMENT"] = "main \"41\"";
  const auto outcome = testsupport::run(inv);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(targets().back(), with_stats("/api/v1/sessions?name=main%20%2241%22"));
  // The verdict says so; there is no table, and no comparison to link to.
  const std::string verdict = not_found("name &#34;main \\&#34;41\\&#34;&#34;", "pr-7");
  const std::string overview = "<p><a href=\"" + page_url("s-2") +
                               "\" target=\"_blank\">Experiment</a>" DOT
                               "summary.html among the CI job&#39;s artifacts</p>\n<details>\n";
  EXPECT_THAT(job.summary(), HasSubstr("<body>\n<h1>" + verdict + "</h1>\n" + overview));
  ASSERT_EQ(job.github.comments(42).size(), 1u);
  EXPECT_THAT(job.github.comments(42)[0].body,
              testing::StartsWith("<details>\n<summary>" + verdict + "</summary>\n" + overview));
}

TEST_F(Baseline, ThisRunsOwnExperimentIsNoBaseline) {
  // Compared with itself a run shows no change and holds every relative
  // gate: by its own name (nothing is asked then), or a name whose session
  // is this run's.
  const std::string own = "the baseline experiment is this run&#39;s own experiment";
  struct Case {
    const char* label;
    std::string name;
    std::optional<std::string> gates;
    std::vector<std::string> want_targets;
    int want_status;
    std::string want_err;
    std::string want_verdict;
  };
  const Case cases[] = {
      {"its own name, with a relative gate",
       "pr-7",
       "feedback.correctness >= baseline; run_count >= 1",
       {with_stats("/api/v1/sessions?name=pr-7")},
       1,
       "quorvane: error: gate failed: feedback.correctness: the baseline experiment is this "
       "run's own experiment (>= baseline)\n",
       "\xe2\x9d\x8c 1 of 2 gates failed: feedback.correctness 0.900 (" + own + ")" DOT "pr-7"},
      {"a name for its session, without gates",
       "alias",
       std::nullopt,
       {with_stats("/api/v1/sessions?name=pr-7"), with_stats("/api/v1/sessions?name=alias")},
       0,
       "",
       "\xe2\x9a\xa0\xef\xb8\x8f The baseline experiment is this run&#39;s own experiment" DOT
       "pr-7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ReportJob fresh;
    const Session run{"s-2", "pr-7", "d-1", 90, kRunFigures};
    fresh.langsmith.add(run);
    fresh.langsmith.set_reply("name=alias", {200, "[" + fresh.langsmith.object(run, true) + "]"});
    auto inv = fresh.invocation("pr-7");
    inv.env["QUORVANE_BASELINE_EXPERIMENT"] = c.name;
    inv.env["QUORVANE_GATES"] = c.gates;
    const auto outcome = testsupport::run(inv);

    EXPECT_EQ(outcome.status, c.want_status);
    EXPECT_EQ(outcome.err, c.want_err);
    std::vector<std::string> got;
    for (const auto& r : fresh.langsmith.requests()) got.push_back(r.target);
    EXPECT_EQ(got, c.want_targets);
    EXPECT_THAT(outcome.out,
                HasSubstr(R"("msg":"the baseline experiment is this run's own experiment"})"));
    EXPECT_THAT(fresh.summary(), HasSubstr("<body>\n<h1>" + c.want_verdict + "</h1>\n"));
    EXPECT_THAT(fresh.summary(), Not(HasSubstr("Comparison with")));
    ASSERT_EQ(fresh.github.comments(42).size(), 1u);
    EXPECT_THAT(fresh.github.comments(42)[0].body,
                ::testing::StartsWith("<details>\n<summary>" + c.want_verdict + "</summary>\n"));
  }
}

TEST_F(Baseline, AFailedBaselineRequestFailsTheRunBeforeThePage) {
  struct Case {
    const char* label;
    std::string reply_to;  // a part of the baseline request's target
    LangSmithStandIn::Reply reply;
    std::string variable, value;
    std::string want_err;
  };
  const Case cases[] = {
      {"a status outside 2xx",
       "name=main-41",
       {500, "upstream failed"},
       "QUORVANE_BASELINE_EXPERIMENT",
       "main-41",
       "baseline: request to langchain failed with status code 500. Error: upstream failed\n"
       "                 GET {url}/api/v1/sessions?name=main-41&include_stats=true"},
      {"an answer that is no list",
       "name=main-41",
       {200, R"({"id":"s-41"})"},
       "QUORVANE_BASELINE_EXPERIMENT",
       "main-41",
       "baseline: json: cannot decode object into value of type list of Evaluation"},
      // A matching session is not used before the whole page has decoded.
      {"a page that fails to decode after a match",
       "name_contains=",
       {200, R"([{"id":"s-41","name":"main-41"},{"run_count":1.5}])"},
       "QUORVANE_BASELINE_PREFIX",
       "main-",
       "baseline: json: cannot decode number 1.5 into Evaluation.run_count of type int32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ReportJob fresh;
    fresh.langsmith.add(Session{"s-2", "pr-7", "d-1", 90, kRunFigures});
    fresh.langsmith.set_reply(c.reply_to, c.reply);
    auto inv = fresh.invocation("pr-7");
    inv.env[c.variable] = c.value;
    inv.env["QUORVANE_RETRIES"] = "0";  // one request each: retries have tests of their own
    const auto outcome = testsupport::run(inv);
    EXPECT_EQ(outcome.status, 1);
    std::string want = c.want_err;
    if (const std::size_t at = want.find("{url}"); at != std::string::npos) {
      want.replace(at, 5, fresh.langsmith.url());
    }
    EXPECT_EQ(outcome.err, "quorvane: error: " + want + "\n");
    EXPECT_EQ(fresh.langsmith.requests().size(), 2u);
    EXPECT_FALSE(fresh.summary_written());
    EXPECT_TRUE(fresh.github.requests().empty());
  }
}

TEST_F(Baseline, ASessionWithoutADatasetHasNoBaselineByPrefix) {
  job.langsmith.add(Session{"s-2", "pr-7", "", 90, kRunFigures});
  job.langsmith.add(Session{"s-1", "main-1", "", 80, kRunFigures});
  auto inv = job.invocation("pr-7");
  inv.env["QUORVANE_BASELINE_PREFIX"] = "main-";
  const auto outcome = testsupport::run(inv);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(targets().size(), 1u) << "no query for the sessions of an empty dataset id";
  EXPECT_THAT(job.summary(), HasSubstr("<h1>" + not_found("prefix &#34;main-&#34;", "pr-7")));
}

TEST_F(Baseline, WithoutTheVariablesThePageHasNoVerdict) {
  job.langsmith.add(Session{"s-2", "pr-7", "d-1", 90, kRunFigures});
  auto inv = job.invocation("pr-7");
  inv.env["QUORVANE_GATES"] = "";  // empty: no gates either
  const auto outcome = testsupport::run(inv);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(targets().size(), 1u);
  EXPECT_THAT(job.summary(),
              HasSubstr("</head>\n<body>\n<div id=\"pqx-eval-root\">\n<h1>Langsmith"));
  EXPECT_THAT(job.summary(), Not(HasSubstr("<table")));
  EXPECT_THAT(job.summary(), testing::EndsWith("\n</ul>\n</div>\n</body>\n</html>\n"));
  EXPECT_THAT(outcome.out, Not(HasSubstr("verdict")));
}

}  // namespace
