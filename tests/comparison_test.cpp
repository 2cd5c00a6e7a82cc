/*
 * Pins down, byte for byte, how figures, changes between two runs and the comparison table are
 * rendered. The first two tests feed literal values to the number formatters, and the table tests
 * build on those same forms. A table test makes one or two evaluations with session(), adds gate
 * conditions and their outcomes where needed, passes the metric figures or an empty list to
 * table_of, and compares the HTML that append_table writes. Both output forms are exercised, the
 * one for a GitHub comment and the other one. The tests share no mutable state, so they can run in
 * any order.
 */
#include "report/comparison.hpp"

#include <gtest/gtest.h>

#include <string>

#include "report/figures.hpp"

namespace {

using gates::Unit;

// U+2009 and U+2212, as the table writes them.
#define THIN "\xe2\x80\x89"
// Being a literal of its own matters: a hex escape takes in every hex digit that follows, so
// "\x92" written directly before "0.075" in one literal would swallow the 0. Escapes are resolved
// before adjacent literals are joined, so MINUS "0.075" is right.
#define MINUS "\xe2\x88\x92"

TEST(FigureText, EachUnitInItsForm) {
  struct Case {
    double value;
    Unit unit;
    const char* want;
  };
  // The rows near a limit show that the form is chosen by the rounded value. 9.996 s with two
  // decimals would be 10.00, four digits, so it becomes 10.0; 99.96 s with one decimal would be
  // 100.0, so it becomes 100; $0.99996 with four decimals would reach $1.0000, so it takes the
  // two-decimal form.
  const Case cases[] = {
      // Counts and tokens: whole, grouped in threes.
      {0, Unit::count, "0"},
      {40, Unit::count, "40"},
      {1200, Unit::count, "1" THIN "200"},
      {123456, Unit::count, "123" THIN "456"},
      {3000000000.0, Unit::count, "3" THIN "000" THIN "000" THIN "000"},
      {-1250, Unit::count, MINUS "1" THIN "250"},
      // Latencies: three significant digits, whole from 100 s on.
      {7.4, Unit::seconds, "7.40 s"},
      {0.1234, Unit::seconds, "0.123 s"},
      {12.345, Unit::seconds, "12.3 s"},
      {0.0015, Unit::seconds, "0.00150 s"},
      {9.996, Unit::seconds, "10.0 s"},
      {99.96, Unit::seconds, "100 s"},
      {1234.4, Unit::seconds, "1" THIN "234 s"},
      {0, Unit::seconds, "0.00 s"},
      // Costs: four decimals under $1, two from $1 on.
      {0.25, Unit::dollars, "$0.2500"},
      {0.01234, Unit::dollars, "$0.0123"},
      {0.99996, Unit::dollars, "$1.00"},
      {12.5, Unit::dollars, "$12.50"},
      {1234.5, Unit::dollars, "$1" THIN "234.50"},
      {0, Unit::dollars, "$0.0000"},
      // Feedback scores: three decimals.
      {0.775, Unit::score, "0.775"},
      {0.85, Unit::score, "0.850"},
      {1, Unit::score, "1.000"},
      {-0.5, Unit::score, MINUS "0.500"},
      {-0.0001, Unit::score, "0.000"},  // shows as zero: no minus
      {2048.25, Unit::score, "2" THIN "048.250"},
  };
  for (const auto& c : cases) {
    // Names the row by its expected text when the check below fails. The check is not fatal, so
    // the remaining rows still run.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(report::figure_text(c.value, c.unit), c.want);
  }
}

TEST(ChangeText, SignedDifferenceAndRelativeChange) {
  struct Case {
    double value, baseline;
    Unit unit;
    const char* want;
  };
  // Each change is value minus baseline, then that difference divided by the baseline: 7.4 - 5.8 =
  // 1.6, and 1.6 / 5.8 = 27.6 %. The two parts are rounded and signed separately, which is why
  // 7.404 against 7.4 gives an unsigned 0.00 s beside +0.1 %. The row with the 32-bit limits has a
  // difference of -4294967295, which a 32-bit integer could not hold.
  const Case cases[] = {
      {0.775, 0.85, Unit::score, MINUS "0.075 (" MINUS "8.8 %)"},
      {0.9, 0.87, Unit::score, "+0.030 (+3.4 %)"},
      {0.87, 0.87, Unit::score, "0.000 (0.0 %)"},
      {0.8700001, 0.87, Unit::score, "0.000 (0.0 %)"},  // shows as zero: no sign
      {7.4, 5.8, Unit::seconds, "+1.60 s (+27.6 %)"},
      // With the decimals of the larger value.
      {7.404, 7.4, Unit::seconds, "0.00 s (+0.1 %)"},
      {0.0015, 0.0012, Unit::seconds, "+0.00030 s (+25.0 %)"},
      {1200, 2450, Unit::count, MINUS "1" THIN "250 (" MINUS "51.0 %)"},
      {10, 10, Unit::count, "0 (0.0 %)"},
      {5, 0, Unit::count, "+5"},  // no relative change of a zero baseline
      {0, 3, Unit::count, MINUS "3 (" MINUS "100.0 %)"},
      {-2147483648.0, 2147483647.0, Unit::count,
       MINUS "4" THIN "294" THIN "967" THIN "295 (" MINUS "200.0 %)"},
      {0.26, 0.25, Unit::dollars, "+$0.0100 (+4.0 %)"},
      {2.5, 0.5, Unit::dollars, "+$2.00 (+400.0 %)"},
      // Relative to the baseline's size, so that the sign says which way it
      // moved.
      {-0.5, -1, Unit::score, "+0.500 (+50.0 %)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(report::change_text(c.value, c.baseline, c.unit), c.want);
  }
}

// Gives both sides of a comparison identical run count, tokens, cost and latencies. A test then
// alters just the fields that should differ, and whatever it leaves alone is expected to count as
// unchanged.
langsmith::Evaluation session(std::string id, std::string name, langsmith::FeedbackStats feedback) {
  langsmith::Evaluation e;
  e.ID = std::move(id);
  e.Name = std::move(name);
  e.RunCount = 40;
  e.TotalTokens = 18432;
  e.TotalCost = 0.25;
  e.LatencyP50 = 1.5;
  e.LatencyP99 = 7.4;
  e.FeedbackStats = std::move(feedback);
  return e;
}

// Pairs the conditions parsed from the text with hand-written outcomes. No gate is evaluated here,
// so the outcomes have to be listed in the order of the conditions, one for each.
gates::Results results(const std::string& text, std::vector<gates::Outcome> outcomes) {
  auto parsed = gates::parse(text, "QUORVANE_GATES");
  // The message is evaluated only when the expectation fails, so error() is not called on a
  // successful parse. The failure is not fatal: the next line falls back to an empty condition
  // list and the test goes on.
  EXPECT_TRUE(parsed) << parsed.error().message();
  return {parsed.value_or(std::vector<gates::Condition>{}), std::move(outcomes)};
}

std::string html(const report::Table& table, report::PrepOutputForGithub form) {
  std::string out;
  report::append_table(out, table, form);
  return out;
}

// The heading with all six columns, for a table that has both gates and a baseline. Without gates
// the first and last columns go; without a baseline the "baseline" and "change" columns go.
constexpr char kHeading[] =
    "<table class=\"comparison\">\n<tr><th></th><th align=\"left\">metric</th><th "
    "align=\"right\">this run</th><th align=\"right\">baseline</th><th "
    "align=\"right\">change</th><th align=\"left\">gate</th></tr>\n";

// Gated rows first, in the order the conditions name them; then the other
// compared metrics, a feedback key's average carrying its count; a count
// that changed has a row of its own; what did not change at all is folded
// into one line.
TEST(ComparisonTable, GatedRowsFirstThenWhatChangedThenOneLineOfTheUnchanged) {
  // The second key holds characters that matter both to the quoting of keys and to HTML. Its
  // average is the same on both sides while its count drops from 40 to 38, so only the count earns
  // a row. "style" exists in this run alone.
  const auto run = session("s-2", "pr-7",
                           {{"correctness", {40, 0.775}},
                            {"a<b&\"c", {38, 0.5}},
                            {"helpfulness", {40, 0.9}},
                            {"style", {4, 0.5}}});
  // "tone" exists in the baseline alone, so its row shows a dash for this run and carries no
  // (n=...).
  auto base = session("s-1", "main-1233",
                      {{"correctness", {40, 0.85}},
                       {"a<b&\"c", {40, 0.5}},
                       {"helpfulness", {40, 0.9}},
                       {"tone", {3, 1}}});
  base.LatencyP99 = 5.8;
  base.TotalTokens = 17904;
  // latency_p99 is named twice, yet gets one row: its conditions are joined with "; " and one
  // failure marks the row as failed although the second condition held. The bounds follow from the
  // baseline: 5.8 + 10 % = 6.38 and 0.85 - 0.02 = 0.83. total_cost did not change, but being gated
  // keeps it out of the unchanged line.
  const auto gates = results(
      "latency_p99 <= baseline + 10%; feedback.correctness >= baseline - 0.02; total_cost <= 1; "
      "latency_p99 <= 10",
      {gates::Outcome{false, 7.4, 5.8, 6.38, "7.4 > 6.38"},
       gates::Outcome{false, 0.775, 0.85, 0.83, "0.775 < 0.83"},
       gates::Outcome{true, 0.25, std::nullopt, 1, ""},
       gates::Outcome{true, 7.4, std::nullopt, 10, ""}});
  const auto compared = report::metric_figures(run, &base);
  const report::Table table = report::table_of(compared, true, run, &base, gates);
  // The key is first quoted, with a backslash before its inner quote, and then escaped for HTML,
  // hence the backslash followed by &#34;. The total_cost row shows a baseline although its
  // outcome has none, so that cell comes from the compared figures.
  EXPECT_EQ(
      html(table, report::PrepOutputForGithub::yes),
      std::string(kHeading) +
          "<tr><td class=\"failed\">\xe2\x9d\x8c</td><td>latency_p99</td><td align=\"right\">7.40 "
          "s</td><td align=\"right\">5.80 s</td><td align=\"right\">+1.60 s (+27.6 "
          "%)</td><td>&lt;= "
          "baseline + 10%; &lt;= 10</td></tr>\n"
          "<tr><td class=\"failed\">\xe2\x9d\x8c</td><td>feedback.correctness (n=40)</td><td "
          "align=\"right\">0.775</td><td align=\"right\">0.850</td><td align=\"right\">" MINUS
          "0.075 (" MINUS
          "8.8 %)</td><td>&gt;= baseline - 0.02</td></tr>\n"
          "<tr><td class=\"held\">\xe2\x9c\x85</td><td>total_cost</td><td "
          "align=\"right\">$0.2500</td><td align=\"right\">$0.2500</td><td "
          "align=\"right\">$0.0000 (0.0 %)</td><td>&lt;= 1</td></tr>\n"
          "<tr class=\"feedback\"><td></td><td>feedback.&#34;a&lt;b&amp;\\&#34;c&#34;.n</td><td "
          "align=\"right\">38</td><td align=\"right\">40</td><td align=\"right\">" MINUS "2 (" MINUS
          "5.0 %)</td><td></td></tr>\n"
          "<tr class=\"feedback\"><td></td><td>feedback.style (n=4)</td><td "
          "align=\"right\">0.500</td><td align=\"right\">\xe2\x80\x93</td><td "
          "align=\"right\">\xe2\x80\x93</td><td></td></tr>\n"
          "<tr class=\"feedback\"><td></td><td>feedback.tone</td><td "
          "align=\"right\">\xe2\x80\x93</td><td align=\"right\">1.000</td><td "
          "align=\"right\">\xe2\x80\x93</td><td></td></tr>\n"
          "<tr><td></td><td>total_tokens</td><td align=\"right\">18" THIN
          "432</td><td align=\"right\">17" THIN
          "904</td><td align=\"right\">+528 (+2.9 "
          "%)</td><td></td></tr>\n"
          "</table>\n"
          "<p>unchanged: feedback.&#34;a&lt;b&amp;\\&#34;c&#34;, feedback.helpfulness, run_count, "
          "latency_p50</p>");
}

// What the service did not report is "–", never 0; a key given as labels
// (no average) shows how each label's share moved, from the baseline to
// this run.
TEST(ComparisonTable, NotReportedFiguresAndLabelShares) {
  // Shares are label counts over their total: 2 of 3 gives 66.7 %, 6 of 10 gives 60 % without a
  // decimal.
  auto run = session("s-2", "pr-7",
                     {{"correctness", {10, 0.9}},
                      {"tone", {10, std::nullopt, {{"polite", 6}, {"rude", 3}, {"sharp", 1}}}},
                      {"style", {3, std::nullopt, {{"plain", 2}, {"terse", 1}}}}});
  run.RunCount.reset();
  // "sharp" is missing from a key the baseline does have, so its share starts at 0 %. "style" is
  // missing as a whole, so its labels start from a dash.
  auto base = session("s-1", "main-1233",
                      {{"correctness", {10, std::nullopt}},
                       {"tone", {10, std::nullopt, {{"polite", 7}, {"rude", 3}}}}});
  base.LatencyP99.reset();
  const report::Table table =
      report::table_of(report::metric_figures(run, &base), true, run, &base, {});
  const std::string dash = "\xe2\x80\x93";
  const std::string to = " \xe2\x86\x92 ";
  // A label whose share stayed put, such as "rude" at 30 %, is still listed when its key has a
  // row.
  EXPECT_EQ(html(table, report::PrepOutputForGithub::no),
            "<table class=\"comparison\">\n<tr><th align=\"left\">metric</th><th "
            "align=\"right\">this run</th><th align=\"right\">baseline</th><th "
            "align=\"right\">change</th></tr>\n"
            "<tr class=\"feedback\"><td>feedback.correctness (n=10)</td><td "
            "align=\"right\">0.900</td><td align=\"right\">" +
                dash + "</td><td align=\"right\">" + dash +
                "</td></tr>\n"
                "<tr class=\"feedback\"><td>feedback.style (n=3)</td><td align=\"right\">" +
                dash + "</td><td align=\"right\">" + dash + "</td><td align=\"right\">plain " +
                dash + to + "66.7 %, terse " + dash + to +
                "33.3 %</td></tr>\n"
                "<tr class=\"feedback\"><td>feedback.tone (n=10)</td><td align=\"right\">" +
                dash + "</td><td align=\"right\">" + dash + "</td><td align=\"right\">polite 70 %" +
                to + "60 %, rude 30 %" + to + "30 %, sharp 0 %" + to +
                "10 %</td></tr>\n"
                "<tr><td>run_count</td><td align=\"right\">" +
                dash + "</td><td align=\"right\">40</td><td align=\"right\">" + dash +
                "</td></tr>\n"
                "<tr><td>latency_p99</td><td align=\"right\">7.40 s</td><td align=\"right\">" +
                dash + "</td><td align=\"right\">" + dash +
                "</td></tr>\n"
                "</table>\n<p>unchanged: total_tokens, total_cost, latency_p50</p>");
}

TEST(ComparisonTable, WithoutABaselineTheGatedMetricsAlone) {
  const auto run = session("s-2", "pr-7", {{"correctness", {40, 0.775}}});
  const auto gates =
      results("feedback.correctness >= 0.8; feedback.style.n >= 1",
              {gates::Outcome{false, 0.775, std::nullopt, 0.8, "0.775 < 0.8"},
               gates::Outcome{false, std::nullopt, std::nullopt, 1, "not in this run"}});
  // The list of compared figures is empty, so the (n=40) in the expected row can only come from
  // the run itself; the outcomes do not carry it.
  const report::Table table = report::table_of({}, false, run, nullptr, gates);
  // No line of unchanged metrics follows, so the output ends at the closing tag without a line
  // feed.
  EXPECT_EQ(html(table, report::PrepOutputForGithub::no),
            "<table class=\"comparison\">\n<tr><th></th><th align=\"left\">metric</th><th "
            "align=\"right\">this run</th><th align=\"left\">gate</th></tr>\n"
            "<tr><td class=\"failed\">\xe2\x9d\x8c</td><td>feedback.correctness (n=40)</td><td "
            "align=\"right\">0.775</td><td>&gt;= 0.8</td></tr>\n"
            "<tr><td class=\"failed\">\xe2\x9d\x8c</td><td>feedback.style.n</td><td "
            "align=\"right\">\xe2\x80\x93</td><td>&gt;= 1</td></tr>\n"
            "</table>");
  // Nothing gated, nothing compared: no table.
  EXPECT_EQ(html(report::table_of({}, true, run, nullptr, {}), report::PrepOutputForGithub::no),
            "");
}

TEST(ComparisonTable, TheLineOfUnchangedMetricsNamesTwentyAndCountsTheRest) {
  langsmith::FeedbackStats feedback;
  for (int i = 0; i < 30; ++i) {
    // Starting at 100 keeps every key three digits long, so sorting by name and by number give the
    // same order.
    feedback.insert_or_assign("k" + std::to_string(100 + i), {1, 0.5});
  }
  const auto run = session("s-2", "pr-7", feedback);
  const auto base = session("s-1", "main", feedback);
  const report::Table table =
      report::table_of(report::metric_figures(run, &base), true, run, &base, {});
  // With no rows the table element is left out altogether, and the paragraph is the whole output.
  EXPECT_TRUE(table.rows.empty());
  std::string want = "<p>unchanged: ";
  for (int i = 0; i < 20; ++i)
    want += (i > 0 ? ", feedback.k" : "feedback.k") + std::to_string(100 + i);
  want += " and 15 more</p>";  // ten keys and the five own metrics
  EXPECT_EQ(html(table, report::PrepOutputForGithub::yes), want);
}

// A key's text never ends its cell or its line: a line feed in it is a
// character reference in the comment form.
TEST(ComparisonTable, KeysWithLineBreaksStayInTheirCell) {
  // A blank line ends an HTML block in Markdown, so raw line feeds here would let the rest of the
  // key be read as a heading.
  const std::string key = "\n\n# heading\n![x](http://elsewhere/p.png)";
  // The averages differ, 0.5 against 0.25, so that the key gets a row of its own instead of a
  // place in the unchanged line.
  const auto run = session("s-2", "pr-7", {{key, {1, 0.5}}});
  const auto base = session("s-1", "main", {{key, {1, 0.25}}});
  const report::Table table =
      report::table_of(report::metric_figures(run, &base), true, run, &base, {});
  const std::string comment = html(table, report::PrepOutputForGithub::yes);
  EXPECT_NE(
      comment.find("<td>feedback.&#34;&#10;&#10;# heading&#10;![x](http://elsewhere/p.png)&#34; "
                   "(n=1)</td>"),
      std::string::npos)
      << comment;
  // In the other form the line feeds stay as they are, since HTML treats them as plain white space
  // inside a cell.
  const std::string page = html(table, report::PrepOutputForGithub::no);
  EXPECT_NE(page.find("<td>feedback.&#34;\n\n# heading\n"), std::string::npos) << page;
}

}  // namespace
