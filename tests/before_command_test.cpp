// The settings that would fail a run only after its evaluation, checked
// before the command starts, from outside: the real binary, the fake
// evaluation command (its record file shows whether it ran) and the
// loopback LangSmith and GitHub stand-ins, which must see no request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "support/report_job.hpp"
#include "support/unprivileged.hpp"

namespace {

using testsupport::Invocation;
using testsupport::LangSmithStandIn;
using testsupport::ReportJob;

// The start of each further line of the error line.
const std::string kNext = "\n" + std::string(17, ' ');
const std::string kLocationHint =
    "set EVALS_RESULT_LOCATION (or --result-location) to a directory this job may write, such "
    "as eval-results";

// The pull-request build's run of experiment "pr-7", whose session the
// LangSmith stand-in holds, with its results in `location`.
Invocation run_of(ReportJob& job, const std::string& location) {
  job.langsmith.add(LangSmithStandIn::Session{"s-1", "pr-7", "d-1", 0, R"(,"run_count":3)"});
  Invocation inv = job.invocation("pr-7");
  for (std::size_t i = 0; i + 1 < inv.args.size(); ++i) {
    if (inv.args[i] == "--result-location") inv.args[i + 1] = location;
  }
  inv.env["SSL_CERT_DIR"] = std::nullopt;
  inv.env["SSL_CERT_FILE"] = std::nullopt;
  return inv;
}

// The run stopped before its command with `err`: nothing logged, nothing
// run, nothing sent.
void expect_stopped(ReportJob& job, const Invocation& inv, const std::string& err) {
  const auto outcome = testsupport::run(inv);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "quorvane: error: " + err + "\n");
  EXPECT_EQ(outcome.out, "");
  EXPECT_FALSE(job.command_ran());
  EXPECT_TRUE(job.langsmith.requests().empty());
  EXPECT_TRUE(job.github.requests().empty());
}

TEST(BeforeTheCommand, ASettingThatWouldFailLaterStopsTheRunAtOnce) {
  const std::string pr_hint =
      "TORVIN_PULL_REQUEST must be the pull request's web address, such as "
      "https://github.com/OWNER/REPO/pull/12";
  const std::string missing = "/nonexistent/ca-bundle.crt";
  const std::string unreadable = "SSL_CERT_FILE names a file that cannot be read: open " + missing +
                                 ": no such file or directory";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string want;  // "{dir}" stands for the job's directory
    bool location_is_a_file = false;
  };
  const Case cases[] = {
      {"a result location that is a file",
       {},
       "mkdir {dir}/results/: file exists" + kNext + kLocationHint,
       true},
      {"a pull request's address without its number",
       {{"TORVIN_PULL_REQUEST", "12"}},
       "no PR number found in URL: 12" + kNext + pr_hint},
      {"a pull request's number beyond the range",
       {{"TORVIN_PULL_REQUEST", "https://github.com/o/r/pull/99999999999"}},
       "failed to parse PR number: 99999999999" + kNext + pr_hint},
      {"no certificates for LangSmith",
       {{"SSL_CERT_FILE", missing}, {"LANGCHAIN_ENDPOINT", "https://127.0.0.1:9"}},
       unreadable + kNext +
           "needed for the LangSmith API at https://127.0.0.1:9 (LANGCHAIN_ENDPOINT)"},
      {"no certificates for GitHub",
       {{"SSL_CERT_FILE", missing}, {"GITHUB_API_URL", "https://u:pw@127.0.0.1:9/api/v3"}},
       unreadable + kNext +
           "needed for the GitHub API at https://u:***@127.0.0.1:9/api/v3/ (GITHUB_API_URL)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReportJob job;
    Invocation inv = run_of(job, job.dir.file("results"));
    for (const auto& [name, value] : c.env) inv.env[name] = value;
    if (c.location_is_a_file) testsupport::write_file(job.dir.file("results"), "");
    std::string want = c.want;
    if (const std::size_t at = want.find("{dir}"); at != std::string::npos) {
      want.replace(at, 5, job.dir.path());
    }
    expect_stopped(job, inv, want);
  }
}

// What the run will not need is not checked: the comment's settings when no
// comment goes out, certificates for plain http.
TEST(BeforeTheCommand, WhatTheRunWillNotNeedIsNotChecked) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
  };
  const Case cases[] = {
      {"an address without a number, and no token",
       {{"TORVIN_PULL_REQUEST", "12"}, {"GITHUB_TOKEN", std::nullopt}}},
      {"an address without a number, and no owner",
       {{"TORVIN_PULL_REQUEST", "12"}, {"TORVIN_PROJECT_USERNAME", ""}}},
      {"no certificates, and only http", {{"SSL_CERT_FILE", "/nonexistent/ca-bundle.crt"}}},
      {"no certificates for a GitHub that gets no comment",
       {{"SSL_CERT_FILE", "/nonexistent/ca-bundle.crt"},
        {"GITHUB_API_URL", "https://127.0.0.1:9/"},
        {"GITHUB_TOKEN", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReportJob job;
    Invocation inv = run_of(job, job.dir.file("results"));
    for (const auto& [name, value] : c.env) inv.env[name] = value;
    const auto outcome = testsupport::run(inv);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(job.command_ran());
    EXPECT_TRUE(job.summary_written());
  }
}

// The result directory as the job's user finds it (CI runs the suite as
// root, who may write anywhere): it is created when missing, and must take
// a new file, unless the files the run writes all exist and may be written.
TEST(BeforeTheCommand, AResultDirectoryThatCannotBeWrittenStopsTheRun) {
  testsupport::run_unprivileged([] {
    struct Case {
      const char* name;
      std::string location;  // under the job's directory
      std::string want;      // with the location's path for "{at}"; empty: the run goes on
    };
    const Case cases[] = {
        {"a directory that takes no new file", "locked",
         "create a file in {at}/: permission denied"},
        {"a directory that cannot be made", "locked/results", "mkdir {at}/: permission denied"},
        {"a directory whose files may all be written", "filled", ""},
        {"one of them missing", "half", "create a file in {at}/: permission denied"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      ReportJob job;
      for (const char* dir : {"locked", "filled", "half"}) {
        ASSERT_EQ(::mkdir(job.dir.file(dir).c_str(), 0755), 0);
      }
      for (const char* file : {"summary.html", "comment.html", "report.json"}) {
        testsupport::write_file(job.dir.file(std::string("filled/") + file), "earlier");
        if (std::string(file) != "report.json") {
          testsupport::write_file(job.dir.file(std::string("half/") + file), "earlier");
        }
      }
      for (const char* dir : {"locked", "filled", "half"}) {
        ASSERT_EQ(::chmod(job.dir.file(dir).c_str(), 0555), 0);
      }
      const std::string at = job.dir.file(c.location);
      const Invocation inv = run_of(job, at);
      if (c.want.empty()) {
        const auto outcome = testsupport::run(inv);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_THAT(testsupport::read_file(at + "/summary.html"), ::testing::StartsWith("<html>"));
      } else {
        std::string want = c.want;
        want.replace(want.find("{at}"), 4, at);
        expect_stopped(job, inv, want + kNext + kLocationHint);
      }
      for (const char* dir : {"locked", "filled", "half"}) {
        ::chmod(job.dir.file(dir).c_str(), 0755);
      }
    }
  });
}

// The check leaves nothing behind but the directory it made.
TEST(BeforeTheCommand, TheResultDirectoryIsMadeAndLeftEmptyByTheCheck) {
  ReportJob job;
  Invocation inv = run_of(job, job.dir.file("deep/er/results"));
  inv.env["FAKE_STATUS"] = "3";
  const auto outcome = testsupport::run(inv);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(job.command_ran());
  EXPECT_EQ(testsupport::list_directory(job.dir.file("deep/er/results")),
            std::vector<std::string>{});
}

}  // namespace
