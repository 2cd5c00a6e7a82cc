// Requests sent again after a failure that may pass: the wait rules, which
// answers and faults are retried for which method, GitHub's own limits,
// and the whole program with QUORVANE_RETRIES.
#include "http/retry.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "github/client.hpp"
#include "support/certificates.hpp"
#include "support/loopback_server.hpp"
#include "support/report_job.hpp"
#include "support/run_binary.hpp"
#include "support/scoped_env.hpp"
#include "support/scripted_server.hpp"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::Invocation;
using testsupport::RawServer;
using testsupport::ScopedEnv;
using testsupport::ScriptedServer;
using testsupport::TempDir;
using Reply = ScriptedServer::Reply;

// Whole seconds since the system clock's epoch, the unit of X-RateLimit-Reset. GitHubsRateLimits
// adds 600 to it for a reset that still lies ahead.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The current time is passed in as an argument, so each date gives the same wait whenever the test
// runs. A date's wait is its distance from that time: 08:49:47 less 08:49:37 is 10 s.
TEST(RetryAfter, SecondsOrAnHttpDate) {
  // Sun, 06 Nov 1994 08:49:37 GMT
  constexpr std::int64_t kNow = 784111777;
  struct Case {
    const char* value;
    // Without a value, the text must be rejected, which differs from a wait of 0.
    std::optional<int> want;
    // Replaced only by the case in the year 2100, whose clock stands 10 s before that date.
    std::int64_t now = kNow;
  };
  // Leading zeros are decimal, and a number too long for an integer is cut to 86400 s, one day,
  // not refused. The three accepted date forms name the same moment. A date already passed means
  // no wait, while a sign, a fraction, a zone other than GMT, a one-digit day or an hour of 25
  // voids the value.
  const Case cases[] = {
      {"0", 0},
      {"1", 1},
      {"0120", 120},
      {"99999999999999999999", 86400},
      {"Sun, 06 Nov 1994 08:49:47 GMT", 10},
      {"Sunday, 06-Nov-94 08:49:47 GMT", 10},
      {"Sun Nov  6 08:49:47 1994", 10},
      {"Sun, 06 Nov 1994 08:49:00 GMT", 0},  // passed already
      // Beyond the 32-bit time range.
      {"Fri, 01 Jan 2100 00:00:00 GMT", 10, 4102444790},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"+3", std::nullopt},
      {"soon", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:47 UTC", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:47 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 25:49:47 GMT", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto got = http::parse_retry_after(c.value, c.now);
    // Stops here on a mismatch, since the next step reads the value inside the result.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (c.want) {
      EXPECT_EQ(got->count(), *c.want);
    }
  }
}

// The back-off is 1000 ms doubled for each further retry and multiplied by the jitter: the third
// retry with 1.25 gives 4000 * 1.25 = 5000 ms. A Retry-After value replaces that figure and is
// used as it stands.
TEST(RetryWait, BackOffRetryAfterAndTheBounds) {
  struct Case {
    const char* label;
    int retry;
    std::optional<seconds> retry_after;
    // The sum of the waits before this one. It counts against the 120 s total: 60000 + 60000 ms is
    // just allowed, 60001 + 60000 ms is not.
    milliseconds waited;
    // A factor handed in by the caller, which keeps the expected waits exact.
    double jitter;
    // No value means that no further retry is made. A wait over a bound is refused, not shortened:
    // Retry-After 61 gives nothing instead of 60 s.
    std::optional<milliseconds> want;
  };
  // The seventh back-off would be 64000 ms, which is past the 60 s allowed for one wait and, with
  // 63000 ms already waited, past the 120 s in all.
  const Case cases[] = {
      {"first back-off", 1, {}, milliseconds(0), 1.0, milliseconds(1000)},
      {"second", 2, {}, milliseconds(1000), 1.0, milliseconds(2000)},
      {"third", 3, {}, milliseconds(3000), 1.0, milliseconds(4000)},
      {"jitter down", 1, {}, milliseconds(0), 0.75, milliseconds(750)},
      {"jitter up", 3, {}, milliseconds(0), 1.25, milliseconds(5000)},
      {"Retry-After is not jittered", 1, seconds(3), milliseconds(0), 1.25, milliseconds(3000)},
      {"Retry-After 0", 2, seconds(0), milliseconds(500), 1.0, milliseconds(0)},
      {"Retry-After 60", 1, seconds(60), milliseconds(0), 1.0, milliseconds(60000)},
      {"Retry-After above 60 s", 1, seconds(61), milliseconds(0), 1.0, std::nullopt},
      {"up to 120 s in all", 2, seconds(60), milliseconds(60000), 1.0, milliseconds(60000)},
      {"beyond 120 s in all", 3, seconds(60), milliseconds(60001), 1.0, std::nullopt},
      {"a long back-off", 7, {}, milliseconds(63000), 1.0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(http::retry_wait(c.retry, c.retry_after, c.waited, c.jitter), c.want);
  }
}

// Builds a complete answer as raw bytes. The headers go in unchanged ahead of Content-Length, so
// each one passed in must end with its own CRLF. The length is counted from the body, so a body
// cut short has to be written out by hand, as AGetWhoseConnectionBrokeIsSentAgain does.
std::string raw_reply(const std::string& status_line, const std::string& headers = "",
                      const std::string& body = "{}") {
  return "HTTP/1.1 " + status_line + "\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The body differs from raw_reply's default, so a test can tell that the second answer was the one
// returned.
const std::string kOk = raw_reply("200 OK", "", "[]");
// Makes a retry immediate, which keeps the tables below from waiting out real back-offs. The
// closing CRLF lets it be joined to other headers.
const std::string kAgainNow = "Retry-After: 0\r\n";

class SendWithRetries : public ::testing::Test {
 protected:
  // A member, so that it lasts for the whole of each test. Further variables are set through it,
  // as with SSL_CERT_FILE below.
  ScopedEnv env_{testsupport::kNetworkVariables};
};

// Each case scripts the server's answers and counts the requests that arrive. Where no retry is
// due, a 200 still waits as the second answer, so a wrong retry shows both in the count and in the
// final status.
TEST_F(SendWithRetries, WhatIsSentAgain) {
  struct Case {
    const char* label;
    std::string method;
    // Given out in order, one per request. The last one is repeated when they run out: the case
    // for three retries lists a single 503 and expects four requests. An empty string closes the
    // connection without an answer.
    std::vector<std::string> replies;
    // Counts the first attempt too, so three retries make 4. It must be at least 1, because the
    // number of retries is checked as this less one.
    std::size_t want_requests;
    // The word URL in an error stands for the server's address, which is known only once the
    // server runs.
    std::string want;  // the final status, or the start of the error
    http::Verdict verdict = http::Verdict::usual;
    // By default a POST is taken to change something, so an answer of any status ends it. Marked
    // as a query, it follows the rules for a GET: 503 is retried, 404 is not.
    http::Post post = http::Post::acts;
  };
  // Being a 5xx is not enough for a retry: 501 is final. So is a 503 whose body cannot be decoded,
  // although its status alone would be retried. A 403 is sent again only when the caller's verdict
  // asks for it, and even that verdict does not repeat a POST.
  const std::vector<Case> cases = {
      {"503", "GET", {raw_reply("503 Busy", kAgainNow), kOk}, 2, "200"},
      {"408", "GET", {raw_reply("408 Timeout", kAgainNow), kOk}, 2, "200"},
      {"425", "GET", {raw_reply("425 Too Early", kAgainNow), kOk}, 2, "200"},
      {"429", "GET", {raw_reply("429 Slow Down", kAgainNow), kOk}, 2, "200"},
      {"500", "GET", {raw_reply("500 Oops", kAgainNow), kOk}, 2, "200"},
      {"502", "GET", {raw_reply("502 Bad Gateway", kAgainNow), kOk}, 2, "200"},
      {"504", "GET", {raw_reply("504 Gateway Timeout", kAgainNow), kOk}, 2, "200"},
      {"PATCH 503", "PATCH", {raw_reply("503 Busy", kAgainNow), kOk}, 2, "200"},
      {"at most three retries", "GET", {raw_reply("503 Busy", kAgainNow)}, 4, "503"},
      {"404", "GET", {raw_reply("404 Not Found", kAgainNow), kOk}, 1, "404"},
      {"422", "PATCH", {raw_reply("422 Unprocessable", kAgainNow), kOk}, 1, "422"},
      {"403 alone", "GET", {raw_reply("403 Forbidden", kAgainNow), kOk}, 1, "403"},
      {"501", "GET", {raw_reply("501 Not Implemented", kAgainNow), kOk}, 1, "501"},
      {"Retry-After above 60 s",
       "GET",
       {raw_reply("503 Busy", "Retry-After: 61\r\n"), kOk},
       1,
       "503"},
      {"an answer that cannot be decoded",
       "GET",
       {raw_reply("503 Busy", "Content-Encoding: gzip\r\n" + kAgainNow, "not gzip"), kOk},
       1,
       "503"},
      {"POST answered 502", "POST", {raw_reply("502 Bad Gateway", kAgainNow), kOk}, 1, "502"},
      {"POST answered 503", "POST", {raw_reply("503 Busy", kAgainNow), kOk}, 1, "503"},
      {"POST reset after sending",
       "POST",
       {RawServer::kReset, kOk},
       1,
       "Post \"URL\": Recv failure: Connection reset by peer"},
      {"POST closed before an answer",
       "POST",
       {"", kOk},
       1,
       "Post \"URL\": Empty reply from server"},
      {"the caller's final",
       "GET",
       {raw_reply("503 Busy", kAgainNow), kOk},
       1,
       "503",
       http::Verdict::final},
      {"the caller's retry",
       "GET",
       {raw_reply("403 Limit", kAgainNow), kOk},
       2,
       "200",
       http::Verdict::retry},
      {"never a POST after a status",
       "POST",
       {raw_reply("403 Limit", kAgainNow), kOk},
       1,
       "403",
       http::Verdict::retry},
      {"a query POST answered 503",
       "POST",
       {raw_reply("503 Busy", kAgainNow), kOk},
       2,
       "200",
       http::Verdict::usual,
       http::Post::queries},
      {"a query POST answered 404",
       "POST",
       {raw_reply("404 Not Found", kAgainNow), kOk},
       1,
       "404",
       http::Verdict::usual,
       http::Post::queries},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RawServer raw(c.replies);
    http::Request request;
    request.method = c.method;
    request.url = raw.url("/x");
    request.body = c.method == "GET" ? "" : "{\"body\":\"once\"}";
    std::vector<http::Retry> retries;
    http::RetryOptions hooks;
    hooks.post = c.post;
    // Gives the same verdict for each answer, the closing 200 included. The case with the retry
    // verdict still expects only two requests, so a success must end the exchange whatever the
    // hook says.
    hooks.judge = [&](const http::Response&) { return c.verdict; };
    hooks.on_retry = [&](const http::Retry& r) { retries.push_back(r); };
    const auto got = http::send_with_retries(request, hooks);

    EXPECT_EQ(raw.requests().size(), c.want_requests);
    EXPECT_EQ(retries.size(), c.want_requests - 1);
    std::string want = c.want;
    if (const auto at = want.find("URL"); at != std::string::npos) want.replace(at, 3, request.url);
    // An answer with a failing status is still a result here; the error side is for exchanges that
    // broke, such as a reset. The final 503 after three retries is therefore compared as a status.
    if (got) {
      EXPECT_EQ(std::to_string(got->status), want);
    } else {
      EXPECT_EQ(got.error().message(), want);
    }
    // Attempts are numbered from 1, and the URL is reported as it was requested. The wait is zero
    // because each retried answer in the table carries Retry-After: 0.
    for (std::size_t i = 0; i < retries.size(); ++i) {
      EXPECT_EQ(retries[i].method, c.method);
      EXPECT_EQ(retries[i].url, request.url);
      EXPECT_EQ(retries[i].attempt, static_cast<int>(i) + 1);
      EXPECT_EQ(retries[i].wait, milliseconds(0));
    }
  }
}

// Faults of the connection get the back-off, from about a second.
TEST_F(SendWithRetries, AGetWhoseConnectionBrokeIsSentAgain) {
  struct Case {
    const char* label;
    std::string first;
    std::string want_error;
    // The status line can arrive before the connection breaks, so a failed attempt may report 200
    // together with an error.
    int want_status;  // of the failed attempt, 0 without a status
  };
  // The cut body promises 40 bytes and delivers 7, which leaves the 33 named in the error.
  const Case cases[] = {
      {"reset before an answer", RawServer::kReset, "Recv failure: Connection reset by peer", 0},
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n[{\"id\":",
       "transfer closed with 33 bytes remaining to read", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RawServer raw({c.first, kOk});
    std::vector<http::Retry> retries;
    http::RetryOptions hooks;
    hooks.on_retry = [&](const http::Retry& r) { retries.push_back(r); };
    const auto got = http::send_with_retries({"GET", raw.url("/x"), {}, ""}, hooks);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, "[]");
    EXPECT_EQ(raw.requests().size(), 2u);
    ASSERT_EQ(retries.size(), 1u);
    EXPECT_EQ(retries[0].status, c.want_status);
    EXPECT_EQ(retries[0].error, c.want_error);
    // The jitter is not under the test's control here, so the whole range is accepted: 1000 ms
    // times 0.75 up to 1000 ms times 1.25.
    EXPECT_GE(retries[0].wait, milliseconds(750));
    EXPECT_LE(retries[0].wait, milliseconds(1250));
  }
}

// A loopback port whose first connection fails before the request is
// sent: refused (the socket is bound and does not listen) or reset as soon
// as it is accepted, before a TLS handshake. release() frees the port for a
// server.
class FailingPort {
 public:
  // With refuse, nothing ever listens and connecting fails at once. With reset, the connection is
  // made and then torn down, which gets the client as far as starting TLS.
  enum class How { refuse, reset };

  // The address is left with port 0, so the system picks a free port and getsockname reads it
  // back. Holding the bound socket keeps the number reserved until release().
  explicit FailingPort(How how) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The order matters: the name can be read only after the bind has chosen a port, and listening
    // is tried only for reset.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        (how == How::reset && ::listen(fd_, 4) != 0)) {
      throw std::runtime_error("cannot bind a loopback port");
    }
    port_ = ntohs(addr.sin_port);
    if (how == How::reset) {
      // The descriptor is copied into the thread, so the thread does not read the member that
      // release() overwrites.
      resetter_ = std::thread([fd = fd_] {
        // Takes one connection and ends. A negative result is the normal way out when release()
        // comes before any client.
        const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        // Lingering for zero seconds makes close() drop the connection with a reset instead of an
        // orderly end.
        const linger abort_on_close{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
        ::close(c);
      });
    }
  }
  // Covers a test that ends without a retry: destroying a thread that is still joinable would
  // terminate the program.
  ~FailingPort() { release(); }
  FailingPort(const FailingPort&) = delete;
  FailingPort& operator=(const FailingPort&) = delete;

  int port() const { return port_; }
  // May be called more than once; the retry hook calls it and the destructor calls it again. The
  // first call sets the descriptor to -1 and later ones return at once.
  void release() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);  // wakes an accept() still waiting
    // Joined before the close, so that the thread cannot be left using a descriptor number that
    // has been given to something else.
    if (resetter_.joinable()) resetter_.join();
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread resetter_;
};

// A failed connection means that no server saw the request, so even a POST that acts can be
// repeated without doing its work twice. The test shows it with a port that fails once and has a
// real server by the second attempt.
TEST_F(SendWithRetries, APostThatReachedNoServerIsSentAgain) {
  TempDir dir;
  const testsupport::TestCa ca(dir.path(), "ca");
  const auto leaf = ca.issue("github", {"IP:127.0.0.1"});
  // The server's certificate comes from the test's own authority, which the client has to know for
  // the second handshake to succeed.
  env_.set("SSL_CERT_FILE", ca.cert());
  struct Case {
    const char* label;
    FailingPort::How how;
    bool tls;
    std::string want_error;  // empty: any
  };
  const Case cases[] = {
      {"connection refused", FailingPort::How::refuse, false, "Couldn't connect to server"},
      // The reset is seen during the TLS handshake or, on a slow machine,
      // already while curl looks at the new connection.
      {"TLS handshake cut short", FailingPort::How::reset, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FailingPort failing(c.how);
    // Created here but not started: the port still belongs to the failing socket until the retry
    // hook runs.
    auto github = c.tls ? std::make_unique<testsupport::LoopbackServer>(leaf.cert, leaf.key)
                        : std::make_unique<testsupport::LoopbackServer>();
    int posts = 0;
    github->server().Post(".*", [&](const httplib::Request&, httplib::Response& res) {
      ++posts;
      res.status = 201;
      res.set_content(R"({"id":1})", "application/json");
    });
    std::vector<http::Retry> retries;
    const std::string base = std::string(c.tls ? "https" : "http") +
                             "://127.0.0.1:" + std::to_string(failing.port()) + "/";
    // The hook runs before the request is sent again, which is what lets it swap the servers. The
    // port has to be released before the new server can bind to it.
    github::Client client("t0ken", base, [&](const http::Retry& r) {
      retries.push_back(r);
      // The server comes up during the wait.
      failing.release();
      github->start(failing.port());
    });

    const auto created = client.create_issue_comment("o", "r", 7, "report");
    ASSERT_TRUE(created) << created.error().message();
    // The handler ran once, so the failed first attempt delivered nothing.
    EXPECT_EQ(posts, 1);
    ASSERT_EQ(retries.size(), 1u);
    EXPECT_EQ(retries[0].method, "POST");
    EXPECT_EQ(retries[0].url, base + "repos/o/r/issues/7/comments");
    // Zero, as no answer came at all.
    EXPECT_EQ(retries[0].status, 0);
    EXPECT_THAT(retries[0].error, HasSubstr(c.want_error));
    // Needed beside the check above, because an empty expected text is found in any string, even
    // an empty one.
    EXPECT_FALSE(retries[0].error.empty());
  }
}

// A server answered, if only with a redirect: the POST is not sent again
// even though the server it was sent on to could not be reached.
TEST_F(SendWithRetries, APostRedirectedToNoServerIsNotSentAgain) {
  // Stays bound for the whole test without listening, so the redirect's target refuses the
  // connection and no other process can take the port.
  FailingPort refusing(FailingPort::How::refuse);
  const std::string next = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/comments";
  // A 307 keeps the method and the body, so the client follows it with another POST.
  RawServer raw(raw_reply("307 Temporary Redirect", "Location: " + next + "\r\n"));
  std::vector<http::Retry> retries;
  http::RetryOptions hooks;
  hooks.on_retry = [&](const http::Retry& r) { retries.push_back(r); };
  const auto got = http::send_with_retries({"POST", raw.url("/comments"), {}, "{}"}, hooks);
  ASSERT_FALSE(got);
  // The error names the address that could not be reached, not the one first asked for.
  EXPECT_THAT(got.error().message(), ::testing::StartsWith("Post \"" + next + "\": "));
  EXPECT_EQ(raw.requests().size(), 1u);
  EXPECT_TRUE(retries.empty());
}

// GitHub's limits: the primary one stands until its reset, the secondary
// one asks for a wait. Every answer's figures count, a retried one's too.
TEST_F(SendWithRetries, GitHubsRateLimits) {
  // Ten minutes ahead, so that the reset cannot pass while the test runs.
  const std::string ahead = std::to_string(now_seconds() + 600);
  const Reply ok{200, R"({"number":7})", {}};
  struct Case {
    const char* label;
    Reply first;
    // Two where the client tries again and gets the pull request, one where the first answer is
    // final.
    std::size_t want_requests;
    std::string want_error;  // its start; empty: success
  };
  // Retry-After: 0 is present in each case, so it cannot explain the difference. A remaining count
  // of 0 marks the primary limit and ends the attempt for a 403 and a 429 alike. The 502 with a
  // reset time ahead is not retried, while the 502 without one is, so the limit's figures decide
  // before the usual rule for the status.
  const std::vector<Case> cases = {
      {"secondary limit, 403",
       {403, R"({"message":"You have exceeded a secondary rate limit."})", {{"Retry-After", "0"}}},
       2,
       ""},
      {"secondary limit, 429", {429, R"({"message":"slow down"})", {{"Retry-After", "0"}}}, 2, ""},
      {"primary limit",
       {403,
        R"({"message":"API rate limit exceeded for 192.0.2.1."})",
        {{"X-RateLimit-Limit", "60"},
         {"X-RateLimit-Remaining", "0"},
         {"X-RateLimit-Reset", ahead},
         {"Retry-After", "0"}}},
       1,
       "GET URL: 403 API rate limit exceeded for 192.0.2.1. [rate reset in "},
      {"primary limit, 429",
       {429, R"({"message":"slow down"})", {{"X-RateLimit-Remaining", "0"}, {"Retry-After", "0"}}},
       1,
       "GET URL: 429 slow down []"},
      {"figures that stop the next request",
       {502, R"({"message":"Bad Gateway"})", {{"X-RateLimit-Reset", ahead}, {"Retry-After", "0"}}},
       1,
       "GET URL: 502 Bad Gateway []"},
      {"404",
       {404, R"({"message":"Not Found"})", {{"Retry-After", "0"}}},
       1,
       "GET URL: 404 Not Found []"},
      {"a 502 is retried", {502, R"({"message":"Bad Gateway"})", {{"Retry-After", "0"}}}, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedServer github({c.first, ok});
    github::Client client("t0ken", github.url("/"));
    const auto pull = client.get_pull_request("o", "r", 7);
    EXPECT_EQ(github.requests().size(), c.want_requests);
    if (c.want_error.empty()) {
      ASSERT_TRUE(pull) << pull.error().message();
      EXPECT_EQ(pull->number, 7);
      continue;
    }
    ASSERT_FALSE(pull);
    std::string want = c.want_error;
    want.replace(want.find("URL"), 3, github.url("/repos/o/r/pulls/7"));
    // Only the start is compared, since the time left until the reset changes from run to run.
    EXPECT_THAT(pull.error().message(), ::testing::StartsWith(want));
  }
}

// The second scripted answer would accept the comment, so a repeated POST would turn the expected
// failure into a success. The same 502 and secondary limit are retried for the GET in
// GitHubsRateLimits; here the method alone makes them final.
TEST_F(SendWithRetries, ACommentIsNeverPostedTwice) {
  const Reply ok{201, R"({"id":1})", {}};
  struct Case {
    Reply first;
    std::string want_after_url;
  };
  const Case cases[] = {
      {{502, R"({"message":"Bad Gateway"})", {{"Retry-After", "0"}}}, ": 502 Bad Gateway []"},
      {{422, R"({"message":"Validation Failed"})", {{"Retry-After", "0"}}},
       ": 422 Validation Failed []"},
      {{403, R"({"message":"secondary rate limit"})", {{"Retry-After", "0"}}},
       ": 403 secondary rate limit []"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first.status);
    ScriptedServer github({c.first, ok});
    github::Client client("t0ken", github.url("/"));
    const auto created = client.create_issue_comment("o", "r", 7, "report");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message(),
              "POST " + github.url("/repos/o/r/issues/7/comments") + c.want_after_url);
    EXPECT_EQ(github.requests().size(), 1u);
  }
}

// The whole program: the fake evaluation command, then the lookup at a
// LangSmith stand-in and the comment at a GitHub stand-in.
class RetryingRun : public ::testing::Test {
 protected:
  Invocation invocation(const std::string& endpoint) const {
    return job_.invocation("exp", endpoint);
  }
  bool command_ran() const { return job_.command_ran(); }

  // Picks the log lines about retries out of the program's output, in the order they were written.
  // Only text ended by a newline counts as a line, so an unfinished last line is left out.
  static std::vector<std::string> retry_lines(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = out.substr(at, end - at);
      // Matches the whole JSON field, so the same words elsewhere in a line do not count.
      if (line.find(R"("msg":"retrying request")") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  testsupport::FakeEvaluation job_;
};

// The answer that lets a run succeed. Its run_count of 4 is what the summary is later searched
// for.
const Reply kSessions{
    200,
    R"([{"id":"s-1","name":"exp","tenant_id":"t","reference_dataset_id":"d","run_count":4}])",
    {}};

// No Retry-After is sent, so the program waits out its real back-off, about 1 s and then 2 s. The
// jitter makes the exact waits unknown, and the expected text therefore stops where the wait's
// value begins.
TEST_F(RetryingRun, TwoAnswers503ThenTheSessions) {
  ScriptedServer langsmith({{503, "busy", {}}, {503, "busy", {}}, kSessions});
  const auto outcome = testsupport::run(invocation(langsmith.url()));
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(langsmith.requests().size(), 3u);
  const auto lines = retry_lines(outcome.out);
  ASSERT_EQ(lines.size(), 2u) << outcome.out;
  for (int i = 0; i < 2; ++i) {
    EXPECT_THAT(
        lines[i],
        HasSubstr(R"("level":"INFO","msg":"retrying request","method":"GET","url":")" +
                  langsmith.url("/api/v1/sessions?name=exp&include_stats=true") +
                  R"(","attempt":")" + std::to_string(i + 1) + R"(","status":"503","wait":")"));
  }
  EXPECT_THAT(job_.summary(), HasSubstr("<strong>run_count:</strong></span> 4</li>"));
}

// The wait can be compared exactly here, because a Retry-After value is not jittered.
TEST_F(RetryingRun, RetryAfterGivesTheWait) {
  ScriptedServer langsmith({{429, "slow down", {{"Retry-After", "1"}}}, kSessions});
  // A password in the endpoint stays out of the log.
  const std::string endpoint = "http://user:s3cret@" + langsmith.url().substr(7);
  const auto outcome = testsupport::run(invocation(endpoint));
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(langsmith.requests().size(), 2u);
  const auto lines = retry_lines(outcome.out);
  ASSERT_EQ(lines.size(), 1u) << outcome.out;
  EXPECT_THAT(lines[0], ::testing::EndsWith(R"("attempt":"1","status":"429","wait":"1s"})"));
  // The user name may be logged; the next check makes sure that the password appears nowhere in
  // the output.
  EXPECT_THAT(lines[0], HasSubstr(R"("url":"http://user:)"));
  EXPECT_THAT(outcome.out, Not(HasSubstr("s3cret")));
}

// The error's second line is indented by 17 spaces, the length of "quorvane: error: ", so that it
// lines up under the message.
TEST_F(RetryingRun, QuorvaneRetriesSetsTheNumber) {
  struct Case {
    std::optional<std::string> value;
    std::size_t want_requests;
  };
  // The setting counts retries, so the requests are one more. Unset and empty both mean the
  // default of 3, hence 4 requests. "010" is read as decimal ten and gives 11; read as octal it
  // would give 9.
  const Case cases[] = {{std::nullopt, 4}, {"", 4}, {"0", 1}, {"1", 2}, {"010", 11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    // One answer is enough, as the server repeats it. Its zero wait keeps the case with ten
    // retries short.
    ScriptedServer langsmith({{503, "busy", {{"Retry-After", "0"}}}});
    auto inv = invocation(langsmith.url());
    inv.env["QUORVANE_RETRIES"] = c.value;
    const auto outcome = testsupport::run(inv);
    EXPECT_EQ(outcome.status, 1);
    // The last answer fails the run as a single one would.
    EXPECT_EQ(outcome.err,
              "quorvane: error: request to langchain failed with status code 503. Error: busy\n" +
                  std::string(17, ' ') + "GET " + langsmith.url() +
                  "/api/v1/sessions?name=exp&include_stats=true\n");
    EXPECT_EQ(langsmith.requests().size(), c.want_requests);
    EXPECT_EQ(retry_lines(outcome.out).size(), c.want_requests - 1);
  }
}

// The three answers are used in order: the failed lookup of the pull request, the same lookup
// again, then the comment. The POST therefore goes out once, after a GET that succeeded.
TEST_F(RetryingRun, TheGitHubRequestsAreRetriedToo) {
  ScriptedServer langsmith({kSessions});
  ScriptedServer github({{502, R"({"message":"Bad Gateway"})", {{"Retry-After", "0"}}},
                         {200, R"({"number":42})", {}},
                         {201, R"({"id":1})", {}}});
  auto inv = invocation(langsmith.url());
  inv.env["GITHUB_TOKEN"] = "ghp_secret";
  inv.env["GITHUB_API_URL"] = github.url("/");
  inv.env["TORVIN_PROJECT_USERNAME"] = "o";
  inv.env["TORVIN_PROJECT_REPONAME"] = "r";
  inv.env["TORVIN_PULL_REQUEST"] = "https://github.com/o/r/pull/42";
  const auto outcome = testsupport::run(inv);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto seen = github.requests();
  // Stops here on a wrong count, as the entries are read by index below.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[2].method, "POST");
  const auto lines = retry_lines(outcome.out);
  ASSERT_EQ(lines.size(), 1u) << outcome.out;
  EXPECT_THAT(lines[0], HasSubstr(R"("method":"GET","url":")" + github.url("/repos/o/r/pulls/42") +
                                  R"(","attempt":"1","status":"502","wait":"0s"})"));
  EXPECT_THAT(outcome.out, Not(HasSubstr("ghp_secret")));
}

// The number is checked before anything else happens: no output, no evaluation command and no
// request to the server. A run with a mistyped setting thus fails before the costly part.
TEST_F(RetryingRun, AWrongNumberStopsTheRunBeforeTheCommand) {
  // Spaces, signs, fractions and hexadecimal are refused, not trimmed or partly read. 11 is the
  // first number above the range, and the long one would overflow an integer.
  for (const char* value : {" 3", "3 ", "+3", "-1", "11", "99999999999", "3.0", "0x3", "three"}) {
    SCOPED_TRACE(value);
    ScriptedServer langsmith({kSessions});
    auto inv = invocation(langsmith.url());
    inv.env["QUORVANE_RETRIES"] = value;
    const auto outcome = testsupport::run(inv);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, std::string("quorvane: error: invalid QUORVANE_RETRIES value \"") +
                               value + "\": want a whole number from 0 to 10\n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_FALSE(command_ran());
    EXPECT_TRUE(langsmith.requests().empty());
  }
}

}  // namespace
