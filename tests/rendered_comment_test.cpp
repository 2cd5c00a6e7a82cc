// The comment and the job summary as GitHub shows them: the body that the
// real binary posted to the loopback GitHub stand-in, and the file it
// appended, rendered by Debian's cmark-gfm, the GitHub-flavoured Markdown
// renderer, with raw HTML allowed and GitHub's filter of unsafe tags.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/report_job.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::LangSmithStandIn;
using testsupport::ReportJob;
using Session = LangSmithStandIn::Session;

constexpr char kRenderer[] = "/usr/bin/cmark-gfm";

// `markdown` as GitHub renders a comment.
std::string rendered(const std::string& markdown) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("comment.md"), markdown);
  testsupport::Invocation inv;
  inv.program = kRenderer;
  inv.args = {"--unsafe",      "--extension", "table",    "--extension",
              "strikethrough", "--extension", "autolink", "--extension",
              "tagfilter",     "--extension", "tasklist", dir.file("comment.md")};
  const auto outcome = testsupport::run(inv);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  return outcome.out;
}

constexpr char kFigures[] =
    R"(,"run_count":40,"total_tokens":18432,"total_cost":0.25,"latency_p50":1.5,)"
    R"("latency_p99":7.4,"feedback_stats":{"correctness":{"n":40,"avg":0.775}})";
constexpr char kBaselineFigures[] =
    R"(,"run_count":40,"total_tokens":17904,"total_cost":0.25,"latency_p50":1.5,)"
    R"("latency_p99":5.8,"feedback_stats":{"correctness":{"n":40,"avg":0.85}})";

class RenderedComment : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kRenderer, X_OK) != 0) {
      FAIL() << kRenderer << " is missing (scripts/setup installs cmark-gfm)";
    }
  }

  struct Shown {
    std::string markdown;  // as the tool wrote it
    std::string html;      // as GitHub renders it
  };

  // Runs the job with a baseline found by prefix and `gates`; gives the
  // posted comment and the job summary.
  std::vector<Shown> run(const std::string& gates) {
    auto inv = job.invocation("pr-7");
    inv.env["QUORVANE_BASELINE_PREFIX"] = "main-";
    inv.env["QUORVANE_GATES"] = gates;
    inv.env["GITHUB_STEP_SUMMARY"] = job.dir.file("step_summary.md");
    outcome = testsupport::run(inv);
    const auto comments = job.github.comments(42);
    EXPECT_EQ(comments.size(), 1u);
    const std::string comment = comments.empty() ? "" : comments[0].body;
    const std::string step_summary = testsupport::read_file(job.dir.file("step_summary.md"));
    return {{comment, rendered(comment)}, {step_summary, rendered(step_summary)}};
  }

  ReportJob job;
  testsupport::Outcome outcome;
};

TEST_F(RenderedComment, TheVerdictIsTheCollapsedLineOfAFailingRun) {
  job.langsmith.add(Session{"s-1", "main-1233", "d-1", 50, kBaselineFigures});
  job.langsmith.add(Session{"s-2", "pr-7", "d-1", 90, kFigures});
  const auto shown =
      run("feedback.correctness >= baseline - 0.02; run_count >= 1; latency_p99 <= baseline + 10%");
  EXPECT_EQ(outcome.status, 1);
  const std::string summary =
      "<summary>\xe2\x9d\x8c 2 of 3 gates failed: feedback.correctness 0.775 (\xe2\x88\x92"
      "0.075 vs main-1233), latency_p99 7.40 s (+27.6 %) \xc2\xb7 pr-7</summary>";
  for (const Shown& s : shown) {
    EXPECT_THAT(s.html, ::testing::StartsWith("<details>\n" + summary + "\n")) << s.html;
    // One HTML block, passed on whole: nothing of it is read as Markdown.
    EXPECT_EQ(s.html, s.markdown.ends_with('\n') ? s.markdown : s.markdown + "\n");
  }
}

// A feedback key or a baseline name from the server cannot end the
// comment's HTML with a blank line and have the rest rendered as Markdown.
TEST_F(RenderedComment, LineBreaksFromTheServerRenderNoMarkdown) {
  const std::string injection = "\n\n# heading\n![x](http://elsewhere/p.png)\n\n    code";
  const std::string figures =
      R"j(,"run_count":40,"feedback_stats":{"\n\n# heading\n![x](http://elsewhere/p.png)\n\n)j"
      R"(    code":{"n":1,"avg":0.5}})";
  job.langsmith.add(Session{"s-1", "main-" + injection, "d-1", 50, kBaselineFigures});
  job.langsmith.add(Session{"s-2", "pr-7", "d-1", 90, figures});
  const auto shown = run("run_count >= 1");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  for (const Shown& s : shown) {
    EXPECT_THAT(s.html, Not(HasSubstr("<h1>heading</h1>"))) << s.html;
    EXPECT_THAT(s.html, Not(HasSubstr("<img"))) << s.html;
    EXPECT_THAT(s.html, Not(HasSubstr("<pre><code>")));
    EXPECT_EQ(s.html, s.markdown.ends_with('\n') ? s.markdown : s.markdown + "\n");
    // The texts are there, as text, in the verdict, the table, the links and
    // the report.
    const std::string name =
        "main-&#10;&#10;# heading&#10;![x](http://elsewhere/p.png)&#10;&#10;"
        "    code";
    EXPECT_THAT(s.html, HasSubstr("(0.0 % vs " + name + ") \xc2\xb7 pr-7</summary>"));
    EXPECT_THAT(s.html, HasSubstr(">Comparison with " + name + "</a>"));
    EXPECT_THAT(s.html, HasSubstr("<td>feedback.&#34;&#10;&#10;# heading&#10;![x]"));
    EXPECT_THAT(s.html, HasSubstr("<strong>&#10;&#10;# heading&#10;![x]"));
  }
}

}  // namespace
