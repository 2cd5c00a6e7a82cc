// The pull-request comment's optional behaviours, against a loopback GitHub
// stand-in that keeps comments: updating the report's earlier comment
// (QUORVANE_PR_COMMENT=update) and shortening a comment that GitHub would
// refuse as too long.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "github/link.hpp"
#include "jsonlog/logger.hpp"
#include "service/cli.hpp"
#include "service/comment_fit.hpp"
#include "service/github.hpp"
#include "service/json_to_html.hpp"
#include "support/github_standin.hpp"
#include "support/run_binary.hpp"
#include "support/scoped_env.hpp"

namespace {

using testsupport::GitHubStandIn;
using testsupport::ScopedEnv;
using testsupport::TempDir;

constexpr const char* kToken = "ghp-test-secret-7f3a";
constexpr const char* kV3 = "application/vnd.github.v3+json";
const std::string kMarker = "<!-- quorvane report: k -->";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A pull-request build with a token whose GitHub is `github`, the log going
// to a file.
class PullRequestBuild {
 public:
  explicit PullRequestBuild(const GitHubStandIn& github) {
    for (const char* name : testsupport::kNetworkVariables) env_.unset(name);
    env_.set("GITHUB_API_URL", github.base());
    env_.set("GITHUB_TOKEN", kToken);
    env_.set("TORVIN_PROJECT_USERNAME", "o");
    env_.set("TORVIN_PROJECT_REPONAME", "r");
    env_.set("TORVIN_PULL_REQUEST", "https://github.com/o/r/pull/42");
    env_.set("QUORVANE_PR_COMMENT", "update");
    env_.set("QUORVANE_REPORT_KEY", "k");
    log_fd_ = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    jsonlog::install(log_fd_, jsonlog::Level::Info);
  }
  ~PullRequestBuild() {
    jsonlog::install(-1, jsonlog::Level::Info);
    ::close(log_fd_);
  }
  PullRequestBuild(const PullRequestBuild&) = delete;
  PullRequestBuild& operator=(const PullRequestBuild&) = delete;

  util::Status comment(const std::string& text = "<details>report</details>") const {
    const service::CLI cli;
    return cli.commentOnGithubPR(text);
  }
  std::string log() const { return testsupport::read_file(log_path_); }
  ScopedEnv& env() { return env_; }

 private:
  ScopedEnv env_;
  TempDir tmp_;
  std::string log_path_ = tmp_.file("log.jsonl");
  int log_fd_ = -1;
};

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
                                   "GET /repos/o/r/issues/42/comments?per_page=100",
                                   "POST /repos/o/r/issues/42/comments",
                                   "GET /repos/o/r/pulls/42",
                                   "GET /repos/o/r/issues/42/comments?per_page=100",
                                   "PATCH /repos/o/r/issues/comments/" + std::to_string(id),
                               }));
  const auto& list = requests[1];
  EXPECT_EQ(list.header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(list.header("User-Agent"), "quorvane");
  EXPECT_EQ(list.header("Accept"), kV3);
  EXPECT_EQ(list.header("Content-Type"), "<absent>");
  EXPECT_EQ(list.body, "");
  const auto& patch = requests[5];
  EXPECT_EQ(patch.header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(patch.header("User-Agent"), "quorvane");
  EXPECT_EQ(patch.header("Accept"), kV3);
  EXPECT_EQ(patch.header("Content-Type"), "application/json");
  EXPECT_EQ(patch.body, "{\"body\":\"<details>second</details>\\n<!-- quorvane report: k -->\"}\n");
  EXPECT_EQ(build.log(), "") << "nothing is logged on success";
}

TEST(CommentUpdate, TakesTheNewestCommentThatEndsWithThisReportsMarker) {
  struct Case {
    std::string name;
    std::vector<std::string> existing;        // oldest first
    std::optional<std::size_t> want_updated;  // index into existing; none: a new one
  };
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
    if (!c.want_updated) {
      ASSERT_EQ(after.size(), before.size() + 1);
      EXPECT_EQ(after.back().body, want_body);
      EXPECT_EQ(github.requests().back().method, "POST");
    } else {
      ASSERT_EQ(after.size(), before.size());
      EXPECT_EQ(github.requests().back().method, "PATCH");
    }
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(after[i].body, c.want_updated == i ? want_body : before[i].body) << i;
    }
  }
}

TEST(CommentUpdate, ReadsFurtherPagesUpToThirty) {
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitHubStandIn github;
    PullRequestBuild build(github);
    github.set_page_size(c.page_size);
    for (std::size_t i = 0; i < c.comments; ++i) {
      github.add_comment(42, i == c.marker_at ? "old\n" + kMarker : "comment " + std::to_string(i));
    }
    ASSERT_TRUE(build.comment());
    std::vector<std::string> want = {"GET /repos/o/r/pulls/42",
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
      EXPECT_EQ(build.log(), "");
    } else {
      EXPECT_NE(build.log().find(R"("msg":"comment list read as far as page 30","url":")" +
                                 github.base() +
                                 "repositories/1/issues/42/comments?per_page=100&page=31\"}\n"),
                std::string::npos)
          << build.log();
    }
  }
}

TEST(CommentUpdate, ANextPageElsewhereIsNotFollowed) {
  GitHubStandIn elsewhere;
  struct Case {
    std::string name, link_base;  // "{port}" stands for the API server's port
  };
  const Case cases[] = {
      {"another server", elsewhere.base()},
      {"another scheme", "https://127.0.0.1:{port}/"},
      {"another host name", "http://localhost:{port}/"},
      {"outside the base path", "http://127.0.0.1:{port}/"},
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
    github.add_comment(42, "first");
    github.add_comment(42, "old\n" + kMarker);
    if (c.name == "outside the base path") {
      // The API's base address lies deeper than the next page.
      build.env().set("GITHUB_API_URL", base + "api/v3");
    }
    const auto status = build.comment();
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(github.comments(42).size(), 3u) << "a new comment";
    EXPECT_NE(
        build.log().find(R"("msg":"not following the comment list to another address","url":")" +
                         link_base + "repositories/1/issues/42/comments?per_page=100&page=2\"}\n"),
        std::string::npos)
        << build.log();
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(CommentUpdate, FailuresCarryTheClientsTexts) {
  struct Case {
    std::string name;
    GitHubStandIn::Reply listing;
    std::string want;  // "{base}" stands for the server's base address
    std::size_t want_requests;
  };
  const Case cases[] = {
      {"listing fails",
       {500, R"({"message":"Server Error"})", {}},
       "GET {base}repos/o/r/issues/42/comments?per_page=100: 500 Server Error []",
       2},
      {"listing forbidden",
       {403, R"({"message":"Resource not accessible by integration"})", {}},
       "GET {base}repos/o/r/issues/42/comments?per_page=100: 403 Resource not accessible by "
       "integration []",
       2},
      {"listing accepted", {202, "[]", {}}, "job scheduled on GitHub side; try again later", 2},
      {"listing not a list",
       {200, R"({"id":1})", {}},
       "json: cannot decode object into value of type list of IssueComment",
       2},
      {"listing cut short", {200, R"([{"id":1,)", {}}, "unexpected end of JSON input", 2},
      {"an entry not an object",
       {200, R"([{"id":1,"body":"x"},7])", {}},
       "json: cannot decode number 7 into value of type IssueComment",
       2},
      {"id not an integer",
       {200, R"([{"id":1.5,"body":"x"}])", {}},
       "json: cannot decode number 1.5 into IssueComment.id of type int64",
       2},
      {"id beyond int64",
       {200, R"([{"id":9223372036854775808}])", {}},
       "json: cannot decode number 9223372036854775808 into IssueComment.id of type int64",
       2},
      {"body not a text",
       {200, R"([{"id":1,"body":["x"]}])", {}},
       "json: cannot decode array into IssueComment.body of type string",
       2},
      {"the marked comment is gone",
       {200, R"([{"id":7,"body":"<!-- quorvane report: k -->"}])", {}},
       "PATCH {base}repos/o/r/issues/comments/7: 404 Not Found []",
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitHubStandIn github;
    PullRequestBuild build(github);
    github.set_listing_reply(c.listing);
    const auto status = build.comment();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), replace_all(c.want, "{base}", github.base()));
    EXPECT_EQ(github.requests().size(), c.want_requests);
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
  const Case cases[] = {{301, true},  {302, true},  {303, true},  {307, true},  {308, true},
                        {301, false}, {302, false}, {303, false}, {307, false}, {308, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.update ? " PATCH" : " POST"));
    GitHubStandIn github;
    PullRequestBuild build(github);
    const std::int64_t id =
        c.update ? github.add_comment(42, "<details>old</details>\n" + kMarker) : 0;
    const std::string path = c.update ? "repos/o/r/issues/comments/" + std::to_string(id)
                                      : "repos/o/r/issues/42/comments";
    const bool keeps_method = c.status == 307 || c.status == 308;
    // A GET at the first place answers 200; the same method is served
    // under /api/v3/ as well.
    const std::string location = keeps_method ? "/api/v3/" + path : "/repos/o/r/pulls/42";
    github.reply_to_next_write(
        {c.status, R"({"message":"Moved Permanently"})", {{"Location", location}}});

    const auto status = build.comment("<details>new</details>");
    const std::string method = c.update ? "PATCH" : "POST";
    const auto requests = github.requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[2].method + " " + requests[2].target, method + " /" + path);
    const auto comments = github.comments(42);
    if (keeps_method) {
      ASSERT_TRUE(status) << status.error().message();
      ASSERT_EQ(requests.size(), 4u);
      EXPECT_EQ(requests[3].method + " " + requests[3].target, method + " " + location);
      EXPECT_EQ(requests[3].body, requests[2].body);
      ASSERT_EQ(comments.size(), 1u);
      EXPECT_EQ(comments[0].body, "<details>new</details>\n" + kMarker);
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), method + " " + github.base() + path + ": " +
                                              std::to_string(c.status) + " Moved Permanently []");
      EXPECT_EQ(requests.size(), 3u) << "the redirect is not followed";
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
  const Case cases[] = {
      {"", "POST /repos/o/r/issues/42/comments"},
      {" []\n", "POST /repos/o/r/issues/42/comments"},
      {R"([{"id":null,"body":null},{"ID":3000000000,"Body":"<!-- quorvane report: k -->"}])",
       "PATCH /repos/o/r/issues/comments/3000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listing);
    GitHubStandIn github;
    PullRequestBuild build(github);
    github.set_listing_reply(GitHubStandIn::Reply{200, c.listing, {}});
    (void)build.comment();
    EXPECT_EQ(targets(github.requests()).back(), c.want_last);
  }
}

TEST(CommentUpdate, AnExhaustedRateLimitStopsTheUpdateBeforeItIsSent) {
  GitHubStandIn github;
  PullRequestBuild build(github);
  const std::int64_t id = github.add_comment(42, kMarker);
  const auto reset = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count() +
                     600;
  github.set_listing_headers({{"X-RateLimit-Limit", "5000"},
                              {"X-RateLimit-Remaining", "0"},
                              {"X-RateLimit-Reset", std::to_string(reset)}});
  const auto status = build.comment();
  ASSERT_FALSE(status);
  const std::string head = "PATCH " + github.base() + "repos/o/r/issues/comments/" +
                           std::to_string(id) +
                           ": 403 API rate limit of 5000 still exceeded until ";
  EXPECT_EQ(status.error().message().substr(0, head.size()), head) << status.error().message();
  EXPECT_EQ(github.requests().size(), 2u) << "the update was not sent";
}

TEST(CommentUpdate, TheModeComesFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    std::string want_error;  // empty: the mode works
    bool want_listing;
  };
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
    EXPECT_EQ(requests.size(), c.want_listing ? 3u : 2u);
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
    const std::string marker = service::report_marker(c.key);
    EXPECT_EQ(marker, c.want);
    // One HTML comment: no "--" between its opening and its close, no line end.
    const std::string inner = marker.substr(4, marker.size() - 7);
    EXPECT_EQ(inner.find("--"), std::string::npos) << inner;
    EXPECT_EQ(marker.find_first_of("\r\n"), std::string::npos);
  }
}

TEST(NextLink, ReadsTheNextPageFromLinkHeaders) {
  struct Case {
    std::string value;
    std::optional<std::string> want;
  };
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
    EXPECT_EQ(github::next_link(c.value), c.want);
  }
  http::Response response;
  response.headers = {{"Link", R"(<https://a/9>; rel="last")"},
                      {"link", R"(<https://a/2>; rel="next")"}};
  EXPECT_EQ(github::next_link(response), "https://a/2");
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
    return service::ConvertJSONToHTML(
               R"({"id":")" + id + R"(","name":"n","feedback_stats":{)" + feedback + "}}", "n",
               "/compare", service::PrepOutputForGithub::yes)
        .value();
  };
  const std::size_t base = service::measure(render(0), service::Measure::code_points);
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
  const std::string at_limit = report_of_length(service::kCommentLimit);
  ASSERT_GT(at_limit.size(), service::kCommentLimit);
  ASSERT_TRUE(build.comment(at_limit));
  EXPECT_EQ(github.comments(42).back().body, at_limit);
  EXPECT_EQ(build.log(), "");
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
  const std::string over = report_of_length(service::kCommentLimit + 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GitHubStandIn github;
    PullRequestBuild build(github);
    build.env().set("QUORVANE_PR_COMMENT", c.mode);
    ASSERT_TRUE(build.comment(over));
    const std::string body = github.comments(42).back().body;
    EXPECT_LE(service::measure(body, service::Measure::code_points), service::kCommentLimit);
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
        std::to_string(service::measure(body, service::Measure::code_points) -
                       service::measure(c.tail, service::Measure::code_points));
    EXPECT_NE(log.find(R"("level":"INFO","msg":"comment shortened to fit GitHub's size limit",)"
                       R"("characters":")" +
                       length + " of 65537\",\"feedback_entries_left_out\":\""),
              std::string::npos)
        << log;
  }
}

}  // namespace
