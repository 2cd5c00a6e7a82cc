/*
 * Tests how report::fit_comment shortens a rendered report to a size limit, counted either in code
 * points or in bytes. The helpers build a session record as JSON, run it through the real
 * renderer, with or without an overview above the report, and give the result to fit_comment.
 * Expected texts are put together from smaller renderings or written out in full, and most limits
 * are computed from their lengths, so that the tests stand exactly on the edge between fitting and
 * not fitting. Together they pin down the order of cuts: the report's feedback entries, the lists
 * of examples, the table's feedback rows, the lines of the measures, and at last everything but
 * the closing line.
 */
#include "report/comment_fit.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "langsmith/evaluation.hpp"
#include "langsmith/example_comparison.hpp"
#include "report/comparison.hpp"
#include "report/json_to_html.hpp"
#include "report/overview.hpp"

namespace {

using report::FittedComment;
using report::Measure;

// A record as the run hands it to the renderer, with `keys` feedback
// entries named key_000, key_001, ... (the order the report lists them in).
std::string record(std::size_t keys, const std::string& key_suffix = "") {
  // The opening object is left unfinished here: feedback_stats is filled by the loop, and the two
  // braces at the end close it and the record. With no keys it becomes an empty object, which
  // still renders as a report, the frame that the tests compare against.
  std::string out = R"({"id":"s-1","name":"demo","reference_dataset_id":"d-1","tenant_id":"t-1",)"
                    R"("test_run_number":3,"total_tokens":1200,"run_count":10,"total_cost":0.25,)"
                    R"("latency_p50":1.5,"latency_p99":4,"feedback_stats":{)";
  for (std::size_t i = 0; i < keys; ++i) {
    char name[32];
    // Three padded digits make the order by name equal to the order by number for up to 1000 keys;
    // without the padding key_10 would sort before key_2.
    std::snprintf(name, sizeof name, "key_%03zu", i);
    if (i > 0) out += ",";
    // The index plus one is written as the digits after "0.", so averages do not rise evenly:
    // index 0 gives 0.1, index 9 gives 0.10 (again 0.1) and index 119 gives 0.120. None is zero,
    // which overview() relies on when it halves them.
    out += "\"" + std::string(name) + key_suffix + R"(":{"n":10,"avg":0.)" + std::to_string(i + 1) +
           "}";
  }
  return out + "}}";
}

std::string comment_form(const std::string& json, const std::string& url = "/compare?a=1&b=2",
                         const std::string& name = "demo") {
  // A failed rendering is recorded and an empty string returned, so the calling test goes on and
  // its own comparisons fail as well.
  auto html = report::ConvertJSONToHTML(json, name, url, report::PrepOutputForGithub::yes);
  EXPECT_TRUE(html) << html.error().message();
  return html.value_or("");
}

// The closing line rebuilt independently of the code under test. The verb follows the number left
// out, not the total: "1 of 3 feedback entries is", "2 of 3 feedback entries are". The link is
// inserted as given, so callers pass it already escaped; an empty one drops the words " and at "
// too.
std::string closing(std::size_t left_out, std::size_t entries, const std::string& link) {
  return "<p>" + std::to_string(left_out) + " of " + std::to_string(entries) +
         (left_out == 1 ? " feedback entries is" : " feedback entries are") +
         " left out here to stay within GitHub's size limit. The whole report is in "
         "summary.html among the CI job's artifacts" +
         (link.empty() ? "" : " and at " + link) + ".</p>";
}

// The default URL of comment_form as the report shows it, with & escaped both in the attribute and
// in the text.
const std::string kLink =
    "<a href=\"/compare?a=1&amp;b=2\" target=\"_blank\">/compare?a=1&amp;b=2</a>";

// Every element opened is closed, in order; comments are skipped.
bool well_formed(const std::string& html) {
  // Names of the elements still open, innermost last. An element without an end tag, such as <br>,
  // would stay here and make the result false, so this check suits only HTML that closes whatever
  // it opens.
  std::vector<std::string> open;
  for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    if (html.compare(at, 4, "<!--") == 0) {
      // Moves to the comment's end, from where the loop searches on. Without this step "!--" would
      // be pushed as the name of an open element.
      at = html.find("-->", at + 4);
      if (at == std::string::npos) return false;
      continue;
    }
    const std::size_t end = html.find('>', at);
    // A tag cut off before its ">" counts as malformed, which is what a cut in the middle of an
    // entry could leave behind.
    if (end == std::string::npos) return false;
    const bool closing_tag = html[at + 1] == '/';
    const std::size_t name_begin = at + (closing_tag ? 2 : 1);
    // The name ends at the first space or at the ">", so attributes are not part of what an end
    // tag has to match.
    const std::size_t name_end = html.find_first_of(" >", name_begin);
    const std::string name = html.substr(name_begin, name_end - name_begin);
    if (!closing_tag) {
      open.push_back(name);
    } else if (open.empty() || open.back() != name) {
      return false;
    } else {
      open.pop_back();
    }
    at = end;
  }
  return open.empty();
}

// The limit is inclusive: a comment exactly as long as the limit is returned byte for byte. This
// report is plain ASCII, so both measures give the same length and the same expectations serve for
// both. The entries are counted even when nothing is cut.
TEST(CommentFit, AReportWithinTheLimitStaysAsItIs) {
  const std::string comment = comment_form(record(40));
  for (const Measure unit : {Measure::code_points, Measure::bytes}) {
    for (const std::size_t limit : {comment.size(), comment.size() + 1, std::size_t{1} << 20}) {
      const FittedComment fitted = report::fit_comment(comment, limit, unit);
      EXPECT_FALSE(fitted.shortened);
      EXPECT_EQ(fitted.text, comment);
      EXPECT_EQ(fitted.length, comment.size());
      EXPECT_EQ(fitted.entries, 40u);
      EXPECT_EQ(fitted.entries_left_out, 0u);
    }
  }
}

// The shortened report is the report of the first k entries, k as large as
// the limit allows, with the closing line after it.
TEST(CommentFit, KeepsTheFrameAndAsManyWholeEntriesAsFit) {
  constexpr std::size_t kEntries = 120;
  const std::string comment = comment_form(record(kEntries));
  // Rendering each shorter record separately gives an expected text that does not depend on how
  // fit_comment finds the ends of entries.
  std::vector<std::string> with_first;  // the report of the first k entries
  for (std::size_t k = 0; k <= kEntries; ++k) with_first.push_back(comment_form(record(k)));
  const auto shortened = [&](std::size_t k) {
    return with_first[k] + "\n" + closing(kEntries - k, kEntries, kLink);
  };

  // The first limit is the largest that still forces a cut, and the last is the smallest at which
  // the report's frame, with no entry in it, can stay.
  std::vector<std::size_t> limits = {comment.size() - 1, comment.size() / 2, comment.size() / 7,
                                     shortened(0).size()};
  // Limits at which exactly k entries fit, and one below.
  for (const std::size_t k : {1u, 13u, 119u}) {
    // At the exact size k entries stay; one less must drop a whole entry, never a part of one. For
    // k = 13 the pair of limits therefore expects 13 and then 12 entries.
    limits.push_back(shortened(k).size());
    limits.push_back(shortened(k).size() - 1);
  }
  for (const std::size_t limit : limits) {
    SCOPED_TRACE(limit);
    // Counts up from the bare frame and stops at the first size over the limit. It goes no higher
    // than 119 of 120, because a shortened comment leaves out at least one entry.
    std::size_t want_kept = 0;
    while (want_kept + 1 < kEntries && shortened(want_kept + 1).size() <= limit) ++want_kept;
    const FittedComment fitted = report::fit_comment(comment, limit, Measure::code_points);
    EXPECT_TRUE(fitted.shortened);
    EXPECT_EQ(fitted.text, shortened(want_kept));
    EXPECT_LE(fitted.text.size(), limit);
    EXPECT_EQ(fitted.length, fitted.text.size());
    // The full length is that of the comment before shortening, whereas length describes the
    // returned text.
    EXPECT_EQ(fitted.full_length, comment.size());
    EXPECT_EQ(fitted.entries, kEntries);
    EXPECT_EQ(fitted.entries_left_out, kEntries - want_kept);
    EXPECT_TRUE(well_formed(fitted.text)) << fitted.text;
    // The entries after feedback_stats are all there.
    EXPECT_NE(fitted.text.find("id=\"total_cost\""), std::string::npos);
  }
}

// Checks the measure by itself first, then that fit_comment applies the unit it is given to the
// limit.
TEST(CommentFit, CountsCodePointsAsGitHubDoes) {
  struct Case {
    std::string text;
    std::size_t code_points;
  };
  // Well-formed sequences count once whatever their length: the third text has 2 + 3 + 4 = 9 bytes
  // but 3 code points. Malformed input is not rejected and counts once per byte, so the three
  // bytes of an encoded surrogate count as 3.
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 3},  // é € 😀
      {"\xff\xfe", 2},                              // each invalid byte one U+FFFD
      {"\xe2\x82", 2},                              // a cut sequence likewise
      {"\xed\xa0\x80", 3},                          // an encoded surrogate likewise
  };
  for (const auto& c : cases) {
    EXPECT_EQ(report::measure(c.text, Measure::code_points), c.code_points) << c.text;
    EXPECT_EQ(report::measure(c.text, Measure::bytes), c.text.size());
  }

  // Two bytes to a character: within the limit in characters, not in bytes.
  const std::string comment = comment_form(record(60, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"));
  const std::size_t characters = report::measure(comment, Measure::code_points);
  // Without a difference between the two sizes the same limit could not separate the units, and
  // the rest of the test would prove nothing.
  ASSERT_LT(characters, comment.size());
  const FittedComment as_characters =
      report::fit_comment(comment, characters, Measure::code_points);
  EXPECT_FALSE(as_characters.shortened);
  EXPECT_EQ(as_characters.text, comment);
  const FittedComment as_bytes = report::fit_comment(comment, characters, Measure::bytes);
  EXPECT_TRUE(as_bytes.shortened);
  EXPECT_LE(as_bytes.text.size(), characters);
  EXPECT_GT(as_bytes.entries_left_out, 0u);
}

// fit_comment receives only the comment, a limit and a unit, so the link in its closing line has
// to come from the comment's own text. The cases cover an https address, which becomes a link,
// text that is shown escaped without one, and an empty address, which is not mentioned at all. An
// unescaped <b> would also fail well_formed, as nothing closes it.
TEST(CommentFit, TheClosingLineLinksAsTheReportDoes) {
  struct Case {
    std::string url, want_link;
  };
  const Case cases[] = {
      {"https://smith.example/o/t/datasets/d/compare?selectedSessions=s&x=1",
       "<a href=\"https://smith.example/o/t/datasets/d/compare?selectedSessions=s&amp;x=1\" "
       "target=\"_blank\">https://smith.example/o/t/datasets/d/compare?selectedSessions=s&amp;x=1"
       "</a>"},
      {"javascript:alert('x')", "javascript:alert(&#39;x&#39;)"},
      {"not a link <b>", "not a link &lt;b&gt;"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Long keys, so that leaving one out makes room for the closing line.
    const std::string suffix(200, 'z');
    // Three entries are rendered and two expected. The key stands in an entry twice, so dropping
    // one frees over 400 characters, more than the closing line takes.
    const std::string comment = comment_form(record(3, suffix), c.url);
    const std::string two = comment_form(record(2, suffix), c.url);
    const std::string want = two + "\n" + closing(1, 3, c.want_link);
    // The limit is the exact size of the expected text, so a closing line even one character
    // longer than expected would cost a further entry.
    const FittedComment fitted = report::fit_comment(comment, want.size(), Measure::code_points);
    EXPECT_EQ(fitted.text, want);
    EXPECT_TRUE(well_formed(fitted.text)) << fitted.text;
  }
}

// The fallbacks once even the frame is too long: the closing line with its link, and the same line
// without the link when that is too long or when the text has none to take. Its wording differs
// from the usual closing line, since no part of the report is left to count from.
TEST(CommentFit, WhenNothingOfTheReportFitsTheClosingLineStandsAlone) {
  const std::string tail = " The whole report is in summary.html among the CI job's artifacts";
  const std::string head = "<p>The report is left out here: it exceeds GitHub's size limit.";
  const std::string alone = head + tail + " and at " + kLink + ".</p>";
  const std::string bare = head + tail + ".</p>";
  struct Case {
    std::string name, comment;
    std::size_t limit;
    std::string want;
  };
  // The name stands in the heading, outside the feedback entries, so no removal of entries can
  // bring this report under 2000.
  const std::string long_name(3000, 'n');
  const Case cases[] = {
      {"name too long", comment_form(record(5), "/compare?a=1&b=2", long_name), 2000, alone},
      {"link too long as well", comment_form(record(5), "/compare?a=1&b=2", long_name),
       alone.size() - 1, bare},
      {"no feedback entries", comment_form(R"({"name":"x","feedback_stats":null})"), 300,
       head + tail + " and at " + kLink + ".</p>"},
      {"not a report", std::string(300, 'x'), 200, bare},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FittedComment fitted = report::fit_comment(c.comment, c.limit, Measure::code_points);
    EXPECT_TRUE(fitted.shortened);
    EXPECT_EQ(fitted.text, c.want);
    EXPECT_EQ(fitted.length, c.want.size());
    // Holds for the report without feedback entries too, where both counts are equal although
    // nothing could be taken out.
    EXPECT_EQ(fitted.entries_left_out, fitted.entries);
    EXPECT_TRUE(well_formed(fitted.text));
  }
}

// An overview as the run puts one above the report: the verdict and the
// table of this run of `keys` feedback entries against a baseline with the
// same keys, each changed, and one gate.
report::Overview overview(std::size_t keys,
                          const langsmith::ExampleComparison* examples = nullptr) {
  // The decoder expects a list of sessions, hence the brackets around the single record.
  auto run = langsmith::decode_evaluations("[" + record(keys) + "]");
  EXPECT_TRUE(run) << run.error().message();
  langsmith::Baseline baseline;
  baseline.request = {langsmith::BaselineRequest::Kind::exact, "main-1"};
  // The baseline starts as a copy of the run, so the session's own metrics are equal on both sides
  // and end up in the table's "unchanged" line; only the identifier and the feedback are then
  // replaced.
  baseline.found = run->at(0);
  baseline.found->ID = "s-0";
  baseline.found->FeedbackStats = langsmith::FeedbackStats{};
  for (const auto& entry : *run->at(0).FeedbackStats) {
    // Half the average, with the same count: key_000 goes from 0.1 to 0.05. As no average is zero,
    // every key differs from its baseline and gets a row of its own in the table.
    baseline.found->FeedbackStats->insert_or_assign(entry.key, {10, *entry.stat.Avg / 2});
  }
  gates::Results gates;
  gates.conditions = gates::parse("run_count >= 1", "QUORVANE_GATES").value();
  // The outcome is written by hand to agree with the condition and the record: passed, with a
  // run_count of 10 against a bound of 1. No gate is evaluated here, so a change to the condition
  // or to the record's run_count needs a matching change in this line.
  gates.outcomes = {gates::Outcome{true, 10, std::nullopt, 1, ""}};
  return report::overview_of({.run = run->at(0),
                              .experiment_name = "demo",
                              .experiment_url = "/compare?a=1&b=2",
                              .baseline = baseline,
                              .gates = gates,
                              .failed_command = std::nullopt,
                              .artifacts_url = "",
                              .examples = examples})
      .value();
}

// A per-example comparison of `keys` feedback keys (key_000, ...) on 20
// examples, of which the first three got worse and the next two better on
// every key.
langsmith::ExampleComparison examples_of(std::size_t keys) {
  // The scores are filled as a sequence of events: an example is begun and named, each of its two
  // runs is begun, given its feedback and ended, and then the example is ended. Each setter
  // applies to whatever was begun last.
  langsmith::ExampleScores scores;
  for (int i = 0; i < 20; ++i) {
    scores.begin_example();
    scores.set_id("e-" + std::to_string(i));
    scores.set_name("example " + std::to_string(i));
    for (const bool run : {true, false}) {
      scores.begin_run();
      for (std::size_t k = 0; k < keys; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "key_%03zu", k);
        scores.begin_feedback(name);
        // Examples 0 to 2 score 0 in this run against 1 in the baseline, examples 3 and 4 the
        // reverse, and the other 15 score 1 on both sides. Each key gets the same pattern, so each
        // has changes to report.
        scores.set_average(i < 3 ? (run ? 0 : 1) : i < 5 ? (run ? 1 : 0) : 1);
      }
      // The first two flags are opposites, which marks the first pass as this run and the second
      // as the baseline.
      scores.end_run(run, !run, false);
    }
    scores.end_example();
  }
  return langsmith::compare(std::move(scores));
}

std::string comment_with(const std::string& json, const report::Overview& overview) {
  auto html = report::ConvertJSONToHTML(json, "demo", "/compare?a=1&b=2",
                                        report::PrepOutputForGithub::yes, &overview);
  EXPECT_TRUE(html) << html.error().message();
  return html.value_or("");
}

// The search resumes one character after each match, so overlapping matches would be counted
// separately; the tags and attributes searched for here cannot overlap themselves.
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A small overview, written out below.
report::Overview failed_gate() {
  // Built field by field instead of through overview_of, so that the expected HTML can be written
  // out literally. The "<" in the verdict and the ">" in the gate have to come out escaped.
  report::Overview o;
  o.verdict = "\xe2\x9d\x8c 1 of 1 gate failed: run_count 10 < 11 \xc2\xb7 demo";
  o.table.gate_columns = true;
  report::Table::Row row;
  row.mark = report::Table::Row::Mark::failed;
  row.metric = "run_count";
  row.run = "10";
  row.gate = ">= 11";
  o.table.rows.push_back(row);
  o.links.push_back({"Experiment", "/compare?a=1&b=2", ""});
  return o;
}

// Two crosses of three bytes and a middle dot of two make this head 2 + 2 + 1 = 5 bytes longer
// than its count of characters. It holds the only such characters in the expected comment, so the
// two units give limits that differ by 5.
const std::string kFailedGateHead =
    "<details>\n"
    "<summary>\xe2\x9d\x8c 1 of 1 gate failed: run_count 10 &lt; 11 \xc2\xb7 demo</summary>\n"
    "<table class=\"comparison\">\n"
    "<tr><th></th><th align=\"left\">metric</th><th align=\"right\">this run</th><th "
    "align=\"left\">gate</th></tr>\n"
    "<tr><td class=\"failed\">\xe2\x9d\x8c</td><td>run_count</td><td align=\"right\">10</td>"
    "<td>&gt;= 11</td></tr>\n"
    "</table>\n"
    "<p><a href=\"/compare?a=1&amp;b=2\" target=\"_blank\">Experiment</a></p>\n";

TEST(CommentFit, KeepsTheVerdictAndTheTableAndLeavesOutTheReportsEntriesFirst) {
  const std::string z(200, 'z');
  const std::string comment = comment_with(record(3, z), failed_gate());
  // One entry as the renderer writes it, with avg before n although the record gives n first. Its
  // text is ASCII, so its size is the same in both units.
  const auto entry = [&](int i, const char* avg) {
    const std::string key = "key_00" + std::to_string(i) + z;
    return "\t\t\t<li class=\"entry\" id=\"" + key + "\"><span class=\"key\"><strong>" + key +
           ":</strong></span>\n"
           "\t\t\t\t<ul>\n"
           "\t\t\t\t\t<li class=\"entry\" id=\"avg\"><span class=\"key\"><strong>avg:</strong>"
           "</span> " +
           avg +
           "</li>\n"
           "\t\t\t\t\t<li class=\"entry\" id=\"n\"><span class=\"key\"><strong>n:</strong></span> "
           "10</li>\n"
           "\t\t\t\t</ul>\n"
           "\t\t\t</li>\n";
  };
  const std::string want =
      kFailedGateHead +
      "<details>\n"
      "<summary>All figures</summary>\n"
      "<div id=\"pqx-eval-root\">\n"
      "<h1>Langsmith Experiment Results: demo</h1>\n"
      "<ul>\n"
      "\t<li class=\"entry\" id=\"name\"><span class=\"key\"><strong>name:</strong></span> "
      "demo</li>\n"
      "\t<li class=\"entry\" id=\"id\"><span class=\"key\"><strong>id:</strong></span> s-1</li>\n"
      "\t<li class=\"entry\" id=\"tenant_id\"><span class=\"key\"><strong>tenant_id:</strong>"
      "</span> t-1</li>\n"
      "\t<li class=\"entry\" id=\"reference_dataset_id\"><span class=\"key\"><strong>"
      "reference_dataset_id:</strong></span> d-1</li>\n"
      "\t<li class=\"entry\" id=\"experiment_url\"><span class=\"key\"><strong>experiment_url:"
      "</strong></span> " +
      kLink +
      "</li>\n"
      "\t<li class=\"entry\" id=\"feedback_stats\"><span class=\"key\"><strong>feedback_stats:"
      "</strong></span>\n"
      "\t\t<ul>\n" +
      entry(0, "0.1") +
      "\t\t</ul>\n"
      "\t</li>\n"
      "\t<li class=\"entry\" id=\"test_run_number\"><span class=\"key\"><strong>test_run_number:"
      "</strong></span> 3</li>\n"
      "\t<li class=\"entry\" id=\"run_count\"><span class=\"key\"><strong>run_count:</strong>"
      "</span> 10</li>\n"
      "\t<li class=\"entry\" id=\"latency_p50\"><span class=\"key\"><strong>latency_p50:</strong>"
      "</span> 1.5</li>\n"
      "\t<li class=\"entry\" id=\"latency_p99\"><span class=\"key\"><strong>latency_p99:</strong>"
      "</span> 4</li>\n"
      "\t<li class=\"entry\" id=\"total_tokens\"><span class=\"key\"><strong>total_tokens:"
      "</strong></span> 1200</li>\n"
      "\t<li class=\"entry\" id=\"total_cost\"><span class=\"key\"><strong>total_cost:</strong>"
      "</span> 0.25</li>\n"
      "</ul>\n"
      "</div>\n"
      "</details>\n"
      "</details>\n"
      "<p>2 of 3 feedback entries are left out here to stay within GitHub's size limit. The whole "
      "report is in summary.html among the CI job's artifacts and at " +
      kLink + ".</p>";
  // Confirms that the hand-written entry matches the renderer's output before its size is used to
  // work out a limit.
  ASSERT_NE(comment.find(entry(2, "0.3")), std::string::npos) << comment;
  for (const Measure unit : {Measure::code_points, Measure::bytes}) {
    // Exactly room for one entry, and one character short of two (whose
    // closing line, "1 of 3 ... is", is one shorter).
    for (const std::size_t limit :
         {report::measure(want, unit), report::measure(want, unit) + entry(1, "0.2").size() - 2}) {
      // At both limits only the first entry stays. The second one would add its own size less 1,
      // as "are" becomes "is", and the larger limit allows its size less 2.
      const FittedComment fitted = report::fit_comment(comment, limit, unit);
      EXPECT_TRUE(fitted.shortened);
      EXPECT_EQ(fitted.text, want);
      EXPECT_EQ(fitted.length, report::measure(want, unit));
      EXPECT_EQ(fitted.entries_left_out, 2u);
      EXPECT_TRUE(well_formed(fitted.text));
    }
  }

  // Not even the report without its entries fits: the closing line under
  // the verdict, while that fits; then alone.
  const std::string alone =
      "<p>The report is left out here: it exceeds GitHub's size limit. The whole report is in "
      "summary.html among the CI job's artifacts and at " +
      kLink + ".</p>";
  // In this form the table and its links are gone along with the report; only the summary line and
  // the closing line remain, still inside the outer element, which is closed again.
  const std::string under_verdict =
      "<details>\n<summary>\xe2\x9d\x8c 1 of 1 gate failed: run_count 10 &lt; 11 \xc2\xb7 "
      "demo</summary>\n" +
      alone + "\n</details>";
  // The limit of 1000 is too small for the head and the frame together. The next two lines find
  // the edge: the exact size keeps the verdict, and one byte less gives it up.
  EXPECT_EQ(report::fit_comment(comment, 1000, Measure::bytes).text, under_verdict);
  EXPECT_EQ(report::fit_comment(comment, under_verdict.size(), Measure::bytes).text, under_verdict);
  EXPECT_EQ(report::fit_comment(comment, under_verdict.size() - 1, Measure::bytes).text, alone);
}

// Here the table alone is over the limit, so all 600 entries go first and then some of the rows.
// The row of the gated run_count is not a feedback row: it is neither counted in rows nor removed.
TEST(CommentFit, LeavesOutTheTablesFeedbackRowsWhenTheReportsEntriesAreNotEnough) {
  constexpr std::size_t kEntries = 600;  // 600 rows, more than fit in a comment
  const report::Overview o = overview(kEntries);
  const std::string comment = comment_with(record(kEntries), o);
  for (const Measure unit : {Measure::code_points, Measure::bytes}) {
    const FittedComment fitted = report::fit_comment(comment, 65536, unit);
    EXPECT_TRUE(fitted.shortened);
    EXPECT_LE(report::measure(fitted.text, unit), 65536u);
    EXPECT_EQ(fitted.length, report::measure(fitted.text, unit));
    EXPECT_TRUE(well_formed(fitted.text));
    EXPECT_EQ(fitted.entries_left_out, kEntries);
    EXPECT_EQ(fitted.rows, kEntries);
    ASSERT_GT(fitted.rows_left_out, 0u);
    ASSERT_LT(fitted.rows_left_out, fitted.rows);

    // The verdict, the gated row, the first feedback rows in order, and the
    // line of the session's own metrics (unchanged) stay.
    EXPECT_TRUE(fitted.text.starts_with("<details>\n<summary>" + o.verdict + "</summary>\n" +
                                        "<table class=\"comparison\">\n"));
    // Rows go from the end, so the kept ones are the first in order: key_000 is still there and
    // key_599 is not.
    const std::size_t kept = fitted.rows - fitted.rows_left_out;
    EXPECT_EQ(occurrences(fitted.text, "<tr class=\"feedback\">"), kept);
    EXPECT_NE(fitted.text.find("<td>feedback.key_000 (n=10)</td>"), std::string::npos);
    EXPECT_EQ(fitted.text.find("<td>feedback.key_599 (n=10)</td>"), std::string::npos);
    EXPECT_NE(
        fitted.text.find("</th></tr>\n<tr><td class=\"held\">\xe2\x9c\x85</td><td>run_count</td>"),
        std::string::npos);
    EXPECT_NE(fitted.text.find("</tr>\n</table>\n<p>unchanged: total_tokens, total_cost, "
                               "latency_p50, latency_p99</p>\n"),
              std::string::npos);
    // No feedback entry of the report is left.
    EXPECT_EQ(fitted.text.find("id=\"key_000\""), std::string::npos);
    EXPECT_NE(fitted.text.find("id=\"total_cost\""), std::string::npos);

    // How many rows go depends on the unit, so the number is captured and compared with the
    // reported count. With both kinds left out, the line names each one, "of the report" and "of
    // the comparison", to tell them apart.
    const std::regex closing_line(
        "\n</details>\n</details>\n<p>600 of 600 feedback entries of the report and ([0-9]+) of "
        "600 feedback rows of the comparison are left out here to stay within GitHub's size "
        "limit\\. The whole report is in summary\\.html among the CI job's artifacts and at <a "
        "href=\"/compare\\?a=1&amp;b=2\" target=\"_blank\">/compare\\?a=1&amp;b=2</a>\\.</p>$");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(fitted.text, m, closing_line)) << fitted.text.substr(60000);
    EXPECT_EQ(m[1], std::to_string(fitted.rows_left_out));
    // As many rows as fit: each is shorter than 200 characters.
    EXPECT_GT(fitted.length + 200, 65536u);
  }
}

// The per-example section goes in steps: after the report's feedback
// entries its lists of examples (all of them), then the table's feedback
// rows, then its lines of the measures from the end. Its first line (the
// examples) and the verdict stay.
TEST(CommentFit, LeavesOutTheExampleListsThenTheRowsThenTheExampleLines) {
  constexpr std::size_t kKeys = 40;
  const langsmith::ExampleComparison examples = examples_of(kKeys);
  const report::Overview o = overview(kKeys, &examples);
  const std::string comment = comment_with(record(kKeys), o);
  ASSERT_NE(comment.find("<h3>Examples that got worse</h3>"), std::string::npos);
  // One line per key is needed, because the later counts are taken against kKeys.
  ASSERT_EQ(occurrences(comment, "id=\"paired-"), kKeys);
  // The length of each part, from the first byte of `from` to that of `to`.
  const auto part = [&](const std::string& from, const std::string& to) {
    const std::size_t begin = comment.find(from);
    return comment.find(to, begin) - begin;
  };
  // The four lengths follow the order in which the parts are given up; each limit below is the
  // full size less the parts already gone and half of the next one.
  const std::size_t entries = part("\t\t\t<li class=\"entry\" id=\"key_000\"", "\n\t\t</ul>\n");
  const std::size_t lists = part("\n<h3>Examples that got", "\n<p><a href");
  const std::size_t rows = part("<tr class=\"feedback\">", "</table>");
  const std::size_t lines = part("\t<li class=\"entry\" id=\"paired-1\"", "</ul>\n<h3>");

  struct Case {
    const char* label;
    std::size_t limit;
    bool rows_out;  // some of them
    bool lines_out;
    std::string closing;  // the closing line's start
  };
  // Half a part is taken so that the limit falls well inside a stage. In the first case the
  // entries alone free too little, so the lists must go, and the other half of their length leaves
  // space for the closing line. In the later cases the half left over lets some rows or lines
  // stay.
  const std::size_t full = comment.size();
  const Case cases[] = {
      {"the lists go after the entries", full - entries - lists / 2, false, false,
       "<p>40 of 40 feedback entries of the report and the lists of examples that changed are "
       "left out here"},
      {"then the rows", full - entries - lists - rows / 2, true, false,
       "<p>40 of 40 feedback entries of the report, the lists of examples that changed and "},
      {"then the lines", full - entries - lists - rows - lines / 2, true, true,
       "<p>40 of 40 feedback entries of the report, the lists of examples that changed, 40 of "
       "40 feedback rows of the comparison and "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const FittedComment fitted = report::fit_comment(comment, c.limit, Measure::bytes);
    EXPECT_TRUE(fitted.shortened);
    EXPECT_LE(fitted.text.size(), c.limit);
    EXPECT_EQ(fitted.length, fitted.text.size());
    EXPECT_TRUE(well_formed(fitted.text)) << fitted.text;
    EXPECT_EQ(fitted.entries_left_out, kKeys);
    EXPECT_TRUE(fitted.example_lists_left_out);
    EXPECT_EQ(fitted.text.find("Examples that got"), std::string::npos);
    // A later stage must not begin while an earlier one is enough: in the first case no row and no
    // line may be missing.
    EXPECT_EQ(fitted.rows_left_out > 0, c.rows_out);
    EXPECT_EQ(fitted.example_lines_left_out > 0, c.lines_out);
    if (c.lines_out) {
      // Lines are touched only after the rows have gone completely, so all 40 must be out by then.
      EXPECT_EQ(fitted.rows_left_out, kKeys);
      EXPECT_EQ(fitted.example_lines, kKeys);
      EXPECT_EQ(occurrences(fitted.text, "id=\"paired-"), kKeys - fitted.example_lines_left_out);
      // The first lines stay, in order.
      EXPECT_NE(fitted.text.find("id=\"paired-1\""), std::string::npos);
    }
    EXPECT_NE(fitted.text.find("id=\"examples\""), std::string::npos);
    EXPECT_TRUE(fitted.text.starts_with("<details>\n<summary>" + o.verdict + "</summary>\n"));
    // No blank line is left where a piece went: it would end the HTML.
    EXPECT_EQ(fitted.text.find("\n\n"), std::string::npos);
    // The closing line comes after both elements are closed, the inner one around the figures and
    // the outer one around the whole comment, so it stays visible while they are folded.
    EXPECT_NE(fitted.text.find("\n</details>\n</details>\n" + c.closing), std::string::npos)
        << fitted.text.substr(fitted.text.size() - 600);
  }
}

}  // namespace
