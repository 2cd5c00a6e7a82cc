// The pull-request comment's optional behaviours, against a loopback GitHub
// stand-in that keeps comments: updating the report's earlier comment
// (QUORVANE_PR_COMMENT=update), only ever one of the token's own account,
// and shortening a comment that GitHub would refuse as too long.
#include "publish/comment_update.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "github/client.hpp"
#include "github/link.hpp"
#include "jsonlog/logger.hpp"
#include "publish/github.hpp"
#include "report/comment_fit.hpp"
#include "report/json_to_html.hpp"
#include "service/settings.hpp"
#include "support/github_standin.hpp"
#include "support/run_binary.hpp"
#include "support/scoped_env.hpp"
#include "support/text.hpp"

namespace {

using testsupport::GitHubStandIn;
using testsupport::ScopedEnv;
using testsupport::TempDir;

constexpr const char* kToken = "ghp-test-secret-7f3a";
constexpr const char* kV3 = "application/vnd.github.v3+json";
// The marker for the key "k", the key PullRequestBuild sets. In update mode it is the comment's
// last line and the means by which a later run finds it again.
const std::string kMarker = "<!-- quorvane report: k -->";

using testsupport::replace_all;

// The log without the times of its lines.
std::string untimed(const std::string& log) {
  static const std::regex kTime(R"("time":"[^"]*",)");
  return std::regex_replace(log, kTime, "");
}

// The line that says that comment `id` on pull request 42 was "posted" or
// "updated".
std::string published_line(const char* what, std::int64_t id) {
  return std::string(R"({"level":"INFO","msg":")") + what + R"( comment","url":")" +
         GitHubStandIn::comment_url("o", "r", 42, id) + "\"}\n";
}

// A pull-request build with a token whose GitHub is `github`, the log going
// to a file.
class PullRequestBuild {
 public:
  // The network variables are cleared before the build's own are set, so that settings of the
  // machine running the tests do not decide where requests go. The server's base address ends in a
  // slash; the tests append paths to it without one.
  explicit PullRequestBuild(const GitHubStandIn& github) {
    for (const char* name : testsupport::kNetworkVariables) env_.unset(name);
    env_.set("GITHUB_API_URL", github.base());
    env_.set("GITHUB_TOKEN", kToken);
    env_.set("TORVIN_PROJECT_USERNAME", "o");
    env_.set("TORVIN_PROJECT_REPONAME", "r");
    // The pull request's number is taken from this address, which is why the tests add and read
    // comments under 42.
    env_.set("TORVIN_PULL_REQUEST", "https://github.com/o/r/pull/42");
    env_.set("QUORVANE_PR_COMMENT", "update");
    env_.set("QUORVANE_REPORT_KEY", "k");
    // One request per step: the cases count what was asked.
    env_.set("QUORVANE_RETRIES", "0");
    // The logger is shared by the whole process, so only one build should be alive at a time: a
    // second one would take over the log of the first.
    log_fd_ = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    jsonlog::install(log_fd_, jsonlog::Level::Info);
  }
  ~PullRequestBuild() {
    // The logger is detached before the descriptor is closed. In the other order a later message
    // could go to a closed descriptor, or to another file that has been given the same number.
    jsonlog::install(-1, jsonlog::Level::Info);
    ::close(log_fd_);
  }
  // The object owns the descriptor and the installed logger; a copy would release both twice.
  PullRequestBuild(const PullRequestBuild&) = delete;
  PullRequestBuild& operator=(const PullRequestBuild&) = delete;

  util::Result<publish::PostedComment> comment(
      const std::string& text = "<details>report</details>") const {
    const auto settings = service::read_settings(service::Environment::read());
    if (!settings) return util::fail(settings.error());
    return publish::commentOnGithubPR(settings->comment, settings->retries, text);
  }
  std::string log() const { return testsupport::read_file(log_path_); }
  ScopedEnv& env() { return env_; }

 private:
  ScopedEnv env_;
  TempDir tmp_;
  // Initialised from tmp_, which therefore has to be declared before it: members are initialised
  // in the order of their declaration.
  std::string log_path_ = tmp_.file("log.jsonl");
  int log_fd_ = -1;
};

// Each request as "METHOD target" in order of arrival, so that one comparison checks number, order
// and kind together.
std::vector<std::string> targets(const std::vector<GitHubStandIn::Request>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r.method + " " + r.target);
  return out;
}

TEST(CommentUpdate, CreatesFirstThenUpdatesTheSameComment) {
  GitHubStandIn github;
  PullRequestBuild build(github);
  github.add_comment(42, "a reviewer's comment");

  ASSERT_TRUE(build.comment("<details>first</details>"));
  auto comments = github.comments(42);
  ASSERT_EQ(comments.size(), 2u);
  const std::int64_t id = comments[1].id;
  EXPECT_EQ(comments[1].body, "<details>first</details>\n" + kMarker);

  ASSERT_TRUE(build.comment("<details>second</details>"));
  comments = github.comments(42);
  ASSERT_EQ(comments.size(), 2u);
  EXPECT_EQ(comments[0].body, "a reviewer's comment");
  EXPECT_EQ(comments[1].id, id);
  EXPECT_EQ(comments[1].body, "<details>second</details>\n" + kMarker);

  const auto requests = github.requests();
  EXPECT_EQ(targets(requests), (std::vector<std::string>{
                                   "GET /repos/o/r/pulls/42",
                                   "GET /user",
                                   "GET /repos/o/r/issues/42/comments?per_page=100",
                                   "POST /repos/o/r/issues/42/comments",
                                   "GET /repos/o/r/pulls/42",
                                   "GET /user",
                                   "GET /repos/o/r/issues/42/comments?per_page=100",
                                   "PATCH /repos/o/r/issues/comments/" + std::to_string(id),
                               }));
  for (const std::size_t i : {1, 2}) {
    const auto& get = requests[i];
    SCOPED_TRACE(get.target);
    EXPECT_EQ(get.header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(get.header("User-Agent"), "quorvane");
    EXPECT_EQ(get.header("Accept"), kV3);
    EXPECT_EQ(get.header("Content-Type"), "<absent>");
    EXPECT_EQ(get.body, "");
  }
  const auto& patch = requests[7];
  EXPECT_EQ(patch.header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(patch.header("User-Agent"), "quorvane");
  EXPECT_EQ(patch.header("Accept"), kV3);
  EXPECT_EQ(patch.header("Content-Type"), "application/json");
  EXPECT_EQ(patch.body, "{\"body\":\"<details>second</details>\\n<!-- quorvane report: k -->\"}\n");
  // Nothing else is logged on success.
  EXPECT_EQ(untimed(build.log()), published_line("posted", id) + published_line("updated", id));
}

TEST(CommentUpdate, TakesTheNewestCommentThatEndsWithThisReportsMarker) {
  struct Case {
    std::string name;
    std::vector<std::string> existing;        // oldest first
    std::optional<std::size_t> want_updated;  // index into existing; none: a new one
  };
  // A comment counts only if the complete marker is its last line. A longer key, an empty key,
  // text before the marker on the same line and text after it all rule it out; a carriage return
  // before the line feed does not. In the last case index 2 wins over 0, while 1 belongs to
  // another key and 3 has no marker.
  const Case cases[] = {
      {"no comments", {}, std::nullopt},
      {"another key's report", {"r\n<!-- quorvane report: other -->"}, std::nullopt},
      {"a key that only begins alike", {"r\n<!-- quorvane report: kk -->"}, std::nullopt},
      {"the empty key's report", {"r\n<!-- quorvane report:  -->"}, std::nullopt},
      {"marker not on its own line", {"r <!-- quorvane report: k -->"}, std::nullopt},
      {"text after the marker", {"r\n<!-- quorvane report: k -->\nthanks"}, std::nullopt},
      {"marker alone", {"<!-- quorvane report: k -->"}, 0},
      {"line ends of the web editor", {"r\r\n<!-- quorvane report: k -->"}, 0},
      {"newest of two",
       {"a\n" + kMarker, "b\n<!-- quorvane report: x -->", "c\n" + kMarker, "d"},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitHubStandIn github;
    PullRequestBuild build(github);
    for (const auto& body : c.existing) github.add_comment(42, body);
    const auto before = github.comments(42);
    ASSERT_TRUE(build.comment("<details>new</details>"));
    const auto after = github.comments(42);
    const std::string want_body = "<details>new</details>\n" + kMarker;
    // No index means that nothing matched: one comment more, written by a POST. Otherwise the
    // number stays the same and the last request is a PATCH.
    if (!c.want_updated) {
      ASSERT_EQ(after.size(), before.size() + 1);
      EXPECT_EQ(after.back().body, want_body);
      EXPECT_EQ(github.requests().back().method, "POST");
    } else {
      ASSERT_EQ(after.size(), before.size());
      EXPECT_EQ(github.requests().back().method, "PATCH");
    }
    for (std::size_t i = 0; i < before.size(); ++i) {
      // An empty optional is equal to no index, so when a new comment is wanted each old one is
      // expected to be unchanged.
      EXPECT_EQ(after[i].body, c.want_updated == i ? want_body : before[i].body) << i;
    }
  }
}

using Reply = GitHubStandIn::Reply;

// The shape of the REST answer to GET /user, with the login at the top level.
Reply user_answer(const std::string& login) {
  return Reply{200, R"({"login":")" + login + R"(","id":1})", {}};
}
// The GraphQL answer carries the login two levels deeper, under data and viewer.
Reply viewer_answer(const std::string& login) {
  return Reply{200, R"({"data":{"viewer":{"login":")" + login + R"("}}})", {}};
}
// GitHub gives this answer to an app installation's token, which belongs to no user. It is the
// case that makes the GraphQL query necessary.
const Reply kCannotRead{403, R"({"message":"Resource not accessible by integration"})", {}};

// Whoever may comment on the pull request can end a comment with the
// marker: only a comment of the token's own account is updated.
TEST(CommentUpdate, OnlyACommentOfTheTokensOwnAccountIsUpdated) {
  struct Case {
    std::string name;
    std::string author;  // of the marked comment; empty: its "user" is null
    Reply user;
    std::optional<Reply> graphql;  // none: the GraphQL query is not asked
    bool want_updated;
  };
  const Case cases[] = {
      {"the token's own", "github-actions[bot]", user_answer("github-actions[bot]"), {}, true},
      {"another login", "mallory", user_answer("github-actions[bot]"), {}, false},
      {"a login that begins alike",
       "github-actions-x[bot]",
       user_answer("github-actions[bot]"),
       {},
       false},
      {"a login that ends alike",
       "x-github-actions[bot]",
       user_answer("github-actions[bot]"),
       {},
       false},
      {"no author", "", user_answer("github-actions[bot]"), {}, false},
      {"letter case differs", "GitHub-Actions[bot]", user_answer("github-actions[BOT]"), {}, true},
      {"[bot] on the comment's side only", "octo-app[bot]", user_answer("Octo-App"), {}, true},
      {"[bot] on the token's side only", "octo-app", user_answer("octo-app[bot]"), {}, true},
      {"[bot] alone names no account", "[bot]", user_answer("[bot]"), {}, false},
      {"user 401, then GraphQL", "github-actions[bot]",
       Reply{401, R"({"message":"Bad credentials"})", {}}, viewer_answer("github-actions"), true},
      {"user 403, then GraphQL", "github-actions[bot]", kCannotRead,
       viewer_answer("github-actions"), true},
      {"user 403, then GraphQL's login is another", "github-actions[bot]", kCannotRead,
       viewer_answer("octocat"), false},
      {"user 500, then GraphQL", "github-actions[bot]",
       Reply{500, R"({"message":"Server Error"})", {}}, viewer_answer("github-actions"), true},
      {"user without a login, then GraphQL", "github-actions[bot]", Reply{200, "{}", {}},
       viewer_answer("github-actions"), true},
      {"user not JSON, then GraphQL", "github-actions[bot]", Reply{200, "<html>", {}},
       viewer_answer("github-actions"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitHubStandIn github;
    PullRequestBuild build(github);
    github.set_user_reply(c.user);
    if (c.graphql) github.set_graphql_reply(*c.graphql);
    github.add_comment(42, "r\n" + kMarker, c.author);
    github.add_comment(42, "a review", "mallory");
    const auto status = build.comment("<details>new</details>");
    ASSERT_TRUE(status) << status.error().message();

    const auto comments = github.comments(42);
    ASSERT_EQ(comments.size(), c.want_updated ? 2u : 3u);
    EXPECT_EQ(comments[0].body,
              c.want_updated ? "<details>new</details>\n" + kMarker : "r\n" + kMarker);
    EXPECT_EQ(comments[1].body, "a review");
    std::vector<std::string> want = {"GET /repos/o/r/pulls/42", "GET /user"};
    if (c.graphql) want.push_back("POST /graphql");
    want.push_back("GET /repos/o/r/issues/42/comments?per_page=100");
    want.push_back(c.want_updated
                       ? "PATCH /repos/o/r/issues/comments/" + std::to_string(comments[0].id)
                       : "POST /repos/o/r/issues/42/comments");
    EXPECT_EQ(targets(github.requests()), want);
    EXPECT_EQ(untimed(build.log()), c.want_updated ? published_line("updated", comments[0].id)
                                                   : published_line("posted", comments[2].id));
  }
}

TEST(CommentUpdate, WithoutTheTokensLoginANewCommentIsCreated) {
  struct Case {
    std::string name;
    Reply user, graphql;
    std::string want_user, want_graphql;  // "{base}" stands for the API's base address
  };
  // Each pair fails in both places. GraphQL can answer 200 and still report errors, of which only
  // the first message is passed on. A null login and a number are both "no login", a broken or
  // wrongly shaped answer gives the decoder's text, and a 202 counts as not answered yet.
  const Case cases[] = {
      {"GraphQL's errors",
       kCannotRead,
       {200,
        R"({"data":{"viewer":null},"errors":[{"type":"FORBIDDEN","message":"Resource not )"
        R"(accessible by integration"},{"message":"second"}]})",
        {}},
       "GET {base}user: 403 Resource not accessible by integration []",
       "POST {base}graphql: Resource not accessible by integration"},
      {"refused twice",
       {401, R"({"message":"Bad credentials"})", {}},
       {401, R"({"message":"Bad credentials"})", {}},
       "GET {base}user: 401 Bad credentials []",
       "POST {base}graphql: 401 Bad credentials []"},
      {"no login in either answer",
       {200, R"({"login":null})", {}},
       {200, R"({"data":{"viewer":{"login":7}}})", {}},
       "GET {base}user: the answer names no login",
       "POST {base}graphql: the answer names no login"},
      {"answers that do not decode",
       {200, "{", {}},
       {200, "[1]", {}},
       "GET {base}user: unexpected end of JSON input",
       "POST {base}graphql: json: cannot decode array into value of type object"},
      {"accepted, try again later",
       {202, "{}", {}},
       {202, "{}", {}},
       "job scheduled on GitHub side; try again later",
       "job scheduled on GitHub side; try again later"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitHubStandIn github;
    PullRequestBuild build(github);
    github.set_user_reply(c.user);
    github.set_graphql_reply(c.graphql);
    github.add_comment(42, "r\n" + kMarker);
    // The missing login is not an error for the run: the report still goes out, as a new comment.
    const auto status = build.comment("<details>new</details>");
    ASSERT_TRUE(status) << status.error().message();
    const auto comments = github.comments(42);
    ASSERT_EQ(comments.size(), 2u);
    EXPECT_EQ(comments[0].body, "r\n" + kMarker) << "not updated";
    EXPECT_EQ(comments[1].body, "<details>new</details>\n" + kMarker);
    // Without a login no comment can be recognised as the token's own, so reading the list would
    // serve no purpose and is left out.
    EXPECT_EQ(targets(github.requests()),
              (std::vector<std::string>{"GET /repos/o/r/pulls/42", "GET /user", "POST /graphql",
                                        "POST /repos/o/r/issues/42/comments"}))
        << "no listing";
    // The log line gives both reasons, one for each way of asking, so that a growing row of report
    // comments can be explained.
    const std::string want =
        R"("level":"INFO","msg":"the token's login is unknown, so a new comment is created",)"
        R"("user":")" +
        replace_all(c.want_user, "{base}", github.base()) + R"(","graphql":")" +
        replace_all(c.want_graphql, "{base}", github.base()) + "\"}\n";
    EXPECT_NE(build.log().find(want), std::string::npos) << build.log();
  }
}

// GitHub's GraphQL endpoint lies beside the REST API's base address.
TEST(CommentUpdate, TheGraphQLQueryIsSentBesideTheRestBase) {
  struct Case {
    std::string api_path;  // after the server's address in GITHUB_API_URL
    std::string want_user, want_graphql;
  };
  // Under a base of api/v3 the query goes to /api/graphql, one level up; otherwise it goes
  // directly below the base. The second base is set without a closing slash and must work as if it
  // had one.
  const Case cases[] = {
      {"", "/user", "/graphql"},
      {"api/v3", "/api/v3/user", "/api/graphql"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.api_path);
    GitHubStandIn github;
    PullRequestBuild build(github);
    build.env().set("GITHUB_API_URL", github.base() + c.api_path);
    github.set_user_reply(kCannotRead);
    github.add_comment(42, "r\n" + kMarker);
    ASSERT_TRUE(build.comment());
    const auto requests = github.requests();
    // Pull request, account, GraphQL, comment list, edit.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[1].method + " " + requests[1].target, "GET " + c.want_user);
    const auto& query = requests[2];
    EXPECT_EQ(query.method + " " + query.target, "POST " + c.want_graphql);
    EXPECT_EQ(query.header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(query.header("User-Agent"), "quorvane");
    EXPECT_EQ(query.header("Accept"), "application/json");
    EXPECT_EQ(query.header("Content-Type"), "application/json");
    // The query asks for the login and nothing else.
    EXPECT_EQ(query.body, "{\"query\":\"query { viewer { login } }\"}\n");
    EXPECT_EQ(requests.back().method, "PATCH");
  }

  // Only a final "api/v3/" has its "v3/" replaced, whatever path precedes it. A base of "api/"
  // alone, "api/v3x/" or "v3/" without "api/" gets "graphql" appended.
  const std::pair<std::string, std::string> urls[] = {
      {"https://api.github.com/", "https://api.github.com/graphql"},
      {"https://ghe.example/api/v3/", "https://ghe.example/api/graphql"},
      {"https://ghe.example/proxy/api/v3/", "https://ghe.example/proxy/api/graphql"},
      {"https://api.tenant.ghe.com/", "https://api.tenant.ghe.com/graphql"},
      {"https://h/api/", "https://h/api/graphql"},
      {"https://h/api/v3x/", "https://h/api/v3x/graphql"},
      {"https://h/v3/", "https://h/v3/graphql"},
  };
  for (const auto& [base, want] : urls) EXPECT_EQ(github::graphql_url(base), want) << base;
}

// The login's answers count towards the rate limit like every other: an
// answer that reports it used up stops the next request before it is sent.
TEST(CommentUpdate, TheLoginAnswersRateLimitStopsTheNextRequest) {
  // Ten minutes ahead, in seconds since the epoch, as the header gives it. A reset time already
  // past would mean that the limit has been renewed, and the next request would be sent.
  const auto reset = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count() +
                     600;
  const std::vector<std::pair<std::string, std::string>> used_up = {
      {"X-RateLimit-Limit", "5000"},
      {"X-RateLimit-Remaining", "0"},
      {"X-RateLimit-Reset", std::to_string(reset)}};
  struct Case {
    std::string name;
    Reply user;
    std::optional<Reply> graphql;
    std::size_t want_requests;
  };
  // The pull request and the account make two requests; with the GraphQL query there are three.
  // The comment list would be the next in both cases.
  const Case cases[] = {
      {"GET user", {200, R"({"login":"github-actions[bot]"})", used_up}, std::nullopt, 2},
      {"GraphQL", kCannotRead,
       Reply{200, R"({"data":{"viewer":{"login":"github-actions"}}})", used_up}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitHubStandIn github;
    PullRequestBuild build(github);
    github.set_user_reply(c.user);
    if (c.graphql) github.set_graphql_reply(*c.graphql);
    const auto status = build.comment();
    ASSERT_FALSE(status);
    // The client produces this error itself, naming the request it held back. The time at the end
    // varies with the run, so only the text before it is compared.
    const std::string head = "GET " + github.base() +
                             "repos/o/r/issues/42/comments?per_page=100: 403 API rate limit of "
                             "5000 still exceeded until ";
    EXPECT_EQ(status.error().message().substr(0, head.size()), head) << status.error().message();
    EXPECT_EQ(github.requests().size(), c.want_requests) << "the listing was not sent";
  }
}

// GitHub refuses the edit because the comment is gone or not editable
// with this token: the report goes into a new comment.
TEST(CommentUpdate, AnEditRefusedAsGoneOrForbiddenCreatesANewComment) {
  // The three statuses after which another attempt at this comment is pointless, but posting may
  // still work.
  const Reply cases[] = {
      {403, R"({"message":"Resource not accessible by integration"})", {}},
      {404, R"({"message":"Not Found"})", {}},
      {410, R"({"message":"Gone"})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    GitHubStandIn github;
    PullRequestBuild build(github);
    const std::int64_t id = github.add_comment(42, "r\n" + kMarker);
    github.set_edit_reply(c);
    const auto status = build.comment("<details>new</details>");
    ASSERT_TRUE(status) << status.error().message();
    const auto comments = github.comments(42);
    ASSERT_EQ(comments.size(), 2u);
    // The old report stays as it was, so the pull request now shows both.
    EXPECT_EQ(comments[0].body, "r\n" + kMarker);
    EXPECT_EQ(comments[1].body, "<details>new</details>\n" + kMarker);
    const auto sent = targets(github.requests());
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[3], "PATCH /repos/o/r/issues/comments/" + std::to_string(id));
    EXPECT_EQ(sent[4], "POST /repos/o/r/issues/42/comments");
    // Cuts the message out of the JSON: 12 characters for the opening up to the value's first
    // quotation mark, and 2 for the closing mark and brace, 14 in all.
    const std::string message = c.body.substr(12, c.body.size() - 14);
    EXPECT_NE(build.log().find(
                  R"("msg":"the report's comment cannot be updated, so a new comment is created",)"
                  R"("reason":"PATCH )" +
                  github.base() + "repos/o/r/issues/comments/" + std::to_string(id) + ": " +
                  std::to_string(c.status) + " " + message + " []\"}\n"),
              std::string::npos)
        << build.log();
  }
}

// Unlike a comment that is gone or forbidden, these failures say nothing against the comment
// itself, and a second report beside the first would be wrong. A 403 therefore has to be told
// apart: one that reports a rate limit or names a time to wait fails the run.
TEST(CommentUpdate, OtherEditFailuresFailTheRun) {
  struct Case {
    std::string name;
    Reply edit;
    std::string want;  // "{url}" stands for the edit's address
  };
  // The texts differ by kind. Validation errors are listed in the brackets, a used-up limit shows
  // the time to its reset (0s here, where no reset header is sent), and the abuse limit has no
  // brackets. A 202 means that GitHub has only queued the work, so it does not count as an updated
  // comment.
  const Case cases[] = {
      {"server error",
       {500, R"({"message":"Server Error"})", {}},
       "PATCH {url}: 500 Server Error []"},
      {"validation failed",
       {422,
        R"({"message":"Validation Failed","errors":[{"resource":"IssueComment","field":"body",)"
        R"("code":"custom","message":"too long"}]})",
        {}},
       "PATCH {url}: 422 Validation Failed [{Resource:IssueComment Field:body Code:custom "
       "Message:too long}]"},
      {"rate limit",
       {403,
        R"({"message":"API rate limit exceeded for 127.0.0.1."})",
        {{"X-RateLimit-Limit", "60"}, {"X-RateLimit-Remaining", "0"}}},
       "PATCH {url}: 403 API rate limit exceeded for 127.0.0.1. [rate reset in 0s]"},
      {"secondary rate limit",
       {403,
        R"({"message":"You have exceeded a secondary rate limit. Please wait a few minutes )"
        R"(before you try again.","documentation_url":"https://docs.github.com/rest/using-the-)"
        R"(rest-api/rate-limits-for-the-rest-api#about-secondary-rate-limits"})",
        {}},
       "PATCH {url}: 403 You have exceeded a secondary rate limit. Please wait a few minutes "
       "before you try again. []"},
      {"403 with Retry-After",
       {403, R"({"message":"Forbidden"})", {{"Retry-After", "30"}}},
       "PATCH {url}: 403 Forbidden []"},
      {"abuse limit",
       {403,
        R"({"message":"You have triggered an abuse detection mechanism.",)"
        R"("documentation_url":"https://developer.github.com/v3/#abuse-rate-limits"})",
        {}},
       "PATCH {url}: 403 You have triggered an abuse detection mechanism."},
      {"accepted", {202, "{}", {}}, "job scheduled on GitHub side; try again later"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitHubStandIn github;
    PullRequestBuild build(github);
    const std::int64_t id = github.add_comment(42, "r\n" + kMarker);
    github.set_edit_reply(c.edit);
    const auto status = build.comment();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(),
              replace_all(c.want, "{url}",
                          github.base() + "repos/o/r/issues/comments/" + std::to_string(id)));
    EXPECT_EQ(targets(github.requests()).back(),
              "PATCH /repos/o/r/issues/comments/" + std::to_string(id));
    // Still the one comment added above: no new one was created in its place.
    EXPECT_EQ(github.comments(42).size(), 1u);
  }
}

// A server whose pages name only the next one.
TEST(CommentUpdate, WithOnlyNextLinksThePagesAreReadForwardUpToThirty) {
  struct Case {
    std::string name;
    int page_size;
    std::size_t comments;
    std::size_t marker_at;  // index of the comment with this report's marker
    std::size_t want_pages;
    bool want_updated;
  };
  const Case cases[] = {
      {"third page", 2, 5, 4, 3, true},
      {"thirtieth page", 1, 30, 29, 30, true},
      {"beyond the thirtieth page", 1, 31, 30, 30, false},
      {"first page, the only marked one", 2, 5, 0, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitHubStandIn github;
    PullRequestBuild build(github);
    github.set_links(GitHubStandIn::Links::next_only);
    github.set_page_size(c.page_size);
    for (std::size_t i = 0; i < c.comments; ++i) {
      github.add_comment(42, i == c.marker_at ? "old\n" + kMarker : "comment " + std::to_string(i));
    }
    ASSERT_TRUE(build.comment());
    std::vector<std::string> want = {"GET /repos/o/r/pulls/42", "GET /user",
                                     "GET /repos/o/r/issues/42/comments?per_page=100"};
    for (std::size_t page = 2; page <= c.want_pages; ++page) {
      want.push_back("GET /repositories/1/issues/42/comments?per_page=100&page=" +
                     std::to_string(page));
    }
    const std::string marked = std::to_string(github.comments(42)[c.marker_at].id);
    want.push_back(c.want_updated ? "PATCH /repos/o/r/issues/comments/" + marked
                                  : "POST /repos/o/r/issues/42/comments");
    EXPECT_EQ(targets(github.requests()), want);
    if (c.want_updated) {
      EXPECT_EQ(untimed(build.log()), published_line("updated", std::stoll(marked)));
    } else {
      EXPECT_NE(build.log().find(R"("msg":"comment list read as far as page 30","url":")" +
                                 github.base() +
                                 "repositories/1/issues/42/comments?per_page=100&page=31\"}\n"),
                std::string::npos)
          << build.log();
    }
  }
}

// GitHub names the last page on the first: the pages are read from the
// last one back, and the first page that holds a match holds the newest.
TEST(CommentUpdate, TheNewestPagesAreReadFirst) {
  struct Case {
    std::string name;
    int page_size;
    std::size_t comments;
    std::vector<std::size_t> marked;  // indices of the own comments with this report's marker
    std::vector<int> want_pages;      // the pages asked for after the first, in order
    std::optional<std::size_t> want_updated;  // index of the updated comment; none: a new one
    bool want_page_limit;
  };
  const Case cases[] = {
      {"on the last page", 2, 9, {2, 8}, {5}, 8, false},
      {"the newer of two on the last page", 3, 9, {6, 7}, {3}, 7, false},
      {"one page back", 2, 9, {1, 6}, {5, 4}, 6, false},
      {"only on the first page, not read again", 2, 9, {0}, {5, 4, 3, 2}, 0, false},
      {"on no page", 2, 9, {}, {5, 4, 3, 2}, std::nullopt, false},
      {"two pages", 2, 4, {}, {2}, std::nullopt, false},
      {"more than 3000 comments", 100, 3050, {10, 3049}, {31}, 3049, false},
      {"30 pages back",
       1,
       40,
       {4},
       {40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26,
        25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12},
       std::nullopt,
       true},
      {"30 pages back, the first page's own",
       1,
       40,
       {0},
       {40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26,
        25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12},
       0,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitHubStandIn github;
    PullRequestBuild build(github);
    github.set_page_size(c.page_size);
    for (std::size_t i = 0; i < c.comments; ++i) {
      const bool marked = std::find(c.marked.begin(), c.marked.end(), i) != c.marked.end();
      github.add_comment(42, marked ? "old\n" + kMarker : "comment " + std::to_string(i));
    }
    const auto status = build.comment();
    ASSERT_TRUE(status) << status.error().message();
    std::vector<std::string> want = {"GET /repos/o/r/pulls/42", "GET /user",
                                     "GET /repos/o/r/issues/42/comments?per_page=100"};
    for (const int page : c.want_pages) {
      want.push_back("GET /repositories/1/issues/42/comments?per_page=100&page=" +
                     std::to_string(page));
    }
    const auto comments = github.comments(42);
    want.push_back(c.want_updated ? "PATCH /repos/o/r/issues/comments/" +
                                        std::to_string(comments[*c.want_updated].id)
                                  : "POST /repos/o/r/issues/42/comments");
    EXPECT_EQ(targets(github.requests()), want);
    EXPECT_EQ(comments.size(), c.want_updated ? c.comments : c.comments + 1);
    if (c.want_page_limit) {
      EXPECT_NE(build.log().find(R"("msg":"comment list read as far as 30 pages from the newest",)"
                                 R"("url":")" +
                                 github.base() +
                                 "repositories/1/issues/42/comments?per_page=100&page=11\"}\n"),
                std::string::npos)
          << build.log();
    } else {
      EXPECT_EQ(untimed(build.log()),
                c.want_updated ? published_line("updated", comments[*c.want_updated].id)
                               : published_line("posted", github.comments(42).back().id));
    }
  }
}

TEST(CommentUpdate, APageElsewhereIsNotFollowed) {
  GitHubStandIn elsewhere;
  struct Case {
    std::string name, link_base;  // "{port}" stands for the API server's port
    std::string api_path;         // after the server's address in GITHUB_API_URL
    bool next_only = false;
    std::string user_part = "";  // before the server's address in GITHUB_API_URL
  };
  const Case cases[] = {
      {"another server", elsewhere.base(), ""},
      {"another scheme", "https://127.0.0.1:{port}/", ""},
      {"another host name", "http://localhost:{port}/", ""},
      // The API's base address lies deeper than the next page.
      {"outside the base path", "http://127.0.0.1:{port}/", "api/v3"},
      // The links begin with the base's text and climb out of it.
      {"out of the base by ../", "http://127.0.0.1:{port}/api/v3/../../", "api/v3"},
      {"out of the base by ../, next links only", "http://127.0.0.1:{port}/api/v3/x/../../",
       "api/v3", true},
      {"out of the base by %2E%2E", "http://127.0.0.1:{port}/api/v3/%2E%2e/", "api/v3"},
      // The password of the API's address stays out of the log.
      {"with the base's credentials", "http://u:s3cret@127.0.0.1:{port}/", "api/v3", false,
       "u:s3cret@"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitHubStandIn github;
    PullRequestBuild build(github);
    const std::string base = github.base();
    const std::string port = base.substr(base.rfind(':') + 1, base.size() - base.rfind(':') - 2);
    const std::string link_base = replace_all(c.link_base, "{port}", port);
    github.set_link_base(link_base);
    github.set_page_size(1);
    if (c.next_only) github.set_links(GitHubStandIn::Links::next_only);
    github.add_comment(42, "first");
    github.add_comment(42, "old\n" + kMarker);
    build.env().set("GITHUB_API_URL", "http://" + c.user_part + base.substr(7) + c.api_path);
    const auto status = build.comment();
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(github.comments(42).size(), 3u) << "a new comment";
    const std::string logged_base = replace_all(link_base, "s3cret", "***");
    EXPECT_NE(build.log().find(
                  R"("msg":"not following the comment list to another address","url":")" +
                  logged_base + "repositories/1/issues/42/comments?per_page=100&page=2\"}\n"),
              std::string::npos)
        << build.log();
    EXPECT_EQ(build.log().find("s3cret"), std::string::npos);
    for (const auto& target : targets(github.requests())) {
      EXPECT_EQ(target.find("/repositories/"), std::string::npos) << target;
    }
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(WithinBase, ThePathMustStayUnderTheBaseOnceItsDotsAreResolved) {
  struct Case {
    std::string url, base;
    bool want;
  };
  // A segment of two dots climbs one level whether written plainly, as %2E in either letter case,
  // or mixed; three dots are an ordinary name. Climbing above the root stays at the root, so a
  // base of "/" contains each path of its host. Dots in the query or the fragment are not part of
  // the path. The base's closing slash keeps /api/v3x out of /api/v3/.
  const Case cases[] = {
      {"https://h/api/v3/repositories/1/issues?page=2", "https://h/api/v3/", true},
      {"https://h/api/v3/x/../repositories/1?page=2", "https://h/api/v3/", true},
      {"https://h/api/v3/./x", "https://h/api/v3/", true},
      {"https://h/api/v3/", "https://h/api/v3/", true},
      {"https://h/x?next=/../../y", "https://h/", true},
      {"https://h/../../x", "https://h/", true},
      {"https://h/api/v3/../../evil/x?page=2", "https://h/api/v3/", false},
      {"https://h/api/v3/..", "https://h/api/v3/", false},
      {"https://h/api/v3/x/../../v4/x", "https://h/api/v3/", false},
      {"https://h/api/v3/%2e%2E/x", "https://h/api/v3/", false},
      {"https://h/api/v3/.%2E/x", "https://h/api/v3/", false},
      {"https://h/api/v3/...", "https://h/api/v3/", true},
      {"https://h/api/v3/%2E%2E%2E/x", "https://h/api/v3/", true},
      {"https://h/api/v3x/y", "https://h/api/v3/", false},
      {"https://h.evil/api/v3/y", "https://h/api/v3/", false},
      {"http://h/api/v3/y", "https://h/api/v3/", false},
      {"https://h/api/v3/y#../../x", "https://h/api/v3/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " under " + c.base);
    EXPECT_EQ(github::within_base(c.url, c.base), c.want);
  }
}

TEST(CommentUpdate, FailuresCarryTheClientsTexts) {
  struct Case {
    std::string name;
    GitHubStandIn::Reply listing;
    std::string want;  // "{base}" stands for the server's base address
  };
  // A listing that fails ends the run, even with a 403, where the same answer to an edit leads to
  // a new comment. Without the list it is unknown whether a report comment exists, and posting
  // could duplicate it. The number in "id beyond int64" is one more than the greatest int64, and
  // is refused rather than rounded or wrapped.
  const Case cases[] = {
      {"listing fails",
       {500, R"({"message":"Server Error"})", {}},
       "GET {base}repos/o/r/issues/42/comments?per_page=100: 500 Server Error []"},
      {"listing forbidden",
       {403, R"({"message":"Resource not accessible by integration"})", {}},
       "GET {base}repos/o/r/issues/42/comments?per_page=100: 403 Resource not accessible by "
       "integration []"},
      {"listing accepted", {202, "[]", {}}, "job scheduled on GitHub side; try again later"},
      {"listing not a list",
       {200, R"({"id":1})", {}},
       "json: cannot decode object into value of type list of IssueComment"},
      {"listing cut short", {200, R"([{"id":1,)", {}}, "unexpected end of JSON input"},
      {"an entry not an object",
       {200, R"([{"id":1,"body":"x"},7])", {}},
       "json: cannot decode number 7 into value of type IssueComment"},
      {"id not an integer",
       {200, R"([{"id":1.5,"body":"x"}])", {}},
       "json: cannot decode number 1.5 into IssueComment.id of type int64"},
      {"id beyond int64",
       {200, R"([{"id":9223372036854775808}])", {}},
       "json: cannot decode number 9223372036854775808 into IssueComment.id of type int64"},
      {"body not a text",
       {200, R"([{"id":1,"body":["x"]}])", {}},
       "json: cannot decode array into IssueComment.body of type string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitHubStandIn github;
    PullRequestBuild build(github);
    github.set_listing_reply(c.listing);
    const auto status = build.comment();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), replace_all(c.want, "{base}", github.base()));
    // The list is the last request: neither an edit nor a new comment follows it.
    EXPECT_EQ(targets(github.requests()),
              (std::vector<std::string>{"GET /repos/o/r/pulls/42", "GET /user",
                                        "GET /repos/o/r/issues/42/comments?per_page=100"}));
    EXPECT_TRUE(github.comments(42).empty());
  }
}

// A redirect that would turn the creation or the update into a GET is not
// followed: the GET's 200 would pass for a comment that was never written.
// 307 and 308 keep the method and its body and are followed.
TEST(CommentUpdate, ARedirectThatWouldChangeTheMethodIsAnError) {
  struct Case {
    int status;
    bool update;  // PATCH of the earlier comment, else POST of a new one
  };
  // Each status is tried with both kinds of write, because an edit and a creation are separate
  // requests.
  const Case cases[] = {{301, true},  {302, true},  {303, true},  {307, true},  {308, true},
                        {301, false}, {302, false}, {303, false}, {307, false}, {308, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.update ? " PATCH" : " POST"));
    GitHubStandIn github;
    PullRequestBuild build(github);
    // For a creation no comment may exist beforehand, or the run would choose to edit it.
    const std::int64_t id =
        c.update ? github.add_comment(42, "<details>old</details>\n" + kMarker) : 0;
    const std::string path = c.update ? "repos/o/r/issues/comments/" + std::to_string(id)
                                      : "repos/o/r/issues/42/comments";
    // These two statuses oblige the client to repeat the same method and body. For the others
    // clients commonly switch to GET.
    const bool keeps_method = c.status == 307 || c.status == 308;
    // A GET at the first place answers 200; the same method is served
    // under /api/v3/ as well.
    const std::string location = keeps_method ? "/api/v3/" + path : "/repos/o/r/pulls/42";
    // Only the next write is redirected. The reads before it are answered as usual, and so is the
    // repeated write at the new place.
    github.reply_to_next_write(
        {c.status, R"({"message":"Moved Permanently"})", {{"Location", location}}});

    const auto status = build.comment("<details>new</details>");
    const std::string method = c.update ? "PATCH" : "POST";
    const auto requests = github.requests();
    // The write, after the reads that find the comment.
    std::size_t w = 0;
    while (w < requests.size() &&
           (requests[w].method != method || requests[w].target != "/" + path)) {
      ++w;
    }
    ASSERT_LT(w, requests.size()) << "no " << method << " /" << path;
    const auto comments = github.comments(42);
    if (keeps_method) {
      ASSERT_TRUE(status) << status.error().message();
      // The write and its repetition are the last two requests: one redirect gives exactly one
      // more request.
      ASSERT_EQ(requests.size(), w + 2);
      EXPECT_EQ(requests[w + 1].method + " " + requests[w + 1].target, method + " " + location);
      EXPECT_EQ(requests[w + 1].body, requests[w].body);
      ASSERT_EQ(comments.size(), 1u);
      EXPECT_EQ(comments[0].body, "<details>new</details>\n" + kMarker);
    } else {
      ASSERT_FALSE(status);
      // The redirect is reported like a refusal, with the status and the message of its body.
      EXPECT_EQ(status.error().message(), method + " " + github.base() + path + ": " +
                                              std::to_string(c.status) + " Moved Permanently []");
      EXPECT_EQ(requests.size(), w + 1) << "the redirect is not followed";
      ASSERT_EQ(comments.size(), c.update ? 1u : 0u);
      if (c.update) {
        EXPECT_EQ(comments[0].body, "<details>old</details>\n" + kMarker);
      }
    }
  }
}

TEST(CommentUpdate, NullMembersAndEmptyListingsAreAccepted) {
  struct Case {
    std::string listing;
    std::string want_last;
  };
  // An empty body counts as an empty list. Null members are read as missing, not as errors, so the
  // entry after the null one is still considered. Its id is above 2147483647, which shows that ids
  // are not kept in 32 bits.
  const Case cases[] = {
      {"", "POST /repos/o/r/issues/42/comments"},
      {" []\n", "POST /repos/o/r/issues/42/comments"},
      // Member names match ignoring case, as the record's keys do.
      {R"([{"id":null,"body":null,"user":null},)"
       R"({"ID":3000000000,"Body":"<!-- quorvane report: k -->",)"
       R"("User":{"Login":"github-actions[bot]"}}])",
       "PATCH /repos/o/r/issues/comments/3000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listing);
    GitHubStandIn github;
    PullRequestBuild build(github);
    // The comment exists under the id the prepared list names, so the edit has something to
    // change. In the first two cases the list hides it and a new comment is posted.
    github.put_comment(42, {3000000000, "<!-- quorvane report: k -->"});
    github.set_listing_reply(GitHubStandIn::Reply{200, c.listing, {}});
    const auto status = build.comment("<details>new</details>");
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(targets(github.requests()).back(), c.want_last);
    const auto comments = github.comments(42);
    const bool updated = c.want_last.starts_with("PATCH");
    // After an update front() and back() are the same comment; after a creation the old one comes
    // first and the new one last.
    ASSERT_EQ(comments.size(), updated ? 1u : 2u);
    EXPECT_EQ(comments.front().id, 3000000000);
    EXPECT_EQ(comments.back().body, "<details>new</details>\n" + kMarker);
  }
}

// Only a positive integer id names a comment that can be edited.
TEST(CommentUpdate, EntriesWithoutAUsableIdArePassedOver) {
  // Author and marker both fit, so the id alone decides whether an entry can be used.
  const std::string own =
      R"("user":{"login":"github-actions[bot]"},"body":"r\n<!-- quorvane report: k -->")";
  struct Case {
    std::string name, listing;
    std::string want_last;
  };
  // In the last case the two newer entries match but have no usable id, and the search goes on to
  // the older one with id 7 instead of giving up.
  const Case cases[] = {
      {"no id", "[{" + own + "}]", "POST /repos/o/r/issues/42/comments"},
      {"null id", R"([{"id":null,)" + own + "}]", "POST /repos/o/r/issues/42/comments"},
      {"id 0", R"([{"id":0,)" + own + "}]", "POST /repos/o/r/issues/42/comments"},
      {"negative id", R"([{"id":-5,)" + own + "}]", "POST /repos/o/r/issues/42/comments"},
      {"an older one with an id",
       R"([{"id":7,)" + own + R"(},{"id":-5,)" + own + R"(},{"id":null,)" + own + "}]",
       "PATCH /repos/o/r/issues/comments/7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitHubStandIn github;
    PullRequestBuild build(github);
    github.put_comment(42, {7, "r\n" + kMarker});
    github.set_listing_reply(GitHubStandIn::Reply{200, c.listing, {}});
    const auto status = build.comment();
    ASSERT_TRUE(status) << status.error().message();
    const auto sent = targets(github.requests());
    EXPECT_EQ(sent.back(), c.want_last);
    // Looks at all requests and not only the last, so an edit tried with a bad id before the POST
    // would be noticed too.
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [](const std::string& t) { return t.starts_with("PATCH"); }),
              c.want_last.starts_with("PATCH") ? 1 : 0);
  }
}

TEST(CommentUpdate, AnExhaustedRateLimitStopsTheUpdateBeforeItIsSent) {
  GitHubStandIn github;
  PullRequestBuild build(github);
  // The body is the marker alone, which is enough for a match, so the next step would be an edit.
  const std::int64_t id = github.add_comment(42, kMarker);
  const auto reset = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count() +
                     600;
  // The list itself succeeds; only its headers say that no request is left.
  github.set_listing_headers({{"X-RateLimit-Limit", "5000"},
                              {"X-RateLimit-Remaining", "0"},
                              {"X-RateLimit-Reset", std::to_string(reset)}});
  const auto status = build.comment();
  ASSERT_FALSE(status);
  const std::string head = "PATCH " + github.base() + "repos/o/r/issues/comments/" +
                           std::to_string(id) +
                           ": 403 API rate limit of 5000 still exceeded until ";
  EXPECT_EQ(status.error().message().substr(0, head.size()), head) << status.error().message();
  // The pull request, the account and the list. The edit's error is made without sending it, and
  // it fails the run instead of leading to a new comment, although it also speaks of a 403.
  EXPECT_EQ(github.requests().size(), 3u) << "the update was not sent";
}

TEST(CommentUpdate, TheModeComesFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    std::string want_error;  // empty: the mode works
    bool want_listing;
  };
  // Unset and empty both mean "new". Otherwise the value must match exactly: a capital letter or a
  // blank at the end is refused. The message shows the value quoted and escaped, so a line feed in
  // it cannot break the message in two.
  const Case cases[] = {
      {std::nullopt, "", false},
      {"", "", false},
      {"new", "", false},
      {"update", "", true},
      {"Update", R"(invalid QUORVANE_PR_COMMENT value "Update": want "new" or "update")", false},
      {"x", R"(invalid QUORVANE_PR_COMMENT value "x": want "new" or "update")", false},
      {"new ", R"(invalid QUORVANE_PR_COMMENT value "new ": want "new" or "update")", false},
      {"a\"b\n", R"(invalid QUORVANE_PR_COMMENT value "a\"b\n": want "new" or "update")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    GitHubStandIn github;
    PullRequestBuild build(github);
    build.env().set("QUORVANE_PR_COMMENT", c.value);
    const auto status = build.comment("<details>r</details>");
    if (!c.want_error.empty()) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), c.want_error);
      // The setting is checked before the first request, so a typing error costs nothing and
      // leaves nothing half done.
      EXPECT_TRUE(github.requests().empty());
      // Also without a token: the setting is wrong whatever else is.
      build.env().unset("GITHUB_TOKEN");
      const auto again = build.comment();
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error().message(), c.want_error);
      continue;
    }
    ASSERT_TRUE(status) << status.error().message();
    const auto requests = github.requests();
    // Pull request and POST in the default mode; the account and the comment list come in between
    // in update mode.
    EXPECT_EQ(requests.size(), c.want_listing ? 4u : 2u);
    // The marker is written in update mode only, so a comment made in the default mode is not
    // picked up by a later update.
    EXPECT_EQ(requests.back().comment_body(),
              c.want_listing ? "<details>r</details>\n" + kMarker : "<details>r</details>");
  }
}

TEST(CommentUpdate, TheReportKeyIsAtMost256Bytes) {
  // Counted in bytes: 128 two-byte characters are the longest key.
  std::string longest;
  for (int i = 0; i < 128; ++i) longest += "\u00e9";
  struct Case {
    std::string mode, key, want_error;  // want_error empty: the comment goes out
  };
  // 128 characters of 2 bytes are exactly 256 bytes and pass; one more byte is refused. The length
  // is checked in "new" mode too, although that mode writes no marker.
  const Case cases[] = {
      {"update", longest, ""},
      {"update", longest + "x",
       "invalid QUORVANE_REPORT_KEY value: 257 bytes long, want at most 256"},
      {"new", std::string(70000, 'k'),
       "invalid QUORVANE_REPORT_KEY value: 70000 bytes long, want at most 256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + ", " + std::to_string(c.key.size()) + " bytes");
    GitHubStandIn github;
    PullRequestBuild build(github);
    build.env().set("QUORVANE_PR_COMMENT", c.mode);
    build.env().set("QUORVANE_REPORT_KEY", c.key);
    const auto status = build.comment("<details>r</details>");
    if (!c.want_error.empty()) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), c.want_error);
      EXPECT_TRUE(github.requests().empty());
      continue;
    }
    ASSERT_TRUE(status) << status.error().message();
    ASSERT_EQ(github.comments(42).size(), 1u);
    EXPECT_EQ(github.comments(42)[0].body,
              "<details>r</details>\n<!-- quorvane report: " + longest + " -->");
  }
}

TEST(CommentUpdate, TheMarkerStaysOneCommentLine) {
  struct Case {
    std::string key, want;
  };
  const Case cases[] = {
      {"", "<!-- quorvane report:  -->"},
      {"eval-gpt-4o", "<!-- quorvane report: eval-gpt-4o -->"},
      {"a-->b", "<!-- quorvane report: a-%2D%3Eb -->"},
      {"a--b---c-", "<!-- quorvane report: a-%2Db-%2D-c- -->"},
      {"x--!>", "<!-- quorvane report: x-%2D!%3E -->"},
      {"<!--x", "<!-- quorvane report: %3C!-%2Dx -->"},
      {"line\nbreak\r\n", "<!-- quorvane report: line%0Abreak%0D%0A -->"},
      {"tab\tnul", "<!-- quorvane report: tab%09nul -->"},
      {std::string("nul\0", 4), "<!-- quorvane report: nul%00 -->"},
      {"50% 50%25", "<!-- quorvane report: 50%25 50%2525 -->"},
      {"\xc3\xbc\xe2\x82\xac", "<!-- quorvane report: \xc3\xbc\xe2\x82\xac -->"},
      {"bad\xff\xc3", "<!-- quorvane report: bad%FF%C3 -->"},
      {"del\x7f", "<!-- quorvane report: del%7F -->"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string marker = publish::report_marker(c.key);
    EXPECT_EQ(marker, c.want);
    // One HTML comment: no "--" between its opening and its close, no line end.
    const std::string inner = marker.substr(4, marker.size() - 7);
    EXPECT_EQ(inner.find("--"), std::string::npos) << inner;
    EXPECT_EQ(marker.find_first_of("\r\n"), std::string::npos);
  }
}

TEST(FindLink, ReadsAPageOfARelationFromLinkHeaders) {
  struct Case {
    std::string value;
    std::optional<std::string> want;  // the "next" page
  };
  // Commas and semicolons separate only outside the angle brackets and the quotation marks, so an
  // address or a title may contain them. A rel value can hold several relations, each compared as
  // a whole word and ignoring letter case: "last next" matches, "nextpage" does not. An address
  // without brackets, or a bracket or quotation mark left open, gives no link rather than a guess.
  const Case cases[] = {
      {R"(<https://a/x?page=2>; rel="next", <https://a/x?page=5>; rel="last")",
       "https://a/x?page=2"},
      {R"(<https://a/x?page=1>; rel="prev", <https://a/x?page=3>; rel="next")",
       "https://a/x?page=3"},
      {R"(<https://a/1>;rel="last next")", "https://a/1"},
      {R"( , <https://a/1> ; REL = NEXT)", "https://a/1"},
      {R"(<https://a/1,2;3>; rel="next")", "https://a/1,2;3"},
      {R"(<https://a/1>; title="a, b; rel=next"; rel="prev")", std::nullopt},
      {R"(<https://a/1>; title="say \"next\""; rel=next)", "https://a/1"},
      {R"(<https://a/1>; rel="nextpage")", std::nullopt},
      {R"(<https://a/1>; rel="last")", std::nullopt},
      {"", std::nullopt},
      {"https://a/1; rel=next", std::nullopt},
      {"<https://a/1; rel=next", std::nullopt},
      {R"(<https://a/1>; rel="next)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(github::find_link(c.value, "next"), c.want);
  }
  const std::string middle =
      R"(<https://a/x?page=2>; rel="prev", <https://a/x?page=4>; rel="next", )"
      R"(<https://a/x?page=9>; rel="last", <https://a/x?page=1>; rel="first")";
  EXPECT_EQ(github::find_link(middle, "prev"), "https://a/x?page=2");
  EXPECT_EQ(github::find_link(middle, "LAST"), "https://a/x?page=9");
  EXPECT_EQ(github::find_link(middle, "first"), "https://a/x?page=1");
  EXPECT_EQ(github::find_link(middle, "pre"), std::nullopt);
  http::Response response;
  // Two header fields, named in different letter case, each with one relation: all of them are
  // searched, not just the first.
  response.headers = {{"Link", R"(<https://a/9>; rel="last")"},
                      {"link", R"(<https://a/2>; rel="next")"}};
  EXPECT_EQ(github::find_link(response, "next"), "https://a/2");
  EXPECT_EQ(github::find_link(response, "last"), "https://a/9");
}

// A comment form that holds exactly `code_points` characters, more bytes
// than that: the record's id (shown once, as plain text) takes up the rest.
std::string report_of_length(std::size_t code_points) {
  std::string feedback;
  for (int i = 0; i < 200; ++i) {
    char key[48];
    std::snprintf(key, sizeof key, "%s\"key_%03d\":{\"n\":1,\"avg\":0.5}", i ? "," : "", i);
    feedback += key;
  }
  const auto render = [&](std::size_t pad) {
    std::string id;
    for (std::size_t i = 0; i < pad; ++i) id += "\xc3\xa9";  // é
    return report::ConvertJSONToHTML(
               R"({"id":")" + id + R"(","name":"n","feedback_stats":{)" + feedback + "}}", "n",
               "/compare", report::PrepOutputForGithub::yes)
        .value();
  };
  const std::size_t base = report::measure(render(0), report::Measure::code_points);
  if (base > code_points) {
    ADD_FAILURE() << "the report without padding holds " << base << " characters already";
    return render(0);
  }
  return render(code_points - base);
}

TEST(CommentFitOnGitHub, AtTheLimitTheCommentGoesOutUnchanged) {
  GitHubStandIn github;
  PullRequestBuild build(github);
  build.env().unset("QUORVANE_PR_COMMENT");
  const std::string at_limit = report_of_length(report::kCommentLimit);
  ASSERT_GT(at_limit.size(), report::kCommentLimit);
  ASSERT_TRUE(build.comment(at_limit));
  EXPECT_EQ(github.comments(42).back().body, at_limit);
  EXPECT_EQ(untimed(build.log()), published_line("posted", github.comments(42).back().id))
      << "not shortened";
}

TEST(CommentFitOnGitHub, ATooLongCommentIsShortenedAndSaysSo) {
  struct Case {
    std::string name;
    std::optional<std::string> mode;
    std::string tail;  // what the comment ends with after the closing line
  };
  const Case cases[] = {
      {"new comment", std::nullopt, ""},
      {"update mode, marker included", "update", "\n" + kMarker},
  };
  const std::string over = report_of_length(report::kCommentLimit + 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitHubStandIn github;
    PullRequestBuild build(github);
    build.env().set("QUORVANE_PR_COMMENT", c.mode);
    ASSERT_TRUE(build.comment(over));
    const std::string body = github.comments(42).back().body;
    EXPECT_LE(report::measure(body, report::Measure::code_points), report::kCommentLimit);
    const std::string closing_tail =
        " left out here to stay within GitHub's size limit. The whole report "
        "is in summary.html among the CI job's artifacts and at <a href=\"/compare\" "
        "target=\"_blank\">/compare</a>.</p>" +
        c.tail;
    ASSERT_GE(body.size(), closing_tail.size());
    EXPECT_EQ(body.substr(body.size() - closing_tail.size()), closing_tail);
    EXPECT_NE(body.find("\n</details>\n<p>"), std::string::npos);
    // Only the closing line's length decides; the marker's room is kept.
    const std::string log = build.log();
    const std::string length =
        std::to_string(report::measure(body, report::Measure::code_points) -
                       report::measure(c.tail, report::Measure::code_points));
    EXPECT_NE(log.find(R"("level":"INFO","msg":"comment shortened to fit GitHub's size limit",)"
                       R"("characters":")" +
                       length + " of 65537\",\"feedback_entries_left_out\":\""),
              std::string::npos)
        << log;
  }
}

}  // namespace
