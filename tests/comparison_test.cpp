#include "report/comparison.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using report::change_text;
using report::Figure;

TEST(ChangeText, SignedDifferenceAndPercentage) {
  struct Case {
    double value, baseline;
    Figure figure;
    const char* want;
  };
  const Case cases[] = {
      {0.9, 0.87, Figure::real, "+0.030 (+3.4%)"},
      {1200, 2450, Figure::whole, "-1 250 (-51.0%)"},
      {10, 10, Figure::whole, "0 (0.0%)"},
      {5, 0, Figure::whole, "+5"},  // no percentage of a zero baseline
      {0, 3, Figure::whole, "-3 (-100.0%)"},
      {-2147483648.0, 2147483647.0, Figure::whole, "-4 294 967 295 (-200.0%)"},
      {1234567, 0, Figure::whole, "+1 234 567"},
      {0.87, 0.87, Figure::real, "0.000 (0.0%)"},
      {0.8700001, 0.87, Figure::real, "0.000 (0.0%)"},  // rounds to zero: no sign
      {0.8699999, 0.87, Figure::real, "0.000 (0.0%)"},
      // Three significant digits of the larger value, at least three decimals.
      {0.0015, 0.0012, Figure::real, "+0.00030 (+25.0%)"},
      {4, 5, Figure::real, "-1.000 (-20.0%)"},
      {2048.5, 1024, Figure::real, "+1 024.500 (+100.0%)"},
      {0.25, 0, Figure::real, "+0.250"},
      // Relative to the baseline's size, so the sign says which way it moved.
      {-0.5, -1, Figure::real, "+0.500 (+50.0%)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(change_text(c.value, c.baseline, c.figure), c.want);
  }
}

langsmith::Evaluation session(std::string id, std::string name) {
  langsmith::Evaluation e;
  e.ID = std::move(id);
  e.Name = std::move(name);
  e.TenantID = "t-1";
  e.ReferenceDatasetID = "d-1";
  e.RunCount = 3;
  e.TotalTokens = 30;
  e.TotalCost = 0.5;
  e.LatencyP50 = 1;
  e.LatencyP99 = 2;
  return e;
}

TEST(ComparisonSection, GatesWithTheirValuesAndReasons) {
  langsmith::Baseline none;  // no baseline asked for: the gates alone
  gates::Results results;
  auto parsed = gates::parse(
      "latency_p99 <= 3; feedback.\"a<b\" >= 0.5; total_cost <= baseline + 10%", "QUORVANE_GATES");
  ASSERT_TRUE(parsed) << parsed.error().message();
  results.conditions = *parsed;
  results.outcomes = {
      gates::Outcome{true, 2, std::nullopt, 3, ""},
      gates::Outcome{false, std::nullopt, std::nullopt, 0.5, "not in this run"},
      gates::Outcome{false, 0.5, 0.4, 0.4 * 1.1, "0.5 > 0.44"},
  };
  EXPECT_EQ(
      report::comparison_section(session("s-2", "pr"), "/compare", none, results),
      "<h2>Gates</h2>\n<ul>\n"
      "\t<li class=\"entry\" id=\"gate-1\"><span class=\"key\"><strong>latency_p99 &lt;= 3:"
      "</strong></span> held (this run 2, threshold 3)</li>\n"
      "\t<li class=\"entry\" id=\"gate-2\"><span class=\"key\"><strong>feedback.&#34;a&lt;b&#34; "
      "&gt;= 0.5:</strong></span> <strong>failed</strong> (threshold 0.5): not in this run</li>\n"
      "\t<li class=\"entry\" id=\"gate-3\"><span class=\"key\"><strong>total_cost &lt;= baseline "
      "+ 10%:</strong></span> <strong>failed</strong> (this run 0.5, threshold 0.44, baseline "
      "0.4): 0.5 &gt; 0.44</li>\n"
      "</ul>");
}

TEST(ComparisonSection, ABaselineNameIsEscapedAndItsLinkKeptWhenItIsOne) {
  langsmith::Baseline baseline;
  baseline.request = {langsmith::BaselineRequest::Kind::exact, "<main>"};
  baseline.found = session("s-1", "<main>");
  baseline.experiment_url = "https://smith.example/o/t-1/datasets/d-1/compare?selectedSessions=s-1";
  const std::string with_link =
      report::comparison_section(session("s-2", "pr"), "/x?selectedSessions=s-2", baseline, {});
  EXPECT_NE(with_link.find("<a href=\"https://smith.example/o/t-1/datasets/d-1/compare?"
                           "selectedSessions=s-1\" target=\"_blank\">&lt;main&gt;</a>"),
            std::string::npos)
      << with_link;
  EXPECT_NE(with_link.find("<a href=\"/x?selectedSessions=s-2%2Cs-1\" target=\"_blank\">"),
            std::string::npos);
  // The figures are there, the feedback of neither run is.
  EXPECT_NE(with_link.find("<tr><td>total_cost</td><td>0.5</td><td>0.5</td><td>0.000 (0.0%)"),
            std::string::npos);
  EXPECT_EQ(with_link.find("class=\"feedback\""), std::string::npos);

  baseline.experiment_url = "not a link";
  const std::string without_link =
      report::comparison_section(session("s-2", "pr"), "/x", baseline, {});
  EXPECT_NE(without_link.find("<strong>baseline:</strong></span> &lt;main&gt;</li>"),
            std::string::npos)
      << without_link;
}

// What the service did not report shows as a dash, never as 0; a key given
// as labels shows each label's share, from the baseline to this run.
TEST(ComparisonSection, NotReportedFiguresAndLabelShares) {
  langsmith::Evaluation run = session("s-2", "pr");
  run.RunCount.reset();
  run.LatencyP99.reset();
  run.FeedbackStats = langsmith::FeedbackStats{
      {"correctness", {10, 0.9}},
      {"tone", {10, std::nullopt, {{"polite", 6}, {"rude", 3}, {"sharp", 1}}}},
      {"style", {4, std::nullopt, {{"plain", 4}}}}};
  langsmith::Baseline baseline;
  baseline.request = {langsmith::BaselineRequest::Kind::exact, "main"};
  baseline.found = session("s-1", "main");
  baseline.found->FeedbackStats =
      langsmith::FeedbackStats{{"correctness", {10, std::nullopt}},
                               {"tone", {10, std::nullopt, {{"polite", 7}, {"rude", 3}}}}};
  const std::string section = report::comparison_section(run, "/x", baseline, {});
  const std::string table = section.substr(section.find("<table"));
  EXPECT_EQ(table,
            "<table class=\"comparison\">\n"
            "<tr><th>metric</th><th>this run</th><th>baseline</th><th>change</th></tr>\n"
            "<tr class=\"feedback\"><td>feedback.correctness</td><td>0.9</td><td>\u2013</td>"
            "<td>\u2013</td></tr>\n"
            "<tr class=\"feedback\"><td>feedback.correctness.n</td><td>10</td><td>10</td>"
            "<td>0 (0.0%)</td></tr>\n"
            "<tr class=\"feedback\"><td>feedback.style</td><td>\u2013</td><td></td>"
            "<td>plain \u2013 \u2192 100 %</td></tr>\n"
            "<tr class=\"feedback\"><td>feedback.style.n</td><td>4</td><td></td><td>new</td></tr>\n"
            "<tr class=\"feedback\"><td>feedback.tone</td><td>\u2013</td><td>\u2013</td>"
            "<td>polite 70 % \u2192 60 %, rude 30 % \u2192 30 %, sharp 0 % \u2192 10 %</td></tr>\n"
            "<tr class=\"feedback\"><td>feedback.tone.n</td><td>10</td><td>10</td>"
            "<td>0 (0.0%)</td></tr>\n"
            "<tr><td>run_count</td><td>\u2013</td><td>3</td><td>\u2013</td></tr>\n"
            "<tr><td>total_tokens</td><td>30</td><td>30</td><td>0 (0.0%)</td></tr>\n"
            "<tr><td>total_cost</td><td>0.5</td><td>0.5</td><td>0.000 (0.0%)</td></tr>\n"
            "<tr><td>latency_p50</td><td>1</td><td>1</td><td>0.000 (0.0%)</td></tr>\n"
            "<tr><td>latency_p99</td><td>\u2013</td><td>2</td><td>\u2013</td></tr>\n"
            "</table>");
}

TEST(FailureNote, SaysTheCommandFailedWithTheErrorsText) {
  EXPECT_EQ(report::failure_note("failed running command: exec: \"x<y\": not found"),
            "<p><strong>The evaluation command failed:</strong> failed running command: exec: "
            "&#34;x&lt;y&#34;: not found</p>");
}

}  // namespace
