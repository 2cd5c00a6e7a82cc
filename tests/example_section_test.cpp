// The report's section on the per-example comparison: its lines, the
// lists of the examples that changed, and what it says without figures.
#include "report/example_section.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "langsmith/example_comparison.hpp"
#include "langsmith/example_scores.hpp"

namespace {

using langsmith::ExampleComparison;
using ::testing::HasSubstr;
using ::testing::Not;

// Builds comparisons from small tables of scores, renders them and checks the HTML that results.
// comparison_of() replays the rows into an ExampleScores as the decoder would and lets compare()
// do the pairing, and section() turns the result into lines and then into text. In a row, an empty
// run or baseline means that side never ran the example, and several values are repetitions that
// get averaged. Tests that need states, error counts or labels, which a row cannot express, set
// them on the comparison or the scores directly.
struct Example {
  std::string id, name;
  std::vector<double> run, baseline;  // one run each per score
  std::string key = "correctness";
};

// The calls nest and must stay in this order: an example is opened and named, each run is opened,
// given its feedback and closed, and then the example is closed.
ExampleComparison comparison_of(const std::vector<Example>& examples) {
  langsmith::ExampleScores scores;
  for (const Example& e : examples) {
    scores.begin_example();
    scores.set_id(e.id);
    scores.set_name(e.name);
    // Pointers avoid copying the two vectors; side 0 is this run and side 1 the baseline.
    for (const auto& [side, values] : {std::pair{0, &e.run}, std::pair{1, &e.baseline}}) {
      for (const double v : *values) {
        scores.begin_run();
        scores.begin_feedback(e.key);
        scores.set_average(v);
        // The side a run belongs to is told only when it ends, after its feedback has been given.
        scores.end_run(side == 0, side == 1, false);
      }
    }
    scores.end_example();
  }
  return langsmith::compare(std::move(scores));
}

// The UTF-8 bytes of the minus sign and the arrow. They are macros so that they join neighbouring
// literals, and they have to remain literals of their own: a hex escape takes in every hex digit
// that follows, so "\x92" written together with "0.125" would swallow the 0.
#define MINUS "\xe2\x88\x92"
#define ARROW " \xE2\x86\x92 "

std::string section(const ExampleComparison& c,
                    report::PrepOutputForGithub form = report::PrepOutputForGithub::no) {
  std::string out;
  report::append_examples(out, report::example_lines(c), form);
  return out;
}

// Key and value go in as they are, so a caller has to write them already escaped, as in log&#39;s.
std::string entry(const std::string& id, const std::string& key, const std::string& value) {
  return "\t<li class=\"entry\" id=\"" + id + "\"><span class=\"key\"><strong>" + key +
         ":</strong></span> " + value + "</li>\n";
}

TEST(ExampleSection, WithoutFiguresItSaysWhy) {
  struct Case {
    ExampleComparison::State state;
    std::string want;
  };
  // none and off give no section at all, not even a heading, while the other three states give the
  // heading and one line with the reason.
  const std::vector<Case> cases = {
      {ExampleComparison::State::none, ""},
      {ExampleComparison::State::off, ""},
      {ExampleComparison::State::not_offered,
       "<h2>Per example</h2>\n<ul>\n" +
           entry("per-example", "per-example comparison", "not offered by this LangSmith server") +
           "</ul>"},
      {ExampleComparison::State::failed,
       "<h2>Per example</h2>\n<ul>\n" +
           entry("per-example", "per-example comparison",
                 "the request failed; the log&#39;s warning says why") +
           "</ul>"},
      {ExampleComparison::State::no_dataset, "<h2>Per example</h2>\n<ul>\n" +
                                                 entry("per-example", "per-example comparison",
                                                       "this run&#39;s experiment has no dataset") +
                                                 "</ul>"},
  };
  for (const Case& c : cases) {
    // Only the state is set; the figures keep their defaults, and the section must not need them.
    ExampleComparison comparison;
    comparison.state = c.state;
    EXPECT_EQ(section(comparison), c.want);
  }
}

TEST(ExampleSection, LinesAndListsOfASmallComparison) {
  // Four examples of a binary key: two worse, one better; repetitions of
  // the last average to 0.5.
  const std::vector<Example> examples = {
      {"e-1", "two <b>&</b>", {0}, {1}},
      {"e-2", "", {1}, {1}},
      {"e-3", "three", {1}, {0}},
      {"e-4", "four", {0, 1}, {1}},
  };
  const std::string got = section(comparison_of(examples));
  // The changes are -1, 0, +1 and -0.5, so the mean is -0.5 / 4 = -0.125. Two to four pairs say
  // too little for an interval or a sign test, so both are missing from the line. Among the worse,
  // the drop of 1 comes before the drop of 0.5, and the markup in the first name comes out
  // escaped.
  EXPECT_EQ(
      got, "<h2>Per example</h2>\n<ul>\n" +
               entry("examples", "examples", "4 in this run, 4 in the baseline; 0 new, 0 dropped") +
               entry("paired-1", "feedback.correctness",
                     "no clear change: 4 paired examples, 2 worse, 1 better, 1 equal; mean "
                     "change " MINUS "0.125 (no interval under 10 pairs)") +
               "</ul>\n"
               "<h3>Examples that got worse</h3>\n<ul>\n"
               "\t<li class=\"entry\" id=\"worse-1\"><span class=\"key\"><strong>"
               "feedback.correctness:</strong></span>\n\t\t<ul>\n"
               "\t\t\t<li>two &lt;b&gt;&amp;&lt;/b&gt;: 1.000" ARROW
               "0.000</li>\n"
               "\t\t\t<li>four: 1.000" ARROW
               "0.500</li>\n"
               "\t\t</ul></li>\n</ul>\n"
               "<h3>Examples that got better</h3>\n<ul>\n"
               "\t<li class=\"entry\" id=\"better-1\"><span class=\"key\"><strong>"
               "feedback.correctness:</strong></span>\n\t\t<ul>\n"
               "\t\t\t<li>three: 0.000" ARROW
               "1.000</li>\n"
               "\t\t</ul></li>\n</ul>\n"
               "<!-- end of the example lists -->");
}

TEST(ExampleSection, AHundredBinaryExamplesWithFlips) {
  struct Case {
    int worse, better;
    std::string line;
  };
  // The sign test leaves out equal pairs and is one-sided for worse. With 5 worse and 3 better it
  // is the chance of 5 or more out of 8, 93/256 = 0.36; with 15 and 1 it is 17/65536 = 0.00026;
  // with none worse it is 1. The first interval holds 0, so there is no clear change, while the
  // other three lie wholly on one side of it.
  const std::vector<Case> cases = {
      {5, 3,
       "no clear change: 100 paired examples, 5 worse, 3 better, 92 equal; mean change " MINUS
       "0.020 "
       "(95 % interval " MINUS "0.076 to +0.036); sign test p = 0.36 for worse"},
      {15, 1,
       "<strong>worse</strong>: 100 paired examples, 15 worse, 1 better, 84 equal; mean change "
       "" MINUS "0.140 (95 % interval " MINUS "0.215 to " MINUS
       "0.065); sign test p = 0.00026 for worse"},
      {0, 20,
       "<strong>better</strong>: 100 paired examples, 0 worse, 20 better, 80 equal; mean change "
       "+0.200 (95 % interval +0.120 to +0.280); sign test p = 1 for worse"},
      {40, 0,
       "<strong>worse</strong>: 100 paired examples, 40 worse, 0 better, 60 equal; mean change "
       "" MINUS "0.400 (95 % interval " MINUS "0.498 to " MINUS
       "0.302); sign test p &lt; 0.0001 for worse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<Example> examples;
    for (int i = 0; i < 100; ++i) {
      // The first examples are the worse ones, the next the better ones and the rest equal. For 15
      // and 1, examples 0 to 14 are worse and example 15 is better.
      const bool worse = i < c.worse, better = i >= c.worse && i < c.worse + c.better;
      // A worse example goes from 1 to 0 and a better one from 0 to 1; the equal ones are 1 on
      // both sides.
      examples.push_back({"e-" + std::to_string(i),
                          "example " + std::to_string(i),
                          {worse ? 0.0 : 1.0},
                          {better ? 0.0 : 1.0}});
    }
    const std::string got = section(comparison_of(examples));
    EXPECT_THAT(got, HasSubstr(entry("paired-1", "feedback.correctness", c.line)));
    // Ten of the worse at most, five of the better, then how many more.
    if (c.worse > 10) {
      // Numbering starts at 0, so example 9 is the tenth and last one named; with 15 worse, "and 5
      // more" follows it.
      EXPECT_THAT(got, HasSubstr("<li>example 9: 1.000" ARROW "0.000</li>\n\t\t\t<li>and " +
                                 std::to_string(c.worse - 10) + " more</li>"));
      EXPECT_THAT(got, Not(HasSubstr("<li>example 10:")));
    }
    // Example 4 is the fifth better one only if the better ones start at 0. That holds because the
    // one row with more than five better has none worse; a new row with both would need another
    // name here.
    if (c.better > 5) {
      EXPECT_THAT(got, HasSubstr("<li>example 4: 0.000" ARROW "1.000</li>\n\t\t\t<li>and " +
                                 std::to_string(c.better - 5) + " more</li>"));
    }
    // A list without entries leaves out its heading too.
    EXPECT_EQ(got.find("Examples that got worse") != std::string::npos, c.worse > 0);
    EXPECT_EQ(got.find("Examples that got better") != std::string::npos, c.better > 0);
  }
}

// The two large drops are equal at 0.9, and the one listed first in the dataset stays first.
TEST(ExampleSection, TheLargestChangeComesFirst) {
  const std::vector<Example> examples = {
      {"a", "small drop", {0.9}, {1}},
      {"b", "large drop", {0.1}, {1}},
      {"c", "middle drop", {0.5}, {1}},
      {"d", "another large drop", {0.1}, {1}},
  };
  const std::string got = section(comparison_of(examples));
  // The tag before the name and the colon after it make the match exact; without the tag, "large
  // drop" would also be found inside "another large drop".
  const auto at = [&](const std::string& name) { return got.find("<li>" + name + ":"); };
  EXPECT_LT(at("large drop"), at("another large drop"));
  EXPECT_LT(at("another large drop"), at("middle drop"));
  EXPECT_LT(at("middle drop"), at("small drop"));
  // The drops of 0.1, 0.9, 0.5 and 0.9 add up to 2.4 over four pairs.
  EXPECT_THAT(got, HasSubstr("mean change " MINUS "0.600"));
}

TEST(ExampleSection, NamesAreServerText) {
  const std::string long_name(100, 'x');
  // An empty name falls back to the id. The last name is 81 characters but 83 bytes, as each é
  // takes two, so it is just over the limit and is cut before the first é.
  const std::vector<Example> examples = {
      {"id-only", "", {0}, {1}},
      {"b", long_name, {0}, {1}},
      {"c", "line\nbreak\n\n# heading", {0}, {1}},
      {"d", std::string(79, 'y') + "\xC3\xA9\xC3\xA9", {0}, {1}},
  };
  const std::string got = section(comparison_of(examples));
  EXPECT_THAT(got, HasSubstr("<li>id-only: 1.000"));
  // 79 characters and the mark of the cut: 80 in all.
  EXPECT_THAT(got, HasSubstr("<li>" + std::string(79, 'x') + "\xE2\x80\xA6: 1"));
  // The line breaks are shown as a backslash and an n, so a name cannot start a new line or a
  // heading in the report.
  EXPECT_THAT(got, HasSubstr("<li>line\\nbreak\\n\\n# heading: 1"));
  EXPECT_THAT(got, HasSubstr("<li>" + std::string(79, 'y') + "\xE2\x80\xA6: 1"));
}

TEST(ExampleSection, NewDroppedErroredAndTruncated) {
  // a is on both sides, b only in this run and c only in the baseline, which makes two on each
  // side, one new and one dropped.
  ExampleComparison c =
      comparison_of({{"a", "", {1}, {1}}, {"b", "", {1}, {}}, {"c", "", {}, {1}}});
  c.errored_runs = 2;
  // A number of four digits, to show the thin space between the thousands. In the expected text
  // the literal ends right after that space's bytes, since the 2 of 234 would otherwise be read as
  // part of the escape.
  c.baseline_errored_runs = 1234;
  c.truncated = true;
  EXPECT_THAT(section(c),
              HasSubstr(entry("examples", "examples",
                              "2 in this run, 2 in the baseline; 1 new, 1 dropped; errored runs "
                              "left out: 2 of this run, 1\xe2\x80\x89"
                              "234 of the baseline; covers the first "
                              "3 examples of the dataset")));
}

// A feedback key is server text too: in the comment form its control
// characters are character references, so that it cannot end the HTML
// block GitHub reads the comment as.
TEST(ExampleSection, InTheCommentFormNoKeyEndsItsLine) {
  Example e{"a", "", {0}, {1}};
  e.key = "a\n\nb";
  const ExampleComparison c = comparison_of({e});
  // This asks the lines before rendering, so the control characters are still there to be found.
  EXPECT_TRUE(report::holds_control_characters(report::example_lines(c)));
  const std::string comment = section(c, report::PrepOutputForGithub::yes);
  // A key that is not a plain word is put in quotes, and these are escaped in both forms. The line
  // breaks become &#10; only in the comment form; the plain form checked below keeps them as they
  // are.
  EXPECT_THAT(comment, HasSubstr("<strong>feedback.&#34;a&#10;&#10;b&#34;:</strong>"));
  EXPECT_THAT(comment, Not(HasSubstr("\n\n")));
  EXPECT_THAT(section(c), HasSubstr("<strong>feedback.&#34;a\n\nb&#34;:</strong>"));
}

// A label's share is neither better nor worse for being higher: its line
// says lower and higher, and the lists leave it out.
TEST(ExampleSection, ALabelsShareIsLowerOrHigher) {
  // Filled by hand, because comparison_of() only gives averages and this needs labels.
  langsmith::ExampleScores scores;
  // Examples 0 and 1 are polite on both sides and 2 to 11 turn rude, so 10 of 12 change by a whole
  // share: 10/12 = 0.833. All ten go the same way, which gives the sign test 1/1024 = 0.00098. The
  // interval is not clipped to what a share can reach, hence its end at 1.081.
  for (int i = 0; i < 12; ++i) {
    scores.begin_example();
    scores.set_id("e-" + std::to_string(i));
    // This run first, then the baseline; the same flag picks the label and the side the run is
    // closed on.
    for (const bool run : {true, false}) {
      scores.begin_run();
      scores.begin_feedback("tone");
      // The baseline was polite throughout, this run rude on all but two.
      scores.add_label(run && i >= 2 ? "rude" : "polite", 1);
      scores.end_run(run, !run, false);
    }
    scores.end_example();
  }
  const std::string got = section(langsmith::compare(std::move(scores)));
  EXPECT_THAT(got,
              HasSubstr(entry("paired-1", "feedback.tone[&#34;polite&#34;]",
                              "<strong>lower</strong>: 12 paired examples, 10 lower, 0 "
                              "higher, 2 equal; mean change " MINUS "0.833 (95 % interval " MINUS
                              "1.081 to " MINUS "0.586); sign test p = 0.00098 for lower")));
  EXPECT_THAT(got, HasSubstr(entry("paired-2", "feedback.tone[&#34;rude&#34;]",
                                   "<strong>higher</strong>: 12 paired examples, 0 lower, 10 "
                                   "higher, 2 equal; mean change +0.833 (95 % interval +0.586 to "
                                   "+1.081); sign test p = 1 for lower")));
  EXPECT_THAT(got, Not(HasSubstr("Examples that got")));
}

// A label is put in quotes even when it is a plain word, while a key gets them only when it needs
// them, here for its space.
TEST(ExampleSection, LabelsAreNamedAsTheGatesNameThem) {
  EXPECT_EQ(report::measure_name({"tone", "polite"}), "feedback.tone[\"polite\"]");
  EXPECT_EQ(report::measure_name({"my key", std::nullopt}), "feedback.\"my key\"");
}

}  // namespace
