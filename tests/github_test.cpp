#include "publish/github.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "github/client.hpp"
#include "github/decode.hpp"
#include "github/rate.hpp"
#include "jsonlog/logger.hpp"
#include "service/settings.hpp"
#include "support/github_standin.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_server.hpp"
#include "support/run_binary.hpp"
#include "support/scoped_env.hpp"
#include "support/text.hpp"

namespace {

using testsupport::read_file;
using testsupport::TempDir;

constexpr const char* kToken = "ghp-test-secret-7f3a";
constexpr const char* kPullAccept =
    "application/vnd.github.symmetra-preview+json, application/vnd.github.sailor-v-preview+json";

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Whether `text` is a duration as the rate-limit texts write one ("10m00s",
// "9m58s", "5s") of `from` to `to` seconds. The client reads its clock at
// some moment while the test waits for it, so the test accepts every
// reading between its own two, a second either way, however slowly the
// run went (an emulated build takes seconds here).
bool duration_within(std::string_view text, std::int64_t from, std::int64_t to) {
  std::int64_t total = 0;
  std::int64_t part = 0;
  bool digits = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      part = part * 10 + (c - '0');
      digits = true;
    } else if ((c == 'm' || c == 's') && digits) {
      total += c == 'm' ? part * 60 : part;
      part = 0;
      digits = false;
    } else {
      return false;
    }
  }
  return !digits && !text.empty() && text.back() == 's' && total >= from - 1 && total <= to + 1;
}

using testsupport::replace_all;

using testsupport::ScopedEnv;

using Answer = testsupport::GitHubStandIn::Reply;
using Seen = testsupport::GitHubStandIn::Request;

// A stand-in for GitHub's REST API on a loopback port: it answers every GET
// and every POST with the answer set for that method and records what came.
class FakeGitHub {
 public:
  FakeGitHub() {
    const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      seen_.push_back({req.method, req.target, req.body, req.headers});
      const Answer& a = answers_[req.method];
      res.status = a.status;
      for (const auto& [name, value] : a.headers) res.set_header(name, value);
      res.set_content(a.body, "application/json");
    };
    server_.server().Get(".*", handle);
    server_.server().Post(".*", handle);
    server_.start();
  }

  std::string base() const { return server_.url(); }
  void answer(const std::string& method, Answer a) {
    std::lock_guard lock(mutex_);
    answers_[method] = std::move(a);
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Answer> answers_{
      {"GET", {200, R"({"number":42,"title":"t"})", {}}},
      {"POST",
       {201,
        R"({"id":1,"html_url":"https://github.com/o/r/pull/77#issuecomment-1","body":"x"})",
        {}}},
  };
  std::vector<Seen> seen_;
  // Last, so that it stops serving before the answers go.
  testsupport::LoopbackServer server_;
};

// A pull-request build with a token, GitHub played by a loopback server, and
// the log going to a file.
class CommentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* proxy :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      env_.set(proxy, std::nullopt);
    }
    env_.set("GITHUB_API_URL", github_.base());
    env_.set("GITHUB_TOKEN", kToken);
    env_.set("TORVIN_PROJECT_USERNAME", "o");
    env_.set("TORVIN_PROJECT_REPONAME", "r");
    env_.set("TORVIN_PULL_REQUEST", "https://github.com/o/r/pull/0042");
    // One request each: retries have tests of their own (retry_test).
    env_.set("QUORVANE_RETRIES", "0");
    log_.emplace();
  }
  void TearDown() override { log_.reset(); }

  util::Result<publish::PostedComment> comment(const std::string& text = "<p>report</p>") {
    const auto settings = service::read_settings(service::Environment::read());
    if (!settings) return util::fail(settings.error());
    return publish::commentOnGithubPR(settings->comment, settings->retries, text);
  }
  std::string log() { return log_->text(); }
  std::string pulls(int n) const {
    return github_.base() + "/repos/o/r/pulls/" + std::to_string(n);
  }
  std::string comments(int n) const {
    return github_.base() + "/repos/o/r/issues/" + std::to_string(n) + "/comments";
  }

  ScopedEnv env_;
  FakeGitHub github_;
  TempDir tmp_;

 private:
  std::optional<testsupport::LogCapture> log_;
};

TEST_F(CommentTest, SendsFetchThenCommentWithExactShape) {
  struct Case {
    std::string text, want_body;
  };
  const Case cases[] = {
      {"", "{\"body\":\"\"}\n"},
      {"<details><summary>Eval</summary>\n<table><tr><td>a&b</td></tr></table></details>",
       "{\"body\":\"<details><summary>Eval</summary>\\n<table><tr><td>a&b</td></tr></table>"
       "</details>\"}\n"},
      {"q\"b\\s\tc\x01 \xe2\x80\xa8", "{\"body\":\"q\\\"b\\\\s\\tc\\u0001 \\u2028\"}\n"},
  };
  // The comment goes to the number in GitHub's answer, not the address's.
  github_.answer("GET", {200, R"({"id":9,"number":77,"title":"x"})", {}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::size_t before = github_.seen().size();
    const auto status = comment(c.text);
    ASSERT_TRUE(status) << status.error().message();
    const auto seen = github_.seen();
    ASSERT_EQ(seen.size(), before + 2);

    const Seen& get = seen[before];
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.target, "/repos/o/r/pulls/42");
    EXPECT_EQ(get.header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(get.header("User-Agent"), "quorvane");
    EXPECT_EQ(get.header("Accept"), kPullAccept);
    EXPECT_EQ(get.header("Content-Type"), "<absent>");
    EXPECT_EQ(get.body, "");

    const Seen& post = seen[before + 1];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.target, "/repos/o/r/issues/77/comments");
    EXPECT_EQ(post.header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(post.header("User-Agent"), "quorvane");
    EXPECT_EQ(post.header("Accept"), "application/vnd.github.v3+json");
    EXPECT_EQ(post.header("Content-Type"), "application/json");
    EXPECT_EQ(post.body, c.want_body);
    EXPECT_EQ(status->url, "https://github.com/o/r/pull/77#issuecomment-1");
    EXPECT_FALSE(status->updated);
  }
  // Nothing but the line that says where each comment is.
  const std::regex posted(R"((\{"time":"[0-9T:.+Z-]+","level":"INFO","msg":"posted comment",)"
                          R"("url":"https://github.com/o/r/pull/77#issuecomment-1"\}\n){3})");
  EXPECT_TRUE(std::regex_match(log(), posted)) << log();
}

TEST_F(CommentTest, SkipsWithOneInfoLine) {
  const std::string token_line = "no github token provided, skipping comment on PR";
  const std::string details_line = "github details not provided, skipping comment on PR";
  struct Case {
    std::string name;
    std::map<std::string, std::optional<std::string>> env;
    std::string want_msg;
    std::string want_missing;  // the variables that are empty
  };
  const std::optional<std::string> unset;
  const Case cases[] = {
      {"no token, nothing else either",
       {{"GITHUB_TOKEN", unset},
        {"TORVIN_PROJECT_USERNAME", unset},
        {"TORVIN_PROJECT_REPONAME", unset},
        {"TORVIN_PULL_REQUEST", unset}},
       token_line,
       "GITHUB_TOKEN"},
      {"empty token, address not examined",
       {{"GITHUB_TOKEN", ""}, {"TORVIN_PULL_REQUEST", "https://github.com/o/r/pulls/7"}},
       token_line,
       "GITHUB_TOKEN"},
      {"branch build", {{"TORVIN_PULL_REQUEST", ""}}, details_line, "TORVIN_PULL_REQUEST"},
      {"no owner", {{"TORVIN_PROJECT_USERNAME", unset}}, details_line, "TORVIN_PROJECT_USERNAME"},
      {"no repository", {{"TORVIN_PROJECT_REPONAME", ""}}, details_line, "TORVIN_PROJECT_REPONAME"},
      {"no owner, no pull request",
       {{"TORVIN_PROJECT_USERNAME", ""}, {"TORVIN_PULL_REQUEST", unset}},
       details_line,
       "TORVIN_PROJECT_USERNAME, TORVIN_PULL_REQUEST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv guard;
    for (const auto& [name, value] : c.env) guard.set(name, value);
    const std::size_t log_before = log().size();
    const auto status = comment();
    EXPECT_TRUE(status) << status.error().message();
    const std::string line = log().substr(log_before);
    const std::regex want(R"(\{"time":"[0-9T:.+Z-]+","level":"INFO","msg":")" + c.want_msg +
                          R"(","missing":")" + c.want_missing + R"("\}\n)");
    EXPECT_TRUE(std::regex_match(line, want)) << line;
    EXPECT_EQ(status->url, "");
  }
  EXPECT_TRUE(github_.seen().empty());
}

TEST(GetPrNumberTest, TakesFirstPullNumber) {
  struct Case {
    std::string url;
    std::optional<std::int32_t> want;
    std::string want_error;
  };
  const Case cases[] = {
      {"https://github.com/o/r/pull/123", 123, ""},
      {"https://github.com/o/r/pull/123/files", 123, ""},
      {"https://github.com/o/r/pull/0042", 42, ""},
      {"https://github.com/o/r/pull/12/x/pull/34", 12, ""},
      {"https://github.com/o/r/pull/x/pull/5", 5, ""},
      {"/pull/2147483647", 2147483647, ""},
      {"/pull/0000000000002147483647", 2147483647, ""},
      {"/pull/0", 0, ""},
      {"https://github.com/o/r/pulls/7", std::nullopt,
       "no PR number found in URL: https://github.com/o/r/pulls/7"},
      {"https://github.com/o/r/pull/", std::nullopt,
       "no PR number found in URL: https://github.com/o/r/pull/"},
      {"/PULL/3 /pull/-3 /pull/\xd9\xa3", std::nullopt,
       "no PR number found in URL: /PULL/3 /pull/-3 /pull/\xd9\xa3"},
      {"", std::nullopt, "no PR number found in URL: "},
      {"https://u:PW@github.com/o/r/pulls/7", std::nullopt,
       "no PR number found in URL: https://u:***@github.com/o/r/pulls/7"},
      {"https://github.com/o/r/pull/99999999999", std::nullopt,
       "failed to parse PR number: 99999999999"},
      {"/pull/2147483648", std::nullopt, "failed to parse PR number: 2147483648"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto got = publish::getPrNumber(c.url);
    if (c.want) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.want_error);
    }
  }
}

TEST_F(CommentTest, FailuresCarryTheirOwnTexts) {
  const std::string abuse_url = "https://developer.github.com/v3/#abuse-rate-limits";
  struct Case {
    std::string name;
    std::string pr_url;
    Answer get, post;
    std::string want;  // "{base}" stands for the server's address
    std::size_t want_requests;
  };
  const Answer pull{200, R"({"number":42})", {}};
  const Answer created{201, R"({"id":1})", {}};
  const Case cases[] = {
      {"no number in address", "https://github.com/o/r/pulls/7", pull, created,
       "no PR number found in URL: https://github.com/o/r/pulls/7", 0},
      {"number too large", "https://github.com/o/r/pull/99999999999", pull, created,
       "failed to parse PR number: 99999999999", 0},
      {"fetch not found",
       "",
       {404, R"({"message":"Not Found","documentation_url":"x"})", {}},
       created,
       "GET {base}/repos/o/r/pulls/42: 404 Not Found []",
       1},
      {"bad credentials",
       "",
       {401, R"({"message":"Bad credentials"})", {}},
       created,
       "GET {base}/repos/o/r/pulls/42: 401 Bad credentials []",
       1},
      {"error body not JSON",
       "",
       {500, "oops", {}},
       created,
       "GET {base}/repos/o/r/pulls/42: 500  []",
       1},
      {"validation failed",
       "",
       pull,
       {422,
        R"({"message":"Validation Failed","errors":[{"resource":"IssueComment","field":"body",)"
        R"("code":"missing_field"},{"Resource":"Issue","code":"custom","message":"too long"}]})",
        {}},
       "POST {base}/repos/o/r/issues/42/comments: 422 Validation Failed "
       "[{Resource:IssueComment Field:body Code:missing_field Message:} "
       "{Resource:Issue Field: Code:custom Message:too long}]",
       2},
      {"wrong-typed members count as absent",
       "",
       {400, R"({"message":5,"errors":[{"resource":"R","code":7},"odd"],"MESSAGE":"folded"})", {}},
       created,
       "GET {base}/repos/o/r/pulls/42: 400 folded [{Resource:R Field: Code: Message:} "
       "{Resource: Field: Code: Message:}]",
       1},
      // A read-only token (a fork's pull request): what to give the job, and
      // no empty list. Another refusal, or one with entries, keeps them.
      {"read-only token",
       "",
       pull,
       {403,
        R"({"message":"Resource not accessible by integration",)"
        R"("documentation_url":"https://docs.github.com/rest/issues/comments"})",
        {}},
       "POST {base}/repos/o/r/issues/42/comments: 403 Resource not accessible by integration\n"
       "the token may not write to this pull request: give the job \"permissions: pull-requests: "
       "write\"; a pull request from a fork gets a read-only token (see README, \"Pull requests "
       "from forks\")",
       2},
      {"read-only token, with entries",
       "",
       pull,
       {403, R"({"message":"Resource not accessible by integration","errors":[{"code":"c"}]})", {}},
       "POST {base}/repos/o/r/issues/42/comments: 403 Resource not accessible by integration "
       "[{Resource: Field: Code:c Message:}]\n"
       "the token may not write to this pull request: give the job \"permissions: pull-requests: "
       "write\"; a pull request from a fork gets a read-only token (see README, \"Pull requests "
       "from forks\")",
       2},
      {"not accessible to the fetch",
       "",
       {403, R"({"message":"Resource not accessible by integration"})", {}},
       created,
       "GET {base}/repos/o/r/pulls/42: 403 Resource not accessible by integration []",
       1},
      {"abuse limit",
       "",
       {403,
        R"({"message":"You have triggered an abuse detection mechanism.",)"
        R"("documentation_url":")" +
            abuse_url + R"("})",
        {}},
       created,
       "GET {base}/repos/o/r/pulls/42: 403 You have triggered an abuse detection mechanism.",
       1},
      {"rate message but requests remain",
       "",
       {403,
        R"({"message":"API rate limit exceeded for 10.0.0.1."})",
        {{"X-RateLimit-Remaining", "1"}}},
       created,
       "GET {base}/repos/o/r/pulls/42: 403 API rate limit exceeded for 10.0.0.1. []",
       1},
      {"rate limit without reset time",
       "",
       {403,
        R"({"message":"API rate limit exceeded for 10.0.0.1."})",
        {{"X-RateLimit-Remaining", "0"}}},
       created,
       "GET {base}/repos/o/r/pulls/42: 403 API rate limit exceeded for 10.0.0.1. "
       "[rate reset in 0s]",
       1},
      {"fetch accepted",
       "",
       {202, "{}", {}},
       created,
       "job scheduled on GitHub side; try again later",
       1},
      {"comment accepted",
       "",
       pull,
       {202, "", {}},
       "job scheduled on GitHub side; try again later",
       2},
      {"accepted with broken body",
       "",
       {202, "{\"number\":", {}},
       created,
       "unexpected end of JSON input",
       1},
      {"number missing goes to issue 0",
       "",
       {200, R"({"title":"t"})", {}},
       {404, R"({"message":"Not Found"})", {}},
       "POST {base}/repos/o/r/issues/0/comments: 404 Not Found []",
       2},
      {"number beyond int32",
       "",
       {200, R"({"number":2147483648})", {}},
       created,
       "json: cannot decode number 2147483648 into PullRequest.number of type int32",
       1},
      {"number as text",
       "",
       {200, R"({"number":"42"})", {}},
       created,
       "json: cannot decode string into PullRequest.number of type int32",
       1},
      {"pull request not an object",
       "",
       {200, "[]", {}},
       created,
       "json: cannot decode array into value of type object",
       1},
      {"pull request null",
       "",
       {200, "null", {}},
       created,
       "json: cannot decode null into value of type object",
       1},
      {"trailing data",
       "",
       {200, R"({"number":42} x)", {}},
       created,
       "invalid character 'x' after top-level value",
       1},
      {"created comment not an object",
       "",
       pull,
       {201, "\"id\"", {}},
       "json: cannot decode string into value of type object",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv guard;
    if (!c.pr_url.empty()) guard.set("TORVIN_PULL_REQUEST", c.pr_url);
    github_.answer("GET", c.get);
    github_.answer("POST", c.post);
    const std::size_t before = github_.seen().size();
    const auto status = comment();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), replace_all(c.want, "{base}", github_.base()));
    EXPECT_EQ(github_.seen().size() - before, c.want_requests);
    EXPECT_EQ(status.error().message().find(kToken), std::string::npos);
  }
}

TEST_F(CommentTest, EmptyAnswersAreAccepted) {
  for (const std::string body : {"", " \r\n\t"}) {
    github_.answer("GET", {200, body, {}});
    github_.answer("POST", {201, body, {}});
    const auto status = comment();
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(github_.seen().back().target, "/repos/o/r/issues/0/comments");
  }
}

TEST_F(CommentTest, ExhaustedRateLimitStopsTheComment) {
  ScopedEnv guard;
  guard.set("TZ", "UTC0");
  const std::int64_t reset = now_seconds() + 600;
  char until[64];
  const std::time_t t = static_cast<std::time_t>(reset);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  std::strftime(until, sizeof until, "%Y-%m-%d %H:%M:%S +0000 UTC", &utc);

  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> headers;
    bool comment_sent;
  };
  const std::string reset_text = std::to_string(reset);
  const Case cases[] = {
      {"used up",
       {{"X-RateLimit-Limit", "5000"},
        {"X-RateLimit-Remaining", "0"},
        {"X-RateLimit-Reset", reset_text}},
       false},
      {"no remaining count reads as none left",
       {{"X-RateLimit-Limit", "5000"}, {"X-RateLimit-Reset", reset_text}},
       false},
      {"requests remain",
       {{"X-RateLimit-Limit", "5000"},
        {"X-RateLimit-Remaining", "1"},
        {"X-RateLimit-Reset", reset_text}},
       true},
      {"reset already passed",
       {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", std::to_string(reset - 1200)}},
       true},
      {"no reset time", {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "0"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    github_.answer("GET", {200, R"({"number":42})", c.headers});
    const std::size_t before = github_.seen().size();
    const auto status = comment();
    const auto seen = github_.seen();
    if (c.comment_sent) {
      EXPECT_TRUE(status) << status.error().message();
      EXPECT_EQ(seen.size() - before, 2u);
      continue;
    }
    ASSERT_FALSE(status);
    ASSERT_EQ(seen.size() - before, 1u) << "only the fetch went out";
    const std::string& text = status.error().message();
    const std::string head = "POST " + comments(42) +
                             ": 403 API rate limit of 5000 still exceeded until " + until +
                             ", not making remote request. [rate reset in ";
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
    const std::string tail = text.substr(std::min(head.size(), text.size()));
    ASSERT_TRUE(tail.ends_with("]")) << text;
    EXPECT_TRUE(duration_within(std::string_view(tail).substr(0, tail.size() - 1),
                                reset - now_seconds(), 600))
        << text;
  }
}

TEST_F(CommentTest, RateLimitAnswerTellsWhenItResets) {
  struct Case {
    std::int64_t reset_offset;
    std::string before, after;  // around the duration
  };
  const Case cases[] = {
      {600, "[rate reset in ", "]"},
      {-5, "[rate limit was reset ", " ago]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reset_offset);
    const std::int64_t start = now_seconds();
    github_.answer("GET", {403,
                           R"({"message":"API rate limit exceeded for 10.0.0.1."})",
                           {{"X-RateLimit-Limit", "60"},
                            {"X-RateLimit-Remaining", "0"},
                            {"X-RateLimit-Reset", std::to_string(start + c.reset_offset)}}});
    const auto status = comment();
    const std::int64_t elapsed = now_seconds() - start;
    ASSERT_FALSE(status);
    const std::string head = "GET " + pulls(42) + ": 403 API rate limit exceeded for 10.0.0.1. ";
    const std::string& text = status.error().message();
    ASSERT_EQ(text.substr(0, head.size()), head);
    std::string_view phrase = std::string_view(text).substr(head.size());
    ASSERT_TRUE(phrase.starts_with(c.before) && phrase.ends_with(c.after)) << text;
    phrase = phrase.substr(c.before.size(), phrase.size() - c.before.size() - c.after.size());
    const std::int64_t span = c.reset_offset > 0 ? c.reset_offset : -c.reset_offset;
    const std::int64_t drift = c.reset_offset > 0 ? -elapsed : elapsed;
    EXPECT_TRUE(duration_within(phrase, std::min(span, span + drift), std::max(span, span + drift)))
        << text;
  }
}

TEST_F(CommentTest, OwnerAndRepositoryTravelAsSingleSegments) {
  struct Case {
    std::string owner, repo, want_repo_path;
  };
  const Case cases[] = {
      {"octo-org", "my.repo_v2", "/repos/octo-org/my.repo_v2"},
      {".", "..", "/repos/%2E/%2E%2E"},
      {"a b", "c/d", "/repos/a%20b/c%2Fd"},
      {"x?y#z%", "\xc3\xa9;,", "/repos/x%3Fy%23z%25/%C3%A9%3B%2C"},
      {"~$&+:=@", "..a", "/repos/~$&+:=@/..a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want_repo_path);
    ScopedEnv guard;
    guard.set("TORVIN_PROJECT_USERNAME", c.owner);
    guard.set("TORVIN_PROJECT_REPONAME", c.repo);
    const std::size_t before = github_.seen().size();
    const auto status = comment();
    ASSERT_TRUE(status) << status.error().message();
    const auto seen = github_.seen();
    ASSERT_EQ(seen.size(), before + 2);
    EXPECT_EQ(seen[before].target, c.want_repo_path + "/pulls/42");
    EXPECT_EQ(seen[before + 1].target, c.want_repo_path + "/issues/42/comments");
  }
}

TEST_F(CommentTest, BaseAddressFromEnvironment) {
  github_.answer("GET", {404, R"({"message":"Not Found"})", {}});
  struct Case {
    std::optional<std::string> value;
    std::string want_base;
  };
  const Case cases[] = {
      {std::nullopt, "https://api.github.com/"},
      {"", "https://api.github.com/"},
      {github_.base() + "/api/v3", github_.base() + "/api/v3/"},
      {github_.base() + "/api/v3/", github_.base() + "/api/v3/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    ScopedEnv guard;
    guard.set("GITHUB_API_URL", c.value);
    EXPECT_EQ(github::base_url(c.value.value_or("")), c.want_base);
    if (!c.want_base.starts_with(github_.base())) continue;  // never leave loopback
    const auto status = comment();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(),
              "GET " + c.want_base + "repos/o/r/pulls/42: 404 Not Found []");
  }
}

// A password, or a token given as the user name, in GITHUB_API_URL shows
// as "***" in every error: GitHub's statuses, the rate-limit stop, and a
// base address that does not parse.
TEST_F(CommentTest, ErrorsMaskTheUserPartOfTheBaseAddress) {
  const std::string host = github_.base().substr(std::string("http://").size());
  const Answer not_found{404, R"({"message":"Not Found"})", {}};
  const Answer pull{200, R"({"number":42})", {}};
  const Answer used_up{200,
                       R"({"number":42})",
                       {{"X-RateLimit-Limit", "5000"},
                        {"X-RateLimit-Remaining", "0"},
                        {"X-RateLimit-Reset", std::to_string(now_seconds() + 600)}}};
  struct Case {
    std::string base;
    Answer get;
    std::string want_start;
  };
  const Case cases[] = {
      {"http://u:PW@" + host, not_found,
       "GET http://u:***@" + host + "/repos/o/r/pulls/42: 404 Not Found []"},
      {"http://ghp_base_token@" + host + "/api/v3/", not_found,
       "GET http://***@" + host + "/api/v3/repos/o/r/pulls/42: 404 Not Found []"},
      {"http://u:PW@" + host, used_up,
       "POST http://u:***@" + host +
           "/repos/o/r/issues/42/comments: 403 API rate limit of 5000 still exceeded until "},
      {"http://u:PW@127.0.0.1:99999", pull,
       "parse \"http://u:***@127.0.0.1:99999/repos/o/r/pulls/42\": Port number was not a "
       "decimal number between 0 and 65535"},
      {"http://ghp_base_token@[::1", pull,
       "parse \"http://***@[::1/repos/o/r/pulls/42\": Bad IPv6 address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    ScopedEnv guard;
    guard.set("GITHUB_API_URL", c.base);
    github_.answer("GET", c.get);
    const auto status = comment();
    ASSERT_FALSE(status);
    const std::string& text = status.error().message();
    EXPECT_EQ(text.substr(0, c.want_start.size()), c.want_start) << text;
    EXPECT_EQ(text.find("PW"), std::string::npos) << text;
    EXPECT_EQ(text.find("ghp_base_token"), std::string::npos) << text;
  }
}

TEST_F(CommentTest, TransportFailuresNameTheAddressButNeverTheToken) {
  // A loopback port that is bound but not listening refuses connections.
  const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(bound, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string closed_base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  struct Case {
    std::string name, base, token, want_prefix;
  };
  const Case cases[] = {
      {"connection refused", closed_base, kToken,
       "Get \"" + closed_base + "/repos/o/r/pulls/42\": "},
      {"token not fit for a header", github_.base(), std::string(kToken) + "\nX-Injected: 1",
       "Get \"" + github_.base() + "/repos/o/r/pulls/42\": net/http: invalid header field value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv guard;
    guard.set("GITHUB_API_URL", c.base);
    guard.set("GITHUB_TOKEN", c.token);
    const std::size_t before = github_.seen().size();
    const auto status = comment();
    ASSERT_FALSE(status);
    const std::string& text = status.error().message();
    EXPECT_EQ(text.substr(0, c.want_prefix.size()), c.want_prefix) << text;
    EXPECT_EQ(text.find("test-secret"), std::string::npos) << text;
    EXPECT_EQ(github_.seen().size(), before);
  }
  ::close(bound);
}

TEST(RateTest, ReadsHeadersLeniently) {
  struct Case {
    std::vector<http::Header> headers;
    github::Rate want;
  };
  const Case cases[] = {
      {{}, {0, 0, std::nullopt}},
      {{{"x-ratelimit-limit", "5000"},
        {"X-RATELIMIT-REMAINING", "4999"},
        {"X-RateLimit-Reset", "1798000000"}},
       {5000, 4999, 1798000000}},
      {{{"X-RateLimit-Limit", "+60"}, {"X-RateLimit-Remaining", "-1"}, {"X-RateLimit-Reset", "-5"}},
       {60, -1, -5}},
      {{{"X-RateLimit-Limit", "5x"}, {"X-RateLimit-Remaining", ""}, {"X-RateLimit-Reset", "0"}},
       {0, 0, std::nullopt}},
      {{{"X-RateLimit-Limit", "99999999999999999999"},
        {"X-RateLimit-Remaining", "1 "},
        {"X-RateLimit-Reset", "1.5"}},
       {0, 0, std::nullopt}},
      {{{"X-RateLimit-Limit", "9223372036854775807"},
        {"X-RateLimit-Remaining", "0"},
        {"X-RateLimit-Reset", "-9223372036854775808"}},
       {std::numeric_limits<std::int64_t>::max(), 0, std::numeric_limits<std::int64_t>::min()}},
  };
  for (const auto& c : cases) {
    http::Response response;
    response.status = 200;
    response.headers = c.headers;
    const github::Rate got = github::parse_rate(response);
    SCOPED_TRACE(c.headers.empty() ? std::string("none") : c.headers.front().value);
    EXPECT_EQ(got.limit, c.want.limit);
    EXPECT_EQ(got.remaining, c.want.remaining);
    EXPECT_EQ(got.reset, c.want.reset);
  }
}

TEST(RateTest, ResetPhraseRoundsHalfUp) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  struct Case {
    std::int64_t ns;
    std::string want;
  };
  const Case cases[] = {
      {0, "[rate reset in 0s]"},
      {kSecond / 2 - 1, "[rate reset in 0s]"},
      {kSecond / 2, "[rate reset in 1s]"},
      {59 * kSecond + kSecond / 2, "[rate reset in 1m00s]"},
      {600 * kSecond, "[rate reset in 10m00s]"},
      {3605 * kSecond, "[rate reset in 60m05s]"},
      {-1, "[rate limit was reset 0s ago]"},
      {-5 * kSecond, "[rate limit was reset 5s ago]"},
      {-(61 * kSecond + kSecond / 2), "[rate limit was reset 1m02s ago]"},
      {std::numeric_limits<std::int64_t>::min(), "[rate limit was reset 153722867m17s ago]"},
      {std::numeric_limits<std::int64_t>::max(), "[rate reset in 153722867m17s]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ns);
    EXPECT_EQ(github::reset_phrase(c.ns), c.want);
  }
}

TEST(RateTest, LocalTimeShowsOffsetAndZone) {
  struct Case {
    std::string tz;
    std::int64_t unix_seconds;
    std::string want;
  };
  const Case cases[] = {
      {"UTC0", 1797740000, "2026-12-20 04:13:20 +0000 UTC"},
      {"IST-5:30", 1797740000, "2026-12-20 09:43:20 +0530 IST"},
      {"ABC+3", 0, "1969-12-31 21:00:00 -0300 ABC"},
      // Beyond 2038: needs a 64-bit time_t on 32-bit targets too.
      {"UTC0", 4107456000, "2100-02-28 00:00:00 +0000 UTC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    ScopedEnv guard;
    guard.set("TZ", c.tz);
    EXPECT_EQ(github::local_time_text(c.unix_seconds), c.want);
  }
}

// The pull request's "number" as the client decodes the answer: members
// named "number" exactly or under case folding, in turn (a later one wins,
// null gives none); the body empty, or one object.
TEST(DecodePullRequest, NumberIsAnInt32Member) {
  struct Case {
    std::string text;
    std::int32_t number;
    std::string error;  // empty: success
  };
  const std::vector<Case> cases = {
      {R"({"number":42,"title":"x"})", 42, ""},
      {R"({"title":{"number":1},"NUMBER":-7})", -7, ""},
      {R"({"Number":1,"number":2,"nUmBeR":3})", 3, ""},
      {R"({"number":5,"number":null})", 0, ""},
      {R"({"number":null})", 0, ""},
      {R"({"numbers":1})", 0, ""},
      {" null ", 0, "json: cannot decode null into value of type object"},
      {"", 0, ""},
      {R"({"number":2147483647})", INT32_MAX, ""},
      {R"({"number":2147483648})", 0,
       "json: cannot decode number 2147483648 into PullRequest.number of type int32"},
      {R"({"number":1.0})", 0,
       "json: cannot decode number 1.0 into PullRequest.number of type int32"},
      {R"({"number":"1"})", 0, "json: cannot decode string into PullRequest.number of type int32"},
      {R"({"number":1.5,"x":})", 0, "invalid character '}' looking for beginning of value"},
      {"[1]", 0, "json: cannot decode array into value of type object"},
      {R"({"number":1} {})", 0, "invalid character '{' after top-level value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = github::decode_pull_request(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(got->number, c.number);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

}  // namespace
