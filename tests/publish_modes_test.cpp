// The whole job from outside, with the settings that change how the report
// is published: QUORVANE_PR_COMMENT / QUORVANE_REPORT_KEY (update the
// report's earlier comment), GITHUB_STEP_SUMMARY (the report on the job's
// page) and a report too long for one comment. The real binary runs a fake
// evaluation command against loopback LangSmith and GitHub stand-ins.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/background_run.hpp"
#include "support/github_standin.hpp"
#include "support/loopback_server.hpp"
#include "support/run_binary.hpp"
#include "support/text.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::GitHubStandIn;
using testsupport::Invocation;
using testsupport::TempDir;

// md5("p_w"): the experiment name derived from the pipeline and workflow ids.
constexpr char kName[] = "e0d24eb096dc4fc7b9af96d65ace3d31";

// Builds the LangSmith reply: an array with one session and `keys` feedback entries numbered from
// 0000. The count sets the report's size, and the highest number shows whether the report is
// whole: session_with_keys(40) ends with feedback_key_with_a_long_name_0039, so finding that name
// means that the last entry is there.
std::string session_with_keys(int keys) {
  std::string feedback;
  for (int i = 0; i < keys; ++i) {
    // The longest entry takes 56 characters and the terminating null while the number has four
    // digits, so 96 bytes leave room to spare. A longer name must still fit, because snprintf
    // would cut the entry and break the JSON.
    char key[96];
    // The comma goes in front of each entry but the first, so the object has no trailing comma,
    // and zero keys give a valid empty object.
    std::snprintf(key, sizeof key,
                  "%s\"feedback_key_with_a_long_name_%04d\":{\"n\":10,\"avg\":0.5}", i ? "," : "",
                  i);
    feedback += key;
  }
  return std::string(R"([{"id":"s-1","name":")") + kName +
         R"(","tenant_id":"t-1","reference_dataset_id":"d-1","test_run_number":3,)"
         R"("total_cost":0.25,"total_tokens":1200,"latency_p50":1.5,"latency_p99":4.0,)"
         R"("run_count":10,"feedback_stats":{)" +
         feedback + "}}]";
}

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx: the two
// bytes C3 A9 count as one. The comment's limit is checked in characters, the job summary's in
// bytes, so the two checks must not be swapped.
std::size_t code_points(const std::string& text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// A job summary holding an earlier step's line, open and locked as another
// appender holds it: its descriptor, or -1.
int locked_job_summary(const std::string& path) {
  testsupport::write_file(path, "# Earlier step output\n");
  // O_APPEND makes a later write through this descriptor land at the file's end, whatever has been
  // added since. O_CLOEXEC matters for the lock: a flock lock belongs to the open file
  // description, so a copy inherited by a started program would keep the file locked after the
  // test closes its own.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd >= 0 && ::flock(fd, LOCK_EX) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// GoogleTest builds a new fixture for each test, so directory, servers and recorded requests start
// empty. Within one test they add up over its runs, which is why some tests expect two or three
// comments.
class PublishModes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler reads sessions_ at the time of each request, so a test changes the next run's
    // report by assigning sessions_ beforehand. Nothing guards the string, so assign it only while
    // no run can be asking for it.
    langsmith_.server().Get("/api/v1/sessions",
                            [this](const httplib::Request&, httplib::Response& res) {
                              res.set_content(sessions_, "application/json");
                            });
    langsmith_.start();
    ::mkdir(dir_.file("bin").c_str(), 0755);
    // The fake evaluation command notes that it ran.
    testsupport::write_file(dir_.file("bin/langsmith"),
                            "#!/bin/sh\necho ran >> \"$RECORD\"\necho evaluation output\n", 0755);
  }

  Invocation invocation() const {
    Invocation inv;
    inv.args = {"langsmith", "eval", "my_eval.py", "--result-location", dir_.file("results")};
    // The fake command's directory comes first in PATH, so the name langsmith resolves to the
    // script there even on a machine with the real tool installed.
    inv.env = {
        {"PATH", dir_.file("bin") + ":/usr/bin:/bin"},
        {"RECORD", dir_.file("record")},
        {"LANGCHAIN_ENDPOINT", langsmith_.url()},
        {"TORVIN_PIPELINE_ID", "p"},
        {"TORVIN_WORKFLOW_ID", "w"},
        {"GITHUB_TOKEN", "ghp_secret"},
        {"GITHUB_API_URL", github_.base()},
        {"TORVIN_PROJECT_USERNAME", "o"},
        {"TORVIN_PROJECT_REPONAME", "r"},
        {"TORVIN_PULL_REQUEST", "https://github.com/o/r/pull/42"},
    };
    return inv;
  }

  // Reads the page in the default result directory only. A run given another --result-location
  // does not show here.
  std::string summary() const { return testsupport::read_file(dir_.file("results/summary.html")); }
  // The script's append creates the record file, so its existence means that the command ran at
  // least once in this test. Nothing removes it between runs, so the answer can't go back to
  // false.
  bool command_ran() const {
    struct stat st {};
    return ::stat(dir_.file("record").c_str(), &st) == 0;
  }

  TempDir dir_;
  testsupport::LoopbackServer langsmith_;
  GitHubStandIn github_;
  // Two entries, 0000 and 0001. Tests that leave this alone look for 0001 as the sign of a whole
  // report.
  std::string sessions_ = session_with_keys(2);
};

// Three runs: the first creates a comment, one with another key creates a second, and a repeat
// with the first key must find its own comment by the marker at the end and change it in place.
TEST_F(PublishModes, UpdateModeCreatesTheCommentOnceAndThenUpdatesIt) {
  auto inv = invocation();
  inv.env["QUORVANE_PR_COMMENT"] = "update";
  inv.env["QUORVANE_REPORT_KEY"] = "eval-job";
  const std::string marker = "\n<!-- quorvane report: eval-job -->";

  const auto first = testsupport::run(inv);
  ASSERT_EQ(first.status, 0) << first.err;
  auto comments = github_.comments(42);
  ASSERT_EQ(comments.size(), 1u);
  // Kept apart because `comments` is overwritten below. The same id after the last run shows that
  // the comment was updated, not deleted and posted anew.
  const std::int64_t id = comments[0].id;
  EXPECT_THAT(comments[0].body, ::testing::StartsWith("<details>\n<summary>"));
  EXPECT_THAT(comments[0].body, ::testing::EndsWith("\n</details>" + marker));

  // Another job's report on the same pull request keeps its own comment.
  auto other = inv;
  other.env["QUORVANE_REPORT_KEY"] = "other-job";
  ASSERT_EQ(testsupport::run(other).status, 0);
  ASSERT_EQ(github_.comments(42).size(), 2u);

  // A third entry makes the new report differ from the first, so 0002 in the old comment proves
  // that its body was replaced. Without the change, a run that did nothing would look the same.
  sessions_ = session_with_keys(3);
  const auto second = testsupport::run(inv);
  ASSERT_EQ(second.status, 0) << second.err;
  comments = github_.comments(42);
  ASSERT_EQ(comments.size(), 2u);
  EXPECT_EQ(comments[0].id, id);
  EXPECT_THAT(comments[0].body, HasSubstr("feedback_key_with_a_long_name_0002"));
  EXPECT_THAT(comments[0].body, ::testing::EndsWith(marker));
  EXPECT_THAT(comments[1].body, ::testing::EndsWith("\n<!-- quorvane report: other-job -->"));
  // The last request of the last run. With the count still at two, it shows that the run ended in
  // an update and that no new comment was posted.
  EXPECT_EQ(github_.requests().back().method, "PATCH");
  // The page holds no marker.
  EXPECT_THAT(summary(), Not(HasSubstr("<!--")));
}

TEST_F(PublishModes, AWrongSettingStopsTheRunBeforeTheCommand) {
  struct Case {
    std::string variable, value, want_err;
  };
  const Case cases[] = {
      {"QUORVANE_PR_COMMENT", "replace",
       "quorvane: error: invalid QUORVANE_PR_COMMENT value \"replace\": want \"new\" or "
       "\"update\"\n"},
      // A key this long would leave no room for the report in its comment.
      {"QUORVANE_REPORT_KEY", std::string(70000, 'k'),
       "quorvane: error: invalid QUORVANE_REPORT_KEY value: 70000 bytes long, want at most "
       "256\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    auto inv = invocation();
    // Update mode is set first and the case's variable after it, so the first case overwrites
    // \"update\" with its wrong value while the second keeps update mode and has only a wrong key.
    inv.env["QUORVANE_PR_COMMENT"] = "update";
    inv.env[c.variable] = c.value;
    const auto outcome = testsupport::run(inv);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, c.want_err);
    EXPECT_EQ(outcome.out, "") << "not even \"executing...\" is logged";
    // No record file and no request to GitHub: the settings are checked before the evaluation, so
    // a mistake doesn't cost a whole evaluation run.
    EXPECT_FALSE(command_ran());
    EXPECT_TRUE(github_.requests().empty());
  }
}

// In update mode the run must list the pull request's comments before it can tell whether to
// create or update one. When the listing fails it must stop there: posting anyway could leave a
// second comment under the same key.
TEST_F(PublishModes, AFailedListingFailsTheRunAndLeavesTheSummary) {
  github_.set_listing_reply(GitHubStandIn::Reply{503, R"({"message":"Service Unavailable"})", {}});
  auto inv = invocation();
  inv.env["QUORVANE_PR_COMMENT"] = "update";
  inv.env["QUORVANE_RETRIES"] = "0";  // retries have tests of their own
  const auto outcome = testsupport::run(inv);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "quorvane: error: GET " + github_.base() +
                             "repos/o/r/issues/42/comments?per_page=100: 503 Service Unavailable "
                             "[]\n");
  // The page is written before GitHub is asked, so the report survives the failure.
  EXPECT_THAT(summary(), HasSubstr("feedback_key_with_a_long_name_0001"));
  EXPECT_TRUE(github_.comments(42).empty());
}

TEST_F(PublishModes, TheStepSummaryGetsTheReportAppended) {
  const std::string path = dir_.file("step_summary.md");
  testsupport::write_file(path, "# Earlier step output\n", 0600);
  auto inv = invocation();
  inv.env["GITHUB_STEP_SUMMARY"] = path;
  inv.env["GITHUB_TOKEN"] = "";  // a push build: no comment, still a job summary

  ASSERT_EQ(testsupport::run(inv).status, 0);
  sessions_ = session_with_keys(3);
  const auto second = testsupport::run(inv);
  ASSERT_EQ(second.status, 0) << second.err;

  const std::string text = testsupport::read_file(path);
  const std::string first_form =
      "<details>\n<summary>Langsmith Experiment Results: " + std::string(kName) + "</summary>\n";
  ASSERT_THAT(text, ::testing::StartsWith("# Earlier step output\n" + first_form));
  // The first header starts at byte 22, after the earlier step's line, and is 92 bytes long.
  // Searching from byte 92 therefore skips the start of the first header and can only find the
  // second report's.
  const std::size_t second_at = text.find(first_form, first_form.size());
  ASSERT_NE(second_at, std::string::npos);
  // Eleven is the length of the closing tag with its line feed. The line feed that ends each
  // append is what puts the next report on a line of its own.
  EXPECT_EQ(text.substr(second_at - 11, 11), "</details>\n");
  // The first run had only entries 0000 and 0001, so 0002 may appear only after the split. This
  // shows that the second run added its report and left the first one alone.
  EXPECT_THAT(text.substr(0, second_at), Not(HasSubstr("long_name_0002")));
  EXPECT_THAT(text.substr(second_at), HasSubstr("long_name_0002"));
  EXPECT_THAT(text, ::testing::EndsWith("\n</details>\n"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "an existing file keeps its mode";
}

TEST_F(PublishModes, TheStepSummaryIsCreatedAndHoldsWhatThePullRequestGets) {
  const std::string path = dir_.file("new_summary.md");
  auto inv = invocation();
  inv.env["GITHUB_STEP_SUMMARY"] = path;
  const auto outcome = testsupport::run(inv);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  ASSERT_EQ(github_.comments(42).size(), 1u);
  // The job summary gets the comment's text to the byte, plus one line feed. Other tests rely on
  // this when they work out sizes.
  EXPECT_EQ(testsupport::read_file(path), github_.comments(42)[0].body + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask can only be read by setting it, so it is set to zero and put back at once. A started
  // program inherits this process's mask, so the new file's mode is 0644 without the masked bits:
  // a mask of 077 gives 0600.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
}

TEST_F(PublishModes, TheStepSummaryStaysWithinWhatGitHubShowsOfAStep) {
  // A hundred entries make a report longer than the 20 000 bytes left in the job summary but short
  // enough for a comment, so only the job summary has to be shortened.
  sessions_ = session_with_keys(100);
  const std::string path = dir_.file("step_summary.md");
  // Earlier writers of the step have left 20 000 bytes of the 1 MiB.
  const std::string earlier(1024 * 1024 - 20000, 'x');
  testsupport::write_file(path, earlier);
  auto inv = invocation();
  inv.env["GITHUB_STEP_SUMMARY"] = path;
  const auto outcome = testsupport::run(inv);
  ASSERT_EQ(outcome.status, 0) << outcome.err;

  const std::string text = testsupport::read_file(path);
  EXPECT_LE(text.size(), 1024u * 1024u);
  // Less than 1000 bytes may stay unused. The upper bound alone would also pass if the run dropped
  // far more entries than it had to.
  EXPECT_GT(text.size(), 1024u * 1024u - 1000u) << "as many entries as fit";
  ASSERT_EQ(text.substr(0, earlier.size()), earlier);
  const std::string appended = text.substr(earlier.size());
  EXPECT_THAT(appended, ::testing::StartsWith("<details>\n<summary>"));
  // The closing line stands after the details block, so a reader sees it even while the report is
  // folded.
  EXPECT_THAT(appended, HasSubstr("\n</details>\n<p>"));
  EXPECT_THAT(appended, ::testing::EndsWith(" left out here to stay within GitHub's size limit. "
                                            "The whole report is in summary.html among the CI "
                                            "job's artifacts and at <a href=\"" +
                                            langsmith_.url() +
                                            "/o/t-1/datasets/d-1/compare?selectedSessions=s-1\" "
                                            "target=\"_blank\">" +
                                            langsmith_.url() +
                                            "/o/t-1/datasets/d-1/compare?selectedSessions=s-1"
                                            "</a>.</p>\n"));
  // The logged byte count leaves out the line feed that follows the report, hence the one taken
  // off the appended size.
  EXPECT_THAT(outcome.out, HasSubstr(R"("msg":"job summary shortened to fit GitHub's size limit",)"
                                     R"("bytes":")" +
                                     std::to_string(appended.size() - 1) + " of "));
  // The comment itself is within its own limit and goes out whole.
  ASSERT_EQ(github_.comments(42).size(), 1u);
  EXPECT_THAT(github_.comments(42)[0].body, HasSubstr("feedback_key_with_a_long_name_0099"));
  EXPECT_THAT(outcome.out, Not(HasSubstr("\"msg\":\"comment shortened")));
}

TEST_F(PublishModes, TheStepSummaryNeverPassesGitHubsLimit) {
  // When not even the closing line fits in what earlier writers left,
  // nothing is appended: a file past the limit loses the step its whole
  // summary.
  const std::string path = dir_.file("step_summary.md");
  // Room for part of the closing line, for a single byte and for nothing at all. The zero case
  // also shows that a file exactly at the limit is left alone without an error.
  for (const std::size_t left : {std::size_t{100}, std::size_t{1}, std::size_t{0}}) {
    SCOPED_TRACE(std::to_string(left) + " bytes left");
    const std::string earlier(1024 * 1024 - left, 'x');
    testsupport::write_file(path, earlier);
    auto inv = invocation();
    inv.env["GITHUB_STEP_SUMMARY"] = path;
    const auto outcome = testsupport::run(inv);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(testsupport::read_file(path).size(), earlier.size());
    EXPECT_THAT(outcome.out,
                HasSubstr(R"("msg":"job summary left as it is: no room within GitHub's size )"
                          R"(limit","bytes_left":")" +
                          std::to_string(left) + "\"}\n"));
    EXPECT_THAT(outcome.out, Not(HasSubstr("job summary shortened")));
  }
  // The comment goes out as usual.
  EXPECT_EQ(github_.comments(42).size(), 3u);
}

TEST_F(PublishModes, AReportThatFillsTheRoomToTheByteGoesInWhole) {
  // The report and its line feed fill what earlier writers left to the
  // byte: the report goes in whole. With one byte less, it is shortened.
  sessions_ = session_with_keys(20);
  const std::string path = dir_.file("step_summary.md");
  auto inv = invocation();
  inv.env["GITHUB_STEP_SUMMARY"] = path;
  // This run measures the report. The file doesn't exist yet, so afterwards it holds exactly the
  // report and its line feed, and sessions_ stays the same below so that later runs produce the
  // same bytes.
  ASSERT_EQ(testsupport::run(inv).status, 0);
  ASSERT_EQ(github_.comments(42).size(), 1u);
  const std::string report = github_.comments(42)[0].body + "\n";
  ASSERT_EQ(testsupport::read_file(path), report);

  for (const bool room_for_the_line_feed : {true, false}) {
    SCOPED_TRACE(room_for_the_line_feed ? "the report and its line feed fit"
                                        : "the report alone fits");
    // The line feed counts towards the limit. With a room of report.size() the file ends at
    // exactly 1 048 576 bytes; with one byte less the report itself would still fit but its line
    // feed would not, so the run has to shorten it.
    const std::size_t room = report.size() - (room_for_the_line_feed ? 0 : 1);
    const std::string earlier(1024 * 1024 - room, 'x');
    testsupport::write_file(path, earlier);
    const auto outcome = testsupport::run(inv);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::string text = testsupport::read_file(path);
    ASSERT_EQ(text.substr(0, earlier.size()), earlier);
    const std::string appended = text.substr(earlier.size());
    if (room_for_the_line_feed) {
      EXPECT_EQ(appended, report);
      EXPECT_THAT(outcome.out, Not(HasSubstr("job summary shortened")));
    } else {
      EXPECT_LE(text.size(), 1024u * 1024u);
      EXPECT_THAT(appended, ::testing::StartsWith("<details>\n<summary>"));
      EXPECT_THAT(appended, HasSubstr("left out here to stay within GitHub's size limit"));
      EXPECT_THAT(appended, ::testing::EndsWith("</p>\n"));
      EXPECT_THAT(outcome.out, HasSubstr("job summary shortened"));
    }
  }
}

TEST_F(PublishModes, ConcurrentRunsShareTheStepSummarysRoom) {
  // Twenty runs of one step append to the job summary while another
  // appender (this test, holding the file's lock as a run does) fills it
  // up to room for about two reports. Each run reads the room only once
  // it has the lock, so the file stays within the limit.
  constexpr int kRuns = 20;
  sessions_ = session_with_keys(100);
  const std::string path = dir_.file("step_summary.md");
  // The lock is taken before any run starts, so every run has to queue behind this test.
  const int fd = locked_job_summary(path);
  ASSERT_GE(fd, 0);

  auto inv = invocation();
  inv.env["GITHUB_STEP_SUMMARY"] = path;
  inv.env["GITHUB_TOKEN"] = "";
  std::vector<std::unique_ptr<testsupport::BackgroundRun>> runs;
  for (int i = 0; i < kRuns; ++i) {
    // A result directory each, so that a run's page shows it has come as
    // far as the job summary.
    inv.args[4] = dir_.file("results" + std::to_string(i));
    runs.push_back(std::make_unique<testsupport::BackgroundRun>(inv));
  }
  // A run writes its page before it turns to the job summary, so once all the pages exist every
  // run has got at least that far.
  const auto all_pages_written = [&] {
    for (int i = 0; i < kRuns; ++i) {
      struct stat st {};
      const std::string page = dir_.file("results" + std::to_string(i) + "/summary.html");
      if (::stat(page.c_str(), &st) != 0) return false;
    }
    return true;
  };
  // Polls for about ten seconds at most. A run also gives up on the lock after ten seconds and
  // then appends without it, so the pages must appear well within that time for the test to show
  // what it means to.
  for (int i = 0; i < 1000 && !all_pages_written(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(all_pages_written());
  // Tops the file up to 100 000 bytes below the limit: 1 048 576 - 100 000 - 22 for the earlier
  // line gives 948 554. A run that measured the room before it had the lock would have seen a
  // nearly empty file and later written past the limit.
  const std::string filler(1024 * 1024 - 100000 - testsupport::read_file(path).size(), 'x');
  ASSERT_EQ(::write(fd, filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
  ::close(fd);  // releases the lock
  // Every run must succeed, including those that find no room left: a full job summary is not an
  // error.
  for (auto& run : runs) {
    const auto outcome = run->finish(20000);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
  }

  const std::string text = testsupport::read_file(path);
  EXPECT_LE(text.size(), 1024u * 1024u);
  const std::string before = "# Earlier step output\n" + filler;
  ASSERT_EQ(text.substr(0, before.size()), before);
  const std::string appended = text.substr(before.size());
  EXPECT_THAT(appended, ::testing::StartsWith("<details>\n<summary>"));
  // A whole report ends with the closing details tag, a shortened one with this paragraph. Finding
  // it at the very end shows that the room ran out within a report and that nothing was added
  // after it.
  EXPECT_THAT(appended, ::testing::EndsWith("</p>\n")) << "the last report shortened";
}

TEST_F(PublishModes, ALockHeldElsewhereIsWaitedForAndThenGoneWithoutWithAWarning) {
  // Another appender keeps the file locked for the whole run.
  const std::string path = dir_.file("step_summary.md");
  const int fd = locked_job_summary(path);
  ASSERT_GE(fd, 0);
  auto inv = invocation();
  inv.env["GITHUB_STEP_SUMMARY"] = path;
  // The descriptor stays open until the run has returned, so the run can't get the lock and has to
  // wait out its full ten seconds. The test takes at least that long.
  const auto outcome = testsupport::run(inv);
  ::close(fd);

  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr(R"("level":"WARN","msg":"job summary appended without its )"
                                     R"(lock","path":")" +
                                     path + R"(","waited":"10s"})"));
  // flock is advisory: it holds back only those who ask for it, so the append works although the
  // lock is still held. The report is worth more than the lock here, and the warning records the
  // choice.
  EXPECT_THAT(testsupport::read_file(path),
              ::testing::StartsWith("# Earlier step output\n<details>\n<summary>"));
}

TEST_F(PublishModes, AFailedAppendLeavesTheStepSummaryAsItWas) {
  // A file-size limit stops the append part-way, as a full disk would: the
  // report's first part has gone out by then.
  sessions_ = session_with_keys(40);
  const std::string path = dir_.file("step_summary.md");
  const std::string earlier = "# Earlier step output\n" + std::string(50000, 'x') + "\n";
  testsupport::write_file(path, earlier);
  auto inv = invocation();
  inv.env["GITHUB_STEP_SUMMARY"] = path;
  testsupport::BackgroundRun::Options options;
  // The earlier text is 50 023 bytes, so the limit falls at 60 023. The forty-entry report needs
  // more than the 10 000 bytes in between, so the write fails after part of it is in the file.
  options.file_size_limit = earlier.size() + 10000;
  testsupport::BackgroundRun tool(inv, options);
  const auto outcome = tool.finish(20000);

  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "quorvane: error: write " + path + ": file too large\n");
  // Since part of the report had been written, equal content means that the run cut the file back
  // to its earlier length before it failed.
  EXPECT_EQ(testsupport::read_file(path), earlier);
  EXPECT_THAT(summary(), HasSubstr("feedback_key_with_a_long_name_0039"));
  EXPECT_TRUE(github_.requests().empty()) << "no comment after a failed job summary";
}

TEST_F(PublishModes, AStepSummaryThatCannotBeWrittenFailsTheRunBeforeTheComment) {
  struct Case {
    // The placeholder is needed because the test's directory is known only at run time, while
    // paths and messages are listed up front.
    std::string name, path, want_err;  // "{dir}" stands for the test's directory
  };
  const Case cases[] = {
      {"a directory", "{dir}", "open {dir}: is a directory"},
      {"missing parent", "{dir}/none/summary.md",
       "open {dir}/none/summary.md: no such file or directory"},
      {"full device", "/dev/full", "write /dev/full: no space left on device"},
      // Opening it would otherwise wait for a reader that never comes.
      {"a FIFO without a reader", "{dir}/fifo", "open {dir}/fifo: no such device or address"},
  };
  // Opening a FIFO for writing normally blocks until a reader comes. A non-blocking open fails at
  // once with \"no such device or address\" instead, which is the message that its case expects.
  ASSERT_EQ(::mkfifo(dir_.file("fifo").c_str(), 0644), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Applied to the path and to the expected message alike, so that both name the same real
    // directory.
    const auto fill = [&](const std::string& s) {
      return testsupport::replace_all(s, "{dir}", dir_.path());
    };
    auto inv = invocation();
    inv.env["GITHUB_STEP_SUMMARY"] = fill(c.path);
    const auto outcome = testsupport::run(inv);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "quorvane: error: " + fill(c.want_err) + "\n");
    EXPECT_THAT(summary(), HasSubstr("feedback_key_with_a_long_name_0001"));
    EXPECT_TRUE(github_.requests().empty()) << "no comment after a failed job summary";
  }
}

TEST_F(PublishModes, AnEmptyStepSummaryVariableWritesNothing) {
  // A working directory of its own, so that any file the run puts there
  // (a summary under some fallback name) shows.
  const std::string work = dir_.file("work");
  ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
  testsupport::write_file(work + "/notes.md", "kept");
  auto inv = invocation();
  inv.env["GITHUB_STEP_SUMMARY"] = "";
  inv.cwd = work;
  const auto outcome = testsupport::run(inv);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(github_.comments(42).size(), 1u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(work)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // The list must match exactly, so a file under whatever name would fail the test. The content
  // check below covers text added to the file that was already there.
  EXPECT_EQ(names, std::vector<std::string>{"notes.md"});
  EXPECT_EQ(testsupport::read_file(work + "/notes.md"), "kept");
}

TEST_F(PublishModes, AReportTooLongForOneCommentIsShortenedThere) {
  // Six hundred entries are too many for a comment's 65 536 characters but fit within the job
  // summary's 1 MiB, so this time only the comment is shortened.
  sessions_ = session_with_keys(600);
  const std::string path = dir_.file("step_summary.md");
  auto inv = invocation();
  inv.env["GITHUB_STEP_SUMMARY"] = path;
  const auto outcome = testsupport::run(inv);
  ASSERT_EQ(outcome.status, 0) << outcome.err;

  // The page and the job summary have every entry.
  EXPECT_THAT(summary(), HasSubstr("feedback_key_with_a_long_name_0599"));
  const std::string job_summary = testsupport::read_file(path);
  EXPECT_THAT(job_summary, HasSubstr("feedback_key_with_a_long_name_0599"));
  EXPECT_GT(job_summary.size(), 65536u);

  ASSERT_EQ(github_.comments(42).size(), 1u);
  const std::string comment = github_.comments(42)[0].body;
  EXPECT_LE(code_points(comment), 65536u);
  EXPECT_THAT(comment, HasSubstr("feedback_key_with_a_long_name_0000"));
  // Entry 0000 is kept and 0599 is gone: entries are dropped from the end of the list, while
  // figures such as the total cost stay.
  EXPECT_THAT(comment, Not(HasSubstr("feedback_key_with_a_long_name_0599")));
  EXPECT_THAT(comment, HasSubstr("id=\"total_cost\""));
  const std::string url = langsmith_.url() + "/o/t-1/datasets/d-1/compare?selectedSessions=s-1";
  // The list and its enclosing blocks must be closed before the note, so that the shortened
  // comment is still well-formed HTML. rfind takes the last such place, where the note begins.
  const std::size_t closing_at = comment.rfind("\n</ul>\n</div>\n</details>\n<p>");
  ASSERT_NE(closing_at, std::string::npos);
  // regex_match has to cover the whole rest of the comment, so nothing may follow the note. The
  // number of dropped entries is left open because it depends on how long the rendered entries and
  // addresses are.
  EXPECT_TRUE(std::regex_match(
      comment.substr(closing_at),
      std::regex("\n</ul>\n</div>\n</details>\n<p>[0-9]+ of 600 feedback entries are left out "
                 "here to stay within GitHub's size limit\\. The whole report is in "
                 "summary\\.html among the CI job's artifacts and at <a href=\"[^\"]+\" "
                 "target=\"_blank\">[^<]+</a>\\.</p>")))
      << comment.substr(closing_at);
  // The pattern above accepts any address; this check pins it to the experiment's own page, both
  // as link target and as text.
  EXPECT_THAT(comment, HasSubstr("<a href=\"" + url + "\" target=\"_blank\">" + url + "</a>.</p>"));
  EXPECT_THAT(outcome.out, HasSubstr(R"("msg":"comment shortened to fit GitHub's size limit",)"
                                     R"("characters":")"));
  EXPECT_THAT(outcome.out, Not(HasSubstr("job summary shortened")));
}

}  // namespace
