// The tool started with unusual standard streams: standard output a pipe
// whose reader has gone (`quorvane ... | head -c 100`), or descriptors 0, 1
// and 2 closed (`quorvane ... >&-`). The run goes on as it would otherwise,
// and nothing meant for a stream lands in a file the run writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/background_run.hpp"
#include "support/loopback_server.hpp"
#include "support/run_binary.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::BackgroundRun;
using testsupport::Invocation;
using testsupport::read_file;
using testsupport::TempDir;

std::string sessions_with_keys(int keys) {
  std::string feedback;
  for (int i = 0; i < keys; ++i) {
    char key[96];
    std::snprintf(key, sizeof key, "%s\"feedback_key_%04d\":{\"n\":10,\"avg\":0.5}", i ? "," : "",
                  i);
    feedback += key;
  }
  return R"([{"id":"s-1","name":"n","tenant_id":"t-1","reference_dataset_id":"d-1",)"
         R"("run_count":10,"feedback_stats":{)" +
         feedback + "}}]";
}

class StandardStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    langsmith_.server().Get("/api/v1/sessions",
                            [this](const httplib::Request&, httplib::Response& res) {
                              res.set_content(sessions_, "application/json");
                            });
    langsmith_.start();
    ::mkdir(dir_.file("bin").c_str(), 0755);
  }

  // The evaluation command is a script of `body` on PATH.
  Invocation invocation(const std::string& body) const {
    testsupport::write_file(dir_.file("bin/langsmith"), "#!/bin/sh\n" + body, 0755);
    Invocation inv;
    inv.args = {"--langsmith-experiment-name", "n",         "--result-location",
                dir_.file("results"),          "langsmith", "eval"};
    inv.env = {{"PATH", dir_.file("bin") + ":/usr/bin:/bin"},
               {"LANGCHAIN_ENDPOINT", langsmith_.url()}};
    return inv;
  }

  TempDir dir_;
  testsupport::LoopbackServer langsmith_;
  std::string sessions_ = sessions_with_keys(2);
};

TEST_F(StandardStreams, AReaderThatWentAwayEndsNothing) {
  struct Case {
    const char* name;
    std::string command;  // the evaluation command's script
    std::string sessions;
    int want_status;
    std::string want_err;
    bool want_page;
  };
  const Case cases[] = {
      {"the run goes on to the page", "exit 0\n", sessions_with_keys(2), 0, "", true},
      {"a failed lookup still fails the run", "exit 0\n", "[]", 1,
       "quorvane: error: no session found for experiment with name n\n                 an "
       "evaluation that adds a suffix to the experiment name is found when the name begins "
       "with n followed by \"-\" or \":\" and 8 hexadecimal digits\n",
       false},
      // The command starts with SIGPIPE at its default, whatever the tool
      // does with it, and dies of its own write to the same pipe.
      {"the command's own write to the pipe ends the command", "echo evaluation output\n",
       sessions_with_keys(2), 1, "quorvane: error: failed running command: signal: broken pipe\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(dir_.file("results/summary.html").c_str());
    sessions_ = c.sessions;
    BackgroundRun::Options options;
    options.stdout_reader_gone = true;
    BackgroundRun tool(invocation(c.command), options);
    const auto outcome = tool.finish(10000);
    EXPECT_EQ(outcome.status, c.want_status);
    EXPECT_EQ(outcome.err, c.want_err);
    const std::string page = read_file(dir_.file("results/summary.html"));
    if (c.want_page) {
      EXPECT_THAT(page, HasSubstr("feedback_key_0001"));
    } else {
      EXPECT_EQ(page, "");
    }
  }
}

TEST_F(StandardStreams, ClosedStreamsAreNotTakenByTheFilesOfTheRun) {
  // A job summary that is nearly full: the run logs that it shortened the
  // report while that file is open.
  sessions_ = sessions_with_keys(100);
  const std::string earlier(1024 * 1024 - 3000, 'x');
  struct Case {
    const char* name;
    std::vector<int> closed;
  };
  const Case cases[] = {{"standard output", {1}}, {"all three", {0, 1, 2}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string job_summary = dir_.file("step_summary.md");
    testsupport::write_file(job_summary, earlier);
    Invocation inv = invocation("echo evaluation output\necho evaluation errors >&2\n");
    inv.env["GITHUB_STEP_SUMMARY"] = job_summary;
    BackgroundRun::Options options;
    options.closed_streams = c.closed;
    BackgroundRun tool(inv, options);
    const auto outcome = tool.finish(10000);
    EXPECT_EQ(outcome.status, 0) << outcome.err;

    const std::string page = read_file(dir_.file("results/summary.html"));
    EXPECT_THAT(page, HasSubstr("feedback_key_0001"));
    EXPECT_THAT(page, Not(HasSubstr("\"time\":")));
    EXPECT_THAT(page, Not(HasSubstr("evaluation")));
    const std::string summary = read_file(job_summary);
    ASSERT_EQ(summary.substr(0, earlier.size()), earlier);
    const std::string appended = summary.substr(earlier.size());
    EXPECT_THAT(appended, ::testing::StartsWith("<details>\n<summary>"));
    EXPECT_THAT(appended, ::testing::EndsWith("</a>.</p>\n"));
    EXPECT_THAT(appended, Not(HasSubstr("\"time\":")));
    EXPECT_THAT(appended, Not(HasSubstr("evaluation")));
  }
}

}  // namespace
