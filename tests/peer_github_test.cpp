// GitHub's contract: every request quorvane sends to GitHub, and every
// answer it is tested against, passes through Prism (proxy mode with
// --errors) checking both against GitHub's own OpenAPI description, in
// front of a loopback fake GitHub. A case fails on a wrong outcome and on
// any violation or error that Prism logs while it runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "json/escape.hpp"
#include "json/value.hpp"
#include "support/loopback_server.hpp"
#include "support/peer_process.hpp"
#include "support/run_binary.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;

// The fake GitHub's operations, named as the description names them.
struct Operation {
  const char* id;
  const char* method;
  const char* path;  // cpp-httplib pattern
};
const std::vector<Operation> kOperations = {
    {"pulls/get", "GET", R"(/repos/([^/]+)/([^/]+)/pulls/(\d+))"},
    {"users/get-authenticated", "GET", R"(/user)"},
    {"issues/list-comments", "GET", R"(/repos/([^/]+)/([^/]+)/issues/(\d+)/comments)"},
    {"issues/create-comment", "POST", R"(/repos/([^/]+)/([^/]+)/issues/(\d+)/comments)"},
    {"issues/update-comment", "PATCH", R"(/repos/([^/]+)/([^/]+)/issues/comments/(\d+))"},
};

struct Answer {
  int status = 200;
  std::string body;
  // "{reset}" in a value stands for now + 10 minutes, in Unix seconds.
  std::vector<std::pair<std::string, std::string>> headers;
};

struct Received {
  std::string operation;  // the answer's key
  std::string path, per_page, authorization, accept, content_type, body;
};

class FakeGitHub {
 public:
  FakeGitHub() {
    for (const auto& op : kOperations) {
      auto handler = [this, op_id = std::string(op.id)](const httplib::Request& req,
                                                        httplib::Response& res) {
        // A later page of a listing is answered as GitHub does, by its page
        // parameter: "issues/list-comments page 2".
        const std::string id =
            req.has_param("page") ? op_id + " page " + req.get_param_value("page") : op_id;
        std::lock_guard lock(mu_);
        received_.push_back({id, req.path, req.get_param_value("per_page"),
                             req.get_header_value("Authorization"), req.get_header_value("Accept"),
                             req.get_header_value("Content-Type"), req.body});
        const auto it = answers_.find(id);
        if (it == answers_.end()) {
          res.status = 500;
          res.set_content(R"({"message":"the case has no answer for )" + id + R"("})",
                          "application/json");
          return;
        }
        res.status = it->second.status;
        for (auto [name, value] : it->second.headers) {
          if (const auto p = value.find("{reset}"); p != std::string::npos) {
            value.replace(p, 7, std::to_string(std::time(nullptr) + 600));
          }
          res.set_header(name, value);
        }
        res.set_content(it->second.body, "application/json; charset=utf-8");
      };
      const std::string method = op.method;
      if (method == "GET") server_.server().Get(op.path, handler);
      if (method == "POST") server_.server().Post(op.path, handler);
      if (method == "PATCH") server_.server().Patch(op.path, handler);
    }
    server_.start();
  }

  std::string url() const { return server_.url(); }
  void answer(std::map<std::string, Answer> answers) {
    std::lock_guard lock(mu_);
    answers_ = std::move(answers);
    received_.clear();
  }
  std::vector<Received> received() {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  testsupport::LoopbackServer server_;
  std::mutex mu_;
  std::map<std::string, Answer> answers_;
  std::vector<Received> received_;
};

// A session whose feedback key and name hold what the report must carry
// intact: markup and quote characters, non-ASCII, a control character and
// U+2028.
constexpr char kSessions[] =
    R"([{"id":"s-1","name":"exp <\u00fc> & \"'","tenant_id":"t-1","reference_dataset_id":"d-1",)"
    R"("test_run_number":1,"run_count":2,"feedback_stats":{)"
    R"("k<b>&\"'\u00e9\u4e2d\u0001\u2028x":{"n":2,"avg":0.5}}}])";

class PeerGitHub : public ::testing::Test {
 protected:
  struct Peers {
    TempDir dir;
    std::string pull;  // the description's example pull request, completed
    std::string user;  // its example of the authenticated user, completed
    FakeGitHub github;
    testsupport::LoopbackServer langsmith;
    std::unique_ptr<testsupport::PeerProcess> prism;
    int prism_port = 0;
  };
  static inline std::unique_ptr<Peers> peers;
  static inline std::string setup_problem;

  static void SetUpTestSuite() {
    if (!testsupport::node_peers_problem().empty()) return;
    auto p = std::make_unique<Peers>();
    const std::string description = p->dir.file("github.json");
    const auto trim =
        testsupport::run({{"60", "node", testsupport::peers_dir() + "/trim-github.mjs", description,
                           p->dir.file("pull.json"), p->dir.file("user.json")},
                          {},
                          true,
                          "",
                          "/usr/bin/timeout"});
    if (trim.status != 0) {
      setup_problem = "trimming GitHub's description failed: " + trim.err;
      return;
    }
    p->pull = testsupport::read_file(p->dir.file("pull.json"));
    p->user = testsupport::read_file(p->dir.file("user.json"));
    p->langsmith.server().Get("/api/v1/sessions",
                              [](const httplib::Request&, httplib::Response& r) {
                                r.set_content(kSessions, "application/json");
                              });
    p->langsmith.start();
    // The port was free when picked; if another program takes it first,
    // Prism exits and is started again on another port.
    for (int attempt = 0; attempt < 3 && !p->prism; ++attempt) {
      p->prism_port = testsupport::free_loopback_port();
      p->prism = std::make_unique<testsupport::PeerProcess>(
          std::vector<std::string>{
              "node", testsupport::peers_dir() + "/node_modules/@stoplight/prism-cli/dist/index.js",
              "proxy", "--errors", "-h", "127.0.0.1", "-p", std::to_string(p->prism_port),
              description, p->github.url()},
          p->dir.file("prism.log"));
      if (!p->prism->wait_for_log("Prism is listening", 60s)) {
        setup_problem = "Prism did not start:\n" + p->prism->log();
        p->prism.reset();
      }
    }
    if (!p->prism) return;
    peers = std::move(p);
  }
  static void TearDownTestSuite() { peers.reset(); }

  void SetUp() override {
    if (const auto problem = testsupport::node_peers_problem(); !problem.empty()) {
      if (testsupport::node_peers_skipped()) GTEST_SKIP() << problem;
      FAIL() << problem << " (scripts/setup installs the test peers)";
    }
    ASSERT_TRUE(peers) << setup_problem;
  }

  std::string prism_url() const { return "http://127.0.0.1:" + std::to_string(peers->prism_port); }

  // A whole run whose GitHub is `github_base` (Prism's address when empty);
  // `mode`: QUORVANE_PR_COMMENT, left unset when empty.
  testsupport::Outcome run_tool(const TempDir& results, const std::string& mode,
                                const std::string& github_base = "") const {
    testsupport::Invocation inv;
    inv.program = "/usr/bin/timeout";
    inv.args = {"60", testsupport::binary_path(), "--result-location", results.path(), "true"};
    inv.env = {
        {"PATH", "/usr/bin:/bin"},
        {"LANGCHAIN_ENDPOINT", peers->langsmith.url()},
        {"PQX_LANGCHAIN_EXPERIMENT_NAME", "exp"},
        {"GITHUB_TOKEN", "ghp_contract"},
        {"GITHUB_API_URL", (github_base.empty() ? prism_url() : github_base) + "/"},
        {"TORVIN_PROJECT_USERNAME", "o"},
        {"TORVIN_PROJECT_REPONAME", "r"},
        {"TORVIN_PULL_REQUEST", "https://github.com/o/r/pull/42"},
    };
    if (!mode.empty()) inv.env["QUORVANE_PR_COMMENT"] = mode;
    return testsupport::run(inv);
  }

  // Prism's log from byte `from` up to the request for `marker_path`, which
  // this sends to Prism and waits for: Prism logs each request's findings
  // before it answers, so the log then holds everything about the requests
  // made before. The lines about the marker request are left out; `end`
  // becomes where the next stretch begins.
  std::string prism_log_until(const std::string& marker_path, std::size_t from,
                              std::size_t& end) const {
    httplib::Client client("127.0.0.1", peers->prism_port);
    (void)client.Get(marker_path);
    const std::string seen = marker_path + " ";
    if (!peers->prism->wait_for_log(seen, 30s, from)) {
      ADD_FAILURE() << "Prism did not log " << marker_path;
      end = peers->prism->log().size();
      return peers->prism->log().substr(from);
    }
    const std::string log = peers->prism->log();
    end = log.rfind('\n', log.find(seen, from));
    end = end == std::string::npos || end < from ? from : end + 1;
    std::string out;
    for (std::size_t at = from; at < end;) {
      const std::size_t line_end = std::min(log.find('\n', at), end - 1) + 1;
      const std::string line = log.substr(at, line_end - at);
      if (line.find("/quorvane-case-") == std::string::npos) out += line;
      at = line_end;
    }
    return out;
  }
};

// The comment form of the report that summary.html holds: the body in the
// other frame, with the control characters of its texts (the fixture's
// texts hold no line feed or tab) as character references.
std::string comment_of(const std::string& page) {
  const auto title_at = page.find("<title>") + 7;
  const std::string title = page.substr(title_at, page.find("</title>") - title_at);
  const auto body_at = page.find("<body>\n") + 7;
  std::string body;
  for (const char c : page.substr(body_at, page.rfind("\n</body>") - body_at)) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7f) {
      body += "&#" + std::to_string(byte) + ";";
    } else {
      body += c;
    }
  }
  return "<details>\n<summary>" + title + "</summary>\n" + body + "\n</details>";
}

std::string regex_quote(const std::string& s) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(s, special, R"(\$&)");
}

// An issue comment as GitHub answers with it: the members that the
// description's issue-comment schema requires, and a few more. `user`: its
// author as JSON.
std::string issue_comment(std::int64_t id, const std::string& body,
                          const std::string& user = "null") {
  const std::string n = std::to_string(id);
  std::string out = R"({"id":)" + n + R"(,"node_id":"IC_)" + n +
                    R"(","url":"https://api.github.com/repos/o/r/issues/comments/)" + n +
                    R"(","html_url":"https://github.com/o/r/pull/1347#issuecomment-)" + n +
                    R"(","body":)";
  json::append_string_literal(out, body);
  out +=
      R"(,"user":)" + user +
      R"(,"created_at":"2026-12-20T10:00:00Z","updated_at":"2026-12-20T10:00:00Z",)"
      R"("issue_url":"https://api.github.com/repos/o/r/issues/1347","author_association":"NONE"})";
  return out;
}

TEST_F(PeerGitHub, RequestsAndAnswersKeepToGitHubsDescription) {
  const std::string docs = "https://docs.github.com/rest";
  const Answer pull{200, peers->pull, {}};
  const Answer created{201, issue_comment(1, "x"), {}};
  // With QUORVANE_REPORT_KEY unset, the marker that ends the report in
  // update mode.
  const std::string marker = "<!-- quorvane report:  -->";
  const std::string pull_url = regex_quote(prism_url() + "/repos/o/r/pulls/42");
  // The example pull request is number 1347: the comment goes there, not to 42.
  const std::string comments_url = regex_quote(prism_url() + "/repos/o/r/issues/1347/comments");
  const std::string reset = R"(\[rate reset in (10m00s|9m5[89]s)\])";
  // Update mode: the token is the description's example user, octocat.
  const Answer me{200, peers->user, {}};
  const std::string octocat = peers->user;
  std::string mallory = peers->user;
  const std::string login = R"("login":"octocat")";
  mallory.replace(mallory.find(login), login.size(), R"("login":"mallory")");
  // The listing: page 1 names page 2 as the next and page 3 as the last,
  // at the address it was asked at (Prism's), as GitHub names itself, and
  // holds an older report and another job's; page 3 holds this report
  // twice, the newer one to be updated, and then someone else's comment
  // that ends with the marker too, and names pages 2 and 1 as the previous
  // and first. Page 2 is never asked for.
  const std::string page_url = prism_url() + "/repos/o/r/issues/1347/comments?per_page=100&page=";
  const Answer listed_page_1{
      200,
      "[" + issue_comment(11, "oldest report\n" + marker, octocat) + "," +
          issue_comment(12, "another job's report\n<!-- quorvane report: nightly -->", octocat) +
          "]",
      {{"Link", "<" + page_url + "2>; rel=\"next\", <" + page_url + "3>; rel=\"last\""}}};
  const Answer listed_page_3{
      200,
      "[" + issue_comment(31, "older report\n" + marker, octocat) + "," +
          issue_comment(32, "old report\n" + marker, octocat) + "," +
          issue_comment(33, "not a report\n" + marker, mallory) + "," +
          issue_comment(34, "thanks") + "]",
      {{"Link", "<" + page_url + "2>; rel=\"prev\", <" + page_url + "1>; rel=\"first\""}}};
  const std::int64_t marked = 32;  // the newest comment of octocat's with the marker

  // When the tool makes a further request, give each case that reaches it
  // an answer for that operation and add it to want_operations; a further
  // operation also goes into kOperations and the trimmed description.
  struct Case {
    const char* name;
    // By operation id, a later page of a listing by "ID page N"; a request
    // the case does not answer gets a 500 and fails the case through the
    // operations check.
    std::map<std::string, Answer> answers;
    int want_status;
    std::string want_error;                    // pattern for the error line's text; empty: none
    std::vector<std::string> want_operations;  // the answers' keys, in the order asked
    std::string mode{};                        // QUORVANE_PR_COMMENT; empty: unset
    bool want_flagged = false;                 // Prism must find an answer off the description
    bool asks_graphql = false;  // the GraphQL query goes to Prism, which cannot check it
  };
  const std::vector<Case> cases = {
      {"comment created",
       {{"pulls/get", pull}, {"issues/create-comment", created}},
       0,
       "",
       {"pulls/get", "issues/create-comment"}},
      {"pull request not found",
       {{"pulls/get",
         {404,
          R"({"message":"Not Found","documentation_url":")" + docs +
              R"(/pulls/pulls#get-a-pull-request","status":"404"})",
          {}}}},
       1,
       "GET " + pull_url + ": 404 Not Found \\[\\]",
       {"pulls/get"}},
      {"bad credentials",
       {{"pulls/get",
         {401,
          R"({"message":"Bad credentials","documentation_url":")" + docs + R"(","status":"401"})",
          {}}}},
       1,
       "GET " + pull_url + ": 401 Bad credentials \\[\\]",
       {"pulls/get"}},
      {"comment refused with an errors list",
       {{"pulls/get", pull},
        {"issues/create-comment",
         {422,
          R"({"message":"Validation Failed","errors":[{"resource":"IssueComment","code":"custom",)"
          R"j("field":"body","message":"body is too long (maximum is 65536 characters)"}],)j"
          R"("documentation_url":")" +
              docs + R"(/issues/comments#create-an-issue-comment","status":"422"})",
          {}}}},
       1,
       "POST " + comments_url +
           ": 422 Validation Failed \\[\\{Resource:IssueComment Field:body Code:custom "
           "Message:body is too long \\(maximum is 65536 characters\\)\\}\\]",
       {"pulls/get", "issues/create-comment"}},
      {"rate limit exceeded",
       {{"pulls/get",
         {403,
          R"({"message":"API rate limit exceeded for 127.0.0.1.","documentation_url":")" + docs +
              R"(/using-the-rest-api/rate-limits-for-the-rest-api"})",
          {{"X-RateLimit-Limit", "60"},
           {"X-RateLimit-Remaining", "0"},
           {"X-RateLimit-Reset", "{reset}"}}}}},
       1,
       "GET " + pull_url + ": 403 API rate limit exceeded for 127\\.0\\.0\\.1\\. " + reset,
       {"pulls/get"}},
      {"comment stopped before it is sent",
       {{"pulls/get",
         {200,
          peers->pull,
          {{"X-RateLimit-Limit", "5000"},
           {"X-RateLimit-Remaining", "0"},
           {"X-RateLimit-Reset", "{reset}"}}}}},
       1,
       "POST " + comments_url +
           ": 403 API rate limit of 5000 still exceeded until [0-9]{4}-[0-9]{2}-[0-9]{2} "
           "[0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4} [A-Za-z0-9+-]+, not making remote request\\. " +
           reset,
       {"pulls/get"}},
      {"accepted, try again later",
       {{"pulls/get", {202, "{}", {}}}},
       1,
       "job scheduled on GitHub side; try again later",
       {"pulls/get"}},
      {"update mode, no earlier report: listed, then created",
       {{"pulls/get", pull},
        {"users/get-authenticated", me},
        {"issues/list-comments", {200, "[" + issue_comment(11, "looks good", octocat) + "]", {}}},
        {"issues/create-comment", created}},
       0,
       "",
       {"pulls/get", "users/get-authenticated", "issues/list-comments", "issues/create-comment"},
       "update"},
      {"update mode, earlier report on the last page: updated",
       {{"pulls/get", pull},
        {"users/get-authenticated", me},
        {"issues/list-comments", listed_page_1},
        {"issues/list-comments page 3", listed_page_3},
        {"issues/update-comment", {200, issue_comment(marked, "x", octocat), {}}}},
       0,
       "",
       {"pulls/get", "users/get-authenticated", "issues/list-comments",
        "issues/list-comments page 3", "issues/update-comment"},
       "update"},
      {"update mode, only another login's report: created",
       {{"pulls/get", pull},
        {"users/get-authenticated", me},
        {"issues/list-comments",
         {200, "[" + issue_comment(11, "not a report\n" + marker, mallory) + "]", {}}},
        {"issues/create-comment", created}},
       0,
       "",
       {"pulls/get", "users/get-authenticated", "issues/list-comments", "issues/create-comment"},
       "update"},
      {"update mode, the earlier report is gone: created",
       {{"pulls/get", pull},
        {"users/get-authenticated", me},
        {"issues/list-comments",
         {200, "[" + issue_comment(marked, "old report\n" + marker, octocat) + "]", {}}},
        {"issues/update-comment",
         {404,
          R"({"message":"Not Found","documentation_url":")" + docs +
              R"(/issues/comments#update-an-issue-comment","status":"404"})",
          {}}},
        {"issues/create-comment", created}},
       0,
       "",
       {"pulls/get", "users/get-authenticated", "issues/list-comments", "issues/update-comment",
        "issues/create-comment"},
       "update"},
      // GET user refused, as for an installation token, sends the GraphQL
      // query, which the description does not cover: Prism refuses it as a
      // route it does not know (the loopback stand-in's tests check that
      // request), and without a login the report goes into a new comment.
      {"update mode, GET user refused: created",
       {{"pulls/get", pull},
        {"users/get-authenticated",
         {403,
          R"({"message":"Resource not accessible by integration","documentation_url":")" + docs +
              R"(/users/users#get-the-authenticated-user","status":"403"})",
          {}}},
        {"issues/create-comment", created}},
       0,
       "",
       {"pulls/get", "users/get-authenticated", "issues/create-comment"},
       "update",
       false,
       true},
      {"update mode, listing not found",
       {{"pulls/get", pull},
        {"users/get-authenticated", me},
        {"issues/list-comments",
         {404,
          R"({"message":"Not Found","documentation_url":")" + docs +
              R"(/issues/comments#list-issue-comments","status":"404"})",
          {}}}},
       1,
       "GET " + comments_url + "\\?per_page=100: 404 Not Found \\[\\]",
       {"pulls/get", "users/get-authenticated", "issues/list-comments"},
       "update"},
      // The check itself: an answer off the description (a created comment
      // without its required members) is flagged, and Prism answers 500.
      {"an answer off the description",
       {{"pulls/get", pull}, {"issues/create-comment", {201, R"({"id":"one"})", {}}}},
       1,
       "POST " + comments_url + ": 500  \\[\\]",
       {"pulls/get", "issues/create-comment"},
       "",
       true},
  };

  std::size_t log_from = peers->prism->log().size();
  int case_number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peers->github.answer(c.answers);
    TempDir results;
    const auto outcome = run_tool(results, c.mode);
    EXPECT_EQ(outcome.status, c.want_status) << outcome.err;
    // The comment step comes after the page, whatever becomes of it.
    const std::string page = testsupport::read_file(results.file("summary.html"));
    EXPECT_TRUE(page.ends_with("</html>\n")) << page;
    if (c.want_error.empty()) {
      EXPECT_EQ(outcome.err, "");
    } else {
      EXPECT_TRUE(
          std::regex_match(outcome.err, std::regex("quorvane: error: " + c.want_error + "\n")))
          << outcome.err;
    }
    const auto received = peers->github.received();
    std::vector<std::string> operations;
    for (const auto& r : received) operations.push_back(r.operation);
    EXPECT_EQ(operations, c.want_operations);
    for (const auto& r : received) {
      EXPECT_EQ(r.authorization, "Bearer ghp_contract") << r.operation;
      if (r.operation.starts_with("issues/list-comments")) {
        EXPECT_EQ(r.per_page, "100");
      }
      if (r.operation == "issues/update-comment") {
        EXPECT_EQ(r.path, "/repos/o/r/issues/comments/" + std::to_string(marked));
      }
      if ((r.operation == "issues/create-comment" || r.operation == "issues/update-comment") &&
          c.want_status == 0) {
        // Prism forwards the body re-encoded, so its text is compared, not
        // its bytes.
        EXPECT_EQ(r.content_type.substr(0, 16), "application/json");
        const auto body = json::parse_object(r.body);
        ASSERT_TRUE(body.has_value()) << r.body;
        ASSERT_EQ(body->size(), 1u) << r.body;
        const json::Value* text = json::find_member(*body, "body");
        ASSERT_TRUE(text != nullptr && text->is_string()) << r.body;
        EXPECT_EQ(std::get<std::string>(text->v),
                  comment_of(page) + (c.mode == "update" ? "\n" + marker : ""));
        EXPECT_THAT(page, ::testing::HasSubstr(
                              "k&lt;b&gt;&amp;&#34;&#39;\xc3\xa9\xe4\xb8\xad\x01\xe2\x80\xa8x"));
      }
    }
    // Prism logs a request or answer off the description as a violation
    // (with --errors, as an error that names the violations), and its own
    // failures as errors.
    std::string log =
        prism_log_until("/quorvane-case-" + std::to_string(++case_number), log_from, log_from);
    if (c.asks_graphql) {
      const std::string unknown =
          "post /graphql \xe2\x9c\x96  error     Request terminated with error: "
          "https://stoplight.io/prism/errors#NO_PATH_MATCHED_ERROR";
      const std::size_t at = log.find(unknown);
      ASSERT_NE(at, std::string::npos) << log;
      const std::size_t line = log.rfind('\n', at) + 1;
      log.erase(line, log.find('\n', at) + 1 - line);
    }
    if (c.want_flagged) {
      EXPECT_THAT(log, ::testing::HasSubstr("\xe2\x9c\x96  error     Request terminated with "
                                            "error: https://stoplight.io/prism/errors#VIOLATIONS"))
          << log;
      continue;
    }
    EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("Violation:"))) << log;
    EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("VIOLATIONS"))) << log;
    EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("\xe2\x9c\x96")))
        << log;  // "✖", Prism's error mark
  }
}

// Prism re-encodes the body it forwards, so the bytes as quorvane writes
// them are checked at the fake itself.
TEST_F(PeerGitHub, CommentBodyBytesAsSent) {
  peers->github.answer(
      {{"pulls/get", {200, peers->pull, {}}}, {"issues/create-comment", {201, R"({"id":1})", {}}}});
  TempDir results;
  // The same run, straight to the fake.
  const auto outcome = run_tool(results, "", peers->github.url());
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto received = peers->github.received();
  ASSERT_EQ(received.size(), 2u);
  const std::string& body = received[1].body;
  EXPECT_TRUE(body.starts_with("{\"body\":\"<details>\\n<summary>")) << body;
  EXPECT_TRUE(body.ends_with("</details>\"}\n")) << body;
  // Markup stays as it is; the control character is a character reference
  // of the comment, U+2028 is escaped by JSON.
  EXPECT_THAT(body,
              ::testing::HasSubstr("k&lt;b&gt;&amp;&#34;&#39;\xc3\xa9\xe4\xb8\xad&#1;\\u2028x"));
  EXPECT_THAT(body, ::testing::Not(::testing::HasSubstr("\\u003c")));
  EXPECT_THAT(body, ::testing::HasSubstr("<li class=\\\"entry\\\""));
}

}  // namespace
