// The whole job, from outside: the real binary runs a fake evaluation
// command found on PATH, asks a loopback LangSmith stand-in for the
// experiment's sessions, writes summary.html and posts the comment to a
// loopback GitHub stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/expected_style.hpp"
#include "support/loopback_server.hpp"
#include "support/report_job.hpp"
#include "support/run_binary.hpp"

namespace {

using ::testing::HasSubstr;
using testsupport::Invocation;
using testsupport::TempDir;

// md5("p_w"): the experiment name derived from the pipeline and workflow ids.
constexpr char kDerivedName[] = "e0d24eb096dc4fc7b9af96d65ace3d31";

constexpr char kSessions[] =
    R"([{"id":"s-1","name":"e0d24eb096dc4fc7b9af96d65ace3d31","tenant_id":"t-1",)"
    R"("reference_dataset_id":"d-1","test_run_number":3,"total_cost":0.25,)"
    R"("total_tokens":1200,"latency_p50":1.5,"latency_p99":4.0,"run_count":10,)"
    R"("feedback_stats":{"correctness":{"n":10,"avg":0.9}},"extra":[1,{"x":null}]},)"
    R"({"id":"s-2","name":"other"}])";

std::string report_body(const std::string& url) {
  const std::string title = std::string("Langsmith Experiment Results: ") + kDerivedName;
  std::string b;
  b += "<div id=\"pqx-eval-root\">\n<h1>" + title + "</h1>\n";
  b += "<ul>\n";
  auto item = [&](const std::string& key, const std::string& value) {
    b += "\t<li class=\"entry\" id=\"" + key + "\"><span class=\"key\"><strong>" + key +
         ":</strong></span> " + value + "</li>\n";
  };
  item("name", kDerivedName);
  item("id", "s-1");
  item("tenant_id", "t-1");
  item("reference_dataset_id", "d-1");
  item("experiment_url", "<a href=\"" + url + "\" target=\"_blank\">" + url + "</a>");
  b += "\t<li class=\"entry\" id=\"feedback_stats\"><span class=\"key\"><strong>"
       "feedback_stats:</strong></span>\n";
  b += "\t\t<ul>\n";
  b += "\t\t\t<li class=\"entry\" id=\"correctness\"><span class=\"key\"><strong>"
       "correctness:</strong></span>\n";
  b += "\t\t\t\t<ul>\n";
  b += "\t\t\t\t\t<li class=\"entry\" id=\"avg\"><span class=\"key\"><strong>avg:</strong>"
       "</span> 0.9</li>\n";
  b += "\t\t\t\t\t<li class=\"entry\" id=\"n\"><span class=\"key\"><strong>n:</strong>"
       "</span> 10</li>\n";
  b += "\t\t\t\t</ul>\n";
  b += "\t\t\t</li>\n";
  b += "\t\t</ul>\n";
  b += "\t</li>\n";
  item("test_run_number", "3");
  item("run_count", "10");
  item("latency_p50", "1.5");
  item("latency_p99", "4");
  item("total_tokens", "1200");
  item("total_cost", "0.25");
  b += "</ul>\n</div>";
  return b;
}

std::string expected_page(const std::string& url) {
  return std::string(
             "<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Langsmith Experiment Results: ") +
         kDerivedName + "</title>\n" + testsupport::kPageStyle + "</head>\n<body>\n" +
         report_body(url) + "\n</body>\n</html>\n";
}

std::string expected_comment(const std::string& url) {
  return std::string("<details>\n<summary>Langsmith Experiment Results: ") + kDerivedName +
         "</summary>\n" + report_body(url) + "\n</details>";
}

// JSON string form of a text as the comment body carries it: only the
// characters this report can hold need escaping.
std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

struct Recorded {
  std::string method, path, query_name, api_key, authorization, body;
};

class StandIns {
 public:
  StandIns() {
    langsmith_.server().Get("/api/v1/sessions",
                            [this](const httplib::Request& req, httplib::Response& res) {
                              record({"GET", req.path, req.get_param_value("name"),
                                      req.get_header_value("X-API-Key"), "", ""});
                              res.set_content(kSessions, "application/json");
                            });
    github_.server().Get(
        R"(/repos/o/r/pulls/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
          record({"GET", req.path, "", "", req.get_header_value("Authorization"), ""});
          res.set_content(R"({"number":42,"state":"open"})", "application/json");
        });
    github_.server().Post(R"(/repos/o/r/issues/(\d+)/comments)", [this](const httplib::Request& req,
                                                                        httplib::Response& res) {
      record({"POST", req.path, "", "", req.get_header_value("Authorization"), req.body});
      res.status = comment_status.load();
      res.set_content(
          comment_status.load() == 201 ? R"({"id":1})" : R"({"message":"Server Error"})",
          "application/json");
    });
    langsmith_.start();
    github_.start();
  }

  std::string langsmith_url() const { return langsmith_.url(); }
  std::string github_url() const { return github_.url("/"); }
  std::vector<Recorded> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::atomic<int> comment_status{201};

 private:
  void record(Recorded r) {
    std::lock_guard lock(mu_);
    requests_.push_back(std::move(r));
  }
  std::mutex mu_;
  std::vector<Recorded> requests_;
  // Last, so that they stop serving before what their handlers use goes.
  testsupport::LoopbackServer langsmith_, github_;
};

class WholeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir(dir.file("bin").c_str(), 0755);
    // The fake evaluation command records its arguments and the three
    // variables it was handed, then exits with the status in FAKE_STATUS.
    testsupport::write_file(dir.file("bin/langsmith"),
                            "#!/bin/sh\n"
                            "printf '%s|' \"$@\" > \"$RECORD\"\n"
                            "printf '\\n%s\\n%s\\n%s\\n' \"$PQX_LANGCHAIN_EXPERIMENT_NAME\" "
                            "\"$EVALS_RESULT_LOCATION\" \"$LANGCHAIN_ENDPOINT\" >> \"$RECORD\"\n"
                            "echo evaluation output\n"
                            "exit \"${FAKE_STATUS:-0}\"\n",
                            0755);
  }

  Invocation invocation() const {
    Invocation inv;
    inv.args = {
        "langsmith",           "eval", "my_eval.py", "--result-location", dir.file("results"),
        "--langsmith-api-key", "key-1"};
    inv.env = {
        {"PATH", dir.file("bin") + ":/usr/bin:/bin"},
        {"RECORD", dir.file("record")},
        {"LANGCHAIN_ENDPOINT", servers.langsmith_url()},
        {"TORVIN_PIPELINE_ID", "p"},
        {"TORVIN_WORKFLOW_ID", "w"},
        {"GITHUB_TOKEN", "ghp_secret"},
        {"GITHUB_API_URL", servers.github_url()},
        {"TORVIN_PROJECT_USERNAME", "o"},
        {"TORVIN_PROJECT_REPONAME", "r"},
        {"TORVIN_PULL_REQUEST", "https://github.com/o/r/pull/0042"},
    };
    return inv;
  }

  std::string experiment_url() const {
    return servers.langsmith_url() + "/o/t-1/datasets/d-1/compare?selectedSessions=s-1";
  }

  TempDir dir;
  StandIns servers;
};

TEST_F(WholeRun, RunsTheCommandWritesTheSummaryAndComments) {
  const auto outcome = testsupport::run(invocation());
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_THAT(outcome.out, HasSubstr("evaluation output\n"));
  EXPECT_THAT(outcome.out,
              HasSubstr(std::string(R"("msg":"Setting PQX_LANGCHAIN_EXPERIMENT_NAME to )") +
                        kDerivedName + "\"}\n"));
  EXPECT_THAT(outcome.out, ::testing::Not(HasSubstr("key-1")));
  EXPECT_THAT(outcome.out, ::testing::Not(HasSubstr("ghp_secret")));

  EXPECT_EQ(testsupport::read_file(dir.file("record")),
            "eval|my_eval.py|\n" + std::string(kDerivedName) + "\n" + dir.file("results") + "\n" +
                servers.langsmith_url() + "\n");
  EXPECT_EQ(testsupport::read_file(dir.file("results/summary.html")),
            expected_page(experiment_url()));

  const auto reqs = servers.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].path, "/api/v1/sessions");
  EXPECT_EQ(reqs[0].query_name, kDerivedName);
  EXPECT_EQ(reqs[0].api_key, "key-1");
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].path, "/repos/o/r/pulls/42");
  EXPECT_EQ(reqs[1].authorization, "Bearer ghp_secret");
  EXPECT_EQ(reqs[2].method, "POST");
  EXPECT_EQ(reqs[2].path, "/repos/o/r/issues/42/comments");
  EXPECT_EQ(reqs[2].body, "{\"body\":" + json_string(expected_comment(experiment_url())) + "}\n");
}

TEST_F(WholeRun, AFailedCommentLeavesTheSummaryWritten) {
  servers.comment_status = 500;
  const auto outcome = testsupport::run(invocation());
  EXPECT_EQ(outcome.status, 1);
  const std::string comments = servers.github_url() + "repos/o/r/issues/42/comments";
  EXPECT_EQ(outcome.err, "quorvane: error: POST " + comments + ": 500 Server Error []\n");
  EXPECT_EQ(testsupport::read_file(dir.file("results/summary.html")),
            expected_page(experiment_url()));
}

TEST_F(WholeRun, AFailedCommandStopsBeforeTheLookup) {
  auto inv = invocation();
  inv.env["FAKE_STATUS"] = "3";
  const auto outcome = testsupport::run(inv);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "quorvane: error: failed running command: exit status 3\n");
  EXPECT_THAT(outcome.out, HasSubstr("evaluation output\n"));
  EXPECT_TRUE(servers.requests().empty());
  // Made before the command, to be sure it can be written; nothing in it.
  EXPECT_EQ(testsupport::list_directory(dir.file("results")), std::vector<std::string>{});
}

// After the command, each step that published something says where, and a
// skipped comment says which variable was empty.
TEST(WholeRunLog, SaysWhereTheReportWent) {
  struct Case {
    const char* name;
    std::map<std::string, std::optional<std::string>> env;
    bool posted;
    std::string skipped;  // the skip line's message and what is missing
  };
  const Case cases[] = {
      {"a pull request", {}, true, ""},
      {"no token",
       {{"GITHUB_TOKEN", std::nullopt}},
       false,
       R"("msg":"no github token provided, skipping comment on PR","missing":"GITHUB_TOKEN")"},
      {"a branch build",
       {{"TORVIN_PULL_REQUEST", ""}},
       false,
       R"("msg":"github details not provided, skipping comment on PR",)"
       R"("missing":"TORVIN_PULL_REQUEST")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ReportJob job;
    job.langsmith.add({"s-1", "pr-7", "d-1", 0,
                       R"(,"run_count":3,"total_tokens":30,"total_cost":"0.01",)"
                       R"("latency_p50":1,"latency_p99":2)"});
    auto inv = job.invocation("pr-7");
    inv.env["GITHUB_STEP_SUMMARY"] = job.dir.file("step_summary.md");
    for (const auto& [name, value] : c.env) inv.env[name] = value;
    const auto outcome = testsupport::run(inv);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::string after = outcome.out.substr(outcome.out.find("evaluation output\n") + 18);
    const std::string lines = std::regex_replace(after, std::regex(R"(\{"time":"[^"]*",)"), "{");
    const std::string info = R"({"level":"INFO",)";
    std::string want =
        info + R"("msg":"wrote summary","path":")" + job.dir.file("results") +
        "/summary.html\"}\n" + info + R"("msg":"appended job summary","bytes":")" +
        std::to_string(testsupport::read_file(job.dir.file("step_summary.md")).size()) + "\"}\n";
    if (c.posted) {
      want += info + R"("msg":"posted comment","url":")" +
              testsupport::GitHubStandIn::comment_url("o", "r", 42, job.github.comments(42)[0].id) +
              "\"}\n";
    } else {
      want += info + c.skipped + "}\n";
    }
    EXPECT_EQ(lines, want);
  }
}

// The HTTP library is opened while the command runs. When it cannot be
// opened the command still runs and its output still comes first; the
// failure then ends the run at the lookup, worded like any transport
// failure, and nothing is sent or written.
TEST_F(WholeRun, AnHttpLibraryThatCannotBeLoadedFailsTheLookup) {
  ::mkdir(dir.file("lib").c_str(), 0755);
  testsupport::write_file(dir.file("lib/libcurl.so.4"), "not a shared object\n", 0644);
  auto inv = invocation();
  inv.env["LD_LIBRARY_PATH"] = dir.file("lib");
  const auto outcome = testsupport::run(inv);
  EXPECT_EQ(outcome.status, 1);
  const std::string url =
      servers.langsmith_url() + "/api/v1/sessions?name=" + kDerivedName + "&include_stats=true";
  EXPECT_THAT(outcome.err, ::testing::StartsWith("quorvane: error: Get \"" + url + "\": "));
  EXPECT_THAT(outcome.err, HasSubstr("libcurl.so.4"));
  EXPECT_THAT(outcome.out, ::testing::EndsWith("evaluation output\n"));
  EXPECT_THAT(outcome.out, ::testing::Not(HasSubstr("libcurl")));
  EXPECT_TRUE(servers.requests().empty());
  EXPECT_EQ(testsupport::list_directory(dir.file("results")), std::vector<std::string>{});
}

// Four MiB of an answer body that would colour the log, link it elsewhere
// (OSC 8), move back over a line (CR) and turn the text around (U+202E),
// as it stands and as a JSON text holds it.
constexpr char kHostile[] =
    "\x1b[31mred\x1b[0m \x1b]8;;http://elsewhere/\x1b\\link\x1b]8;;\x1b\\ back\r\xE2\x80\xAE!\n";
constexpr char kHostileJson[] =
    R"(\u001b[31mred\u001b[0m \u001b]8;;http://elsewhere/\u001b\\link\u001b]8;;\u001b\\ back\r\u202e!\n)";
// How the error line shows the start of it.
constexpr char kHostileShown[] =
    R"(\x1b[31mred\x1b[0m \x1b]8;;http://elsewhere/\x1b\link\x1b]8;;\x1b\ back\r\u202e!)";

std::string four_mib_of(const std::string& piece) {
  std::string out;
  while (out.size() < (4u << 20)) out += piece;
  return out;
}

// An answer body in the error line is cut to its first KiB and holds no
// control character that a terminal or the CI log would act on; its line
// feeds stay, each further line indented under the first.
TEST(ErrorBody, FourMebibytesGiveABoundedLineWithItsControlsEscaped) {
  struct Case {
    const char* label;
    std::function<void(testsupport::ReportJob&)> answer;
    std::string head;
    // What follows the body's cut: the request, for LangSmith's.
    std::function<std::string(const testsupport::ReportJob&)> tail;
  };
  const Case cases[] = {
      {"LangSmith",
       [](testsupport::ReportJob& job) {
         job.langsmith.set_reply("name=", {500, four_mib_of(kHostile)});
       },
       "quorvane: error: request to langchain failed with status code 500. Error: ",
       [](const testsupport::ReportJob& job) {
         return "\xE2\x80\xA6\n" + std::string(17, ' ') + "GET " + job.langsmith.url() +
                "/api/v1/sessions?name=pr-7&include_stats=true\n";
       }},
      {"GitHub",
       [](testsupport::ReportJob& job) {
         job.langsmith.add({"s-1", "pr-7", "d-1", 0, ""});
         job.github.reply_to_next_write(
             {500, R"({"message":")" + four_mib_of(kHostileJson) + R"("})", {}});
       },
       "/repos/o/r/issues/42/comments: 500 ",
       [](const testsupport::ReportJob&) { return std::string("\xE2\x80\xA6\n"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testsupport::ReportJob job;
    c.answer(job);
    auto inv = job.invocation("pr-7");
    inv.env["QUORVANE_RETRIES"] = "0";
    const auto outcome = testsupport::run(inv);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.err, HasSubstr(c.head + kHostileShown + "\n" + std::string(17, ' ') +
                                       kHostileShown + "\n"));
    EXPECT_LT(outcome.err.size(), 8u << 10);
    EXPECT_THAT(outcome.err, ::testing::EndsWith(c.tail(job)));  // … and what follows
    EXPECT_EQ(outcome.err.find_first_of("\x1b\r"), std::string::npos);
    EXPECT_THAT(outcome.err, ::testing::Not(HasSubstr("\xE2\x80\xAE")));
  }
}

}  // namespace
