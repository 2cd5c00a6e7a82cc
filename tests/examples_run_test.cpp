// The per-example comparison in a whole run, from outside: the real binary
// against the loopback LangSmith stand-in, which answers the experiment-runs
// query with cursor pages built from fixtures of per-example scores; the
// report's section, the verdict, and the gates that hold against noise.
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

#define MINUS "\xe2\x88\x92"
#define DOT " \xc2\xb7 "

// Sessions whose correctness averages match `worse` and `better` flips of
// 100 binary examples that the baseline scored 1 but for the better ones.
std::string figures(double correctness) {
  char text[160];
  std::snprintf(text, sizeof text,
                R"(,"run_count":100,"feedback_stats":{"correctness":{"n":100,"avg":%.17g}})",
                correctness);
  return text;
}

class Examples : public ::testing::Test {
 protected:
  // This run (s-2) against the baseline (s-41) on 100 examples, of which
  // `worse` went from 1 to 0 and `better` from 0 to 1.
  void flips(int worse, int better) {
    job.langsmith.add(Session{"s-41", "main-41", "d-1", 50, figures((100.0 - better) / 100)});
    job.langsmith.add(Session{"s-2", "pr-7", "d-1", 90, figures((100.0 - worse) / 100)});
    job.langsmith.set_examples(
        "d-1", testsupport::binary_flips("s-2", "s-41", "correctness", 100, worse, better));
  }

  testsupport::Invocation invocation(const std::string& gates) const {
    auto inv = job.invocation("pr-7");
    inv.env["QUORVANE_BASELINE_EXPERIMENT"] = "main-41";
    if (!gates.empty()) inv.env["QUORVANE_GATES"] = gates;
    return inv;
  }

  ReportJob job;
};

// Five of a hundred binary examples flip worse and three better: the
// average drops by 0.02, which the plain gate takes for a regression and
// the paired one for noise.
TEST_F(Examples, FiveWorseAndThreeBetterIsNoise) {
  flips(5, 3);
  const auto held = testsupport::run(invocation("feedback.correctness >= baseline @ 95%"));
  EXPECT_EQ(held.status, 0) << held.err;
  EXPECT_EQ(held.err, "");
  EXPECT_THAT(held.out, HasSubstr(R"("msg":"gates held","count":"1"})"));

  const auto failed = testsupport::run(invocation("feedback.correctness >= baseline"));
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err,
            "quorvane: error: gate failed: feedback.correctness 0.95 < 0.97 (>= baseline, "
            "baseline 0.97)\n");

  // The report says why: the interval holds 0.
  EXPECT_THAT(job.summary(),
              HasSubstr("<strong>feedback.correctness:</strong></span> no clear change: 100 paired "
                        "examples, 5 worse, 3 better, 92 equal; mean change " MINUS
                        "0.020 (95 % interval " MINUS
                        "0.076 to +0.036); sign test p = 0.36 for worse</li>"));
  EXPECT_THAT(job.summary(), HasSubstr("<li>example 0: 1.000 \xe2\x86\x92 0.000</li>"));
}

TEST_F(Examples, FifteenWorseAndOneBetterIsADrop) {
  flips(15, 1);
  for (const std::string gates :
       {"feedback.correctness >= baseline @ 95%", "feedback.correctness >= baseline"}) {
    SCOPED_TRACE(gates);
    const auto outcome = testsupport::run(invocation(gates));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.err, ::testing::StartsWith("quorvane: error: gate failed: "));
  }
  const auto outcome =
      testsupport::run(invocation("feedback.correctness >= baseline - 0.02 @ 95%"));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "quorvane: error: gate failed: feedback.correctness: mean difference -0.14 over 100 "
            "paired examples, its one-sided 95% upper bound -0.07747 < -0.02 (>= baseline - "
            "0.02 @ 95%)\n");
  const std::string page = job.summary();
  // The verdict says the gate failed and counts the key as worse.
  EXPECT_THAT(page, HasSubstr("1 key worse" DOT "pr-7</h1>"));
  EXPECT_THAT(page, HasSubstr("<strong>worse</strong>: 100 paired examples, 15 worse"));
  // Ten of the fifteen are named, then how many more.
  EXPECT_THAT(page, HasSubstr("<li>example 9: 1.000 \xe2\x86\x92 0.000</li>\n\t\t\t<li>and 5 "
                              "more</li>"));
  ASSERT_EQ(job.github.comments(42).size(), 3u);
  EXPECT_THAT(job.github.comments(42)[2].body, HasSubstr("<h2>Per example</h2>"));
}

TEST_F(Examples, WithoutPerExampleFiguresAConfidenceGateFailsAndSaysWhy) {
  flips(5, 3);
  struct Case {
    const char* label;
    std::string examples;  // QUORVANE_EXAMPLES
    int status;            // of the stand-in's experiment-runs answer; 0: it answers
    std::string reason;
    std::string report;  // the report's line, or empty for none
  };
  const Case cases[] = {
      {"not offered", "", 404, "not offered by this LangSmith server",
       "not offered by this LangSmith server"},
      {"a failure", "", 500, "the request failed; the log's warning says why",
       "the request failed; the log&#39;s warning says why"},
      {"turned off", "off", 0, "turned off by QUORVANE_EXAMPLES", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReportJob fresh;
    fresh.langsmith.add(Session{"s-41", "main-41", "d-1", 50, figures(0.97)});
    fresh.langsmith.add(Session{"s-2", "pr-7", "d-1", 90, figures(0.95)});
    if (c.status != 0) fresh.langsmith.set_reply("/experiment-runs", {c.status, "{}"});
    auto inv = fresh.invocation("pr-7");
    inv.env["QUORVANE_BASELINE_EXPERIMENT"] = "main-41";
    inv.env["QUORVANE_GATES"] = "feedback.correctness >= baseline @ 95%";
    inv.env["QUORVANE_RETRIES"] = "0";
    if (!c.examples.empty()) inv.env["QUORVANE_EXAMPLES"] = c.examples;
    const auto outcome = testsupport::run(inv);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err,
              "quorvane: error: gate failed: feedback.correctness: no per-example "
              "comparison (" +
                  c.reason + ") (>= baseline @ 95%)\n");
    const std::string page = fresh.summary();
    if (c.report.empty()) {
      EXPECT_THAT(page, Not(HasSubstr("Per example")));
      for (const auto& r : fresh.langsmith.requests()) EXPECT_EQ(r.method, "GET") << r.target;
    } else {
      EXPECT_THAT(
          page, HasSubstr("<strong>per-example comparison:</strong></span> " + c.report + "</li>"));
    }
  }
}

// Fewer than ten examples in both: no interval, and a confidence gate
// cannot decide.
TEST_F(Examples, FewerThanTenPairsDecideNothing) {
  job.langsmith.add(Session{"s-41", "main-41", "d-1", 50, figures(1)});
  job.langsmith.add(Session{"s-2", "pr-7", "d-1", 90, figures(0.5)});
  auto examples = testsupport::scored_examples("s-41", "correctness", {1, 1, 1, 1});
  testsupport::add_scores(examples, "s-2", "correctness", {0, 1, 0, 1, 1});
  job.langsmith.set_examples("d-1", examples);
  const auto outcome = testsupport::run(invocation("feedback.correctness >= baseline - 0.5 @ 90%"));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "quorvane: error: gate failed: feedback.correctness: no per-example comparison (4 "
            "paired examples, fewer than 10) (>= baseline - 0.5 @ 90%)\n");
  EXPECT_THAT(job.summary(), HasSubstr("5 in this run, 4 in the baseline; 1 new, 0 dropped"));
  EXPECT_THAT(job.summary(), HasSubstr("(no interval under 10 pairs)"));
}

// A label's share is gated like an average: two more of thirty examples
// called rude is within the noise for the paired examples, and over the
// bound for the two shares compared as they are.
TEST_F(Examples, ALabelsShareIsGatedWithAConfidenceToo) {
  const auto tone = [](int rude) {
    return R"(,"run_count":30,"feedback_stats":{"tone":{"n":30,"avg":null,"values":{"polite":)" +
           std::to_string(30 - rude) + R"(,"rude":)" + std::to_string(rude) + "}}}";
  };
  job.langsmith.add(Session{"s-41", "main-41", "d-1", 50, tone(2)});
  job.langsmith.add(Session{"s-2", "pr-7", "d-1", 90, tone(4)});
  std::vector<testsupport::DatasetExample> examples;
  for (int i = 0; i < 30; ++i) {
    const auto label = [](bool rude) {
      return std::string(R"("tone":{"n":1,"avg":null,"values":{")") + (rude ? "rude" : "polite") +
             R"(":1}})";
    };
    examples.push_back(
        {"e-" + std::to_string(i), "", {{"s-41", label(i < 2), ""}, {"s-2", label(i < 4), ""}}});
  }
  job.langsmith.set_examples("d-1", examples);

  const auto held =
      testsupport::run(invocation(R"(feedback.tone["rude"] <= baseline + 0.05 @ 95%)"));
  EXPECT_EQ(held.status, 0) << held.err;
  const auto failed = testsupport::run(invocation(R"(feedback.tone["rude"] <= baseline + 0.05)"));
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.err, ::testing::StartsWith(
                              R"(quorvane: error: gate failed: feedback.tone["rude"] 0.133)"));
  EXPECT_THAT(job.summary(),
              HasSubstr("feedback.tone[&#34;rude&#34;]:</strong></span> no clear change: 30 "
                        "paired examples, 0 lower, 2 higher, 28 equal"));
}

// A confidence where the paired examples cannot decide, and a wrong
// QUORVANE_EXAMPLES, are refused before the command runs.
TEST_F(Examples, RefusalsComeBeforeTheCommand) {
  flips(0, 0);
  struct Case {
    std::string variable, value, err;
  };
  const Case cases[] = {
      {"QUORVANE_GATES", "latency_p99 <= baseline @ 95%",
       "quorvane: error: invalid QUORVANE_GATES condition 1 \"latency_p99 <= baseline @ 95%\": "
       "\"@ 95%\" applies to a feedback average compared with the baseline\n"},
      {"QUORVANE_EXAMPLES", "yes",
       "quorvane: error: invalid QUORVANE_EXAMPLES value \"yes\": want \"on\" or \"off\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ReportJob fresh;
    auto inv = fresh.invocation("pr-7");
    inv.env["QUORVANE_BASELINE_EXPERIMENT"] = "main-41";
    inv.env[c.variable] = c.value;
    const auto outcome = testsupport::run(inv);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.err, ::testing::StartsWith(c.err.substr(0, c.err.size() - 1)));
    EXPECT_FALSE(fresh.command_ran());
    EXPECT_TRUE(fresh.langsmith.requests().empty());
  }
}

}  // namespace
