#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/client.hpp"
#include "http/url.hpp"
#include "support/certificates.hpp"
#include "support/loopback_server.hpp"
#include "support/run_binary.hpp"
#include "support/scoped_env.hpp"

namespace {

using testsupport::header_lines;
using testsupport::LoopbackServer;
using testsupport::RawServer;
using testsupport::ScopedEnv;
using testsupport::TwoSchemeServer;

class HttpTest : public ::testing::Test {
 protected:
  ScopedEnv env_{testsupport::kNetworkVariables};
};

std::string request_line(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }

std::string body_of(const std::string& raw) {
  const std::size_t end = raw.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : raw.substr(end + 4);
}

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

TEST_F(HttpTest, RequestGoesOutAsWritten) {
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    std::vector<http::Header> headers;
    std::string body;
    std::string want_line;
    // Every header line apart from Host and Accept-Encoding, in any order.
    std::vector<std::string> want_headers;
  };
  const std::vector<Case> cases = {
      {"path and query kept as written",
       "GET",
       "/a//b/./../c?name=x%20y%23",
       {{"Content-Type", "application/json"}, {"X-API-Key", "secret"}},
       "",
       "GET /a//b/./../c?name=x%20y%23 HTTP/1.1",
       {"Content-Type: application/json", "X-API-Key: secret"}},
      {"empty value still sent",
       "GET",
       "/api/v1/sessions?name=n",
       {{"Content-Type", "application/json"}, {"X-API-Key", ""}},
       "",
       "GET /api/v1/sessions?name=n HTTP/1.1",
       {"Content-Type: application/json", "X-API-Key:"}},
      {"names spelled as given, tab inside a value",
       "GET",
       "/",
       {{"x-custom-NAME", "a\tb"}},
       "",
       "GET / HTTP/1.1",
       {"x-custom-NAME: a\tb"}},
      {"post with caller's own Accept and User-Agent",
       "POST",
       "/repos/o/r/issues/1/comments",
       {{"Accept", "application/vnd.github.v3+json"},
        {"Content-Type", "application/json"},
        {"Authorization", "Bearer t"},
        {"User-Agent", "quorvane"}},
       "{\"body\":\"<b>hi</b>\"}\n",
       "POST /repos/o/r/issues/1/comments HTTP/1.1",
       {"Accept: application/vnd.github.v3+json", "Authorization: Bearer t", "Content-Length: 21",
        "Content-Type: application/json", "User-Agent: quorvane"}},
      {"post without body or content type",
       "POST",
       "/p",
       {},
       "",
       "POST /p HTTP/1.1",
       {"Content-Length: 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer raw(kOk);
    auto response = http::send(http::Request{c.method, raw.url(c.path), c.headers, c.body});
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "ok");
    ASSERT_EQ(raw.requests().size(), 1u);
    const std::string got = raw.requests()[0];
    EXPECT_EQ(request_line(got), c.want_line);
    EXPECT_EQ(body_of(got), c.body);
    std::vector<std::string> rest;
    int hosts = 0;
    for (const auto& line : header_lines(got)) {
      if (line == "Host: 127.0.0.1:" + std::to_string(raw.port())) {
        ++hosts;
      } else if (!line.starts_with("Accept-Encoding: ")) {
        rest.push_back(line);
      }
    }
    EXPECT_EQ(hosts, 1) << got;
    std::vector<std::string> want = c.want_headers;
    std::sort(rest.begin(), rest.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(rest, want) << got;
  }
}

// "compressed hello", gzip-compressed.
const unsigned char kGzip[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0x03, 0x4b, 0xce, 0xcf, 0x2d, 0x28, 0x4a, 0x2d, 0x2e,
                               0x4e, 0x4d, 0x51, 0xc8, 0x48, 0xcd, 0xc9, 0xc9, 0x07,
                               0x00, 0xb6, 0x01, 0x99, 0x46, 0x10, 0x00, 0x00, 0x00};

TEST_F(HttpTest, FinalResponseDecodedWithItsOwnHeaders) {
  RawServer raw(
      "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
      "HTTP/1.1 201 Created\r\nContent-Encoding: gzip\r\nContent-Length: 36\r\n"
      "X-Folded: one\r\n two\r\nConnection: close\r\n\r\n" +
      std::string(reinterpret_cast<const char*>(kGzip), sizeof kGzip));
  auto response = http::send(http::Request{"GET", raw.url("/"), {}, ""});
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, "compressed hello");
  EXPECT_FALSE(response->body_error.has_value());
  EXPECT_EQ(response->header("content-ENCODING"), "gzip");
  EXPECT_EQ(response->header("X-Folded"), "one two");
  EXPECT_EQ(response->header("X-Interim"), std::nullopt);
  ASSERT_EQ(response->headers.size(), 4u);
  EXPECT_EQ(response->headers[0].name, "Content-Encoding");
}

TEST_F(HttpTest, BodyFailureKeepsTheResponse) {
  struct Case {
    const char* name;
    std::string reply;
    int want_status;
    std::optional<std::string> want_body;  // nothing: whatever arrived
    bool want_error;
  };
  const std::vector<Case> cases = {
      {"complete", kOk, 200, "ok", false},
      {"content length not met", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd", 200, "abcd",
       true},
      {"error status, body cut", "HTTP/1.1 500 Oops\r\nContent-Length: 10\r\n\r\noops", 500, "oops",
       true},
      {"chunked body cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
       200, "hello", true},
      {"bad gzip",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 12\r\n\r\nnot gzipped!", 200,
       std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer raw(c.reply);
    auto response = http::send(http::Request{"GET", raw.url("/"), {}, ""});
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->status, c.want_status);
    if (c.want_body) {
      EXPECT_EQ(response->body, *c.want_body);
    }
    ASSERT_EQ(response->body_error.has_value(), c.want_error);
    if (c.want_error) {
      EXPECT_FALSE(response->body_error->message().empty());
    }
  }
}

// A loopback port that nothing listens on.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(HttpTest, NoResponseIsASendFailureNamingMethodAndAddress) {
  struct Case {
    const char* name;
    std::optional<std::string> reply;  // nothing: no server at all
    std::string method;
  };
  const std::vector<Case> cases = {
      {"connection refused", std::nullopt, "GET"},
      {"closed without a word", "", "POST"},
      {"not HTTP", "hello there\r\n\r\n", "GET"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<RawServer> raw;
    std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/api/v1/x?y=1";
    if (c.reply) {
      raw.emplace(*c.reply);
      url = raw->url("/api/v1/x?y=1");
    }
    auto response = http::send(http::Request{c.method, url, {}, ""});
    ASSERT_FALSE(response.has_value());
    const std::string prefix = (c.method == "GET" ? "Get \"" : "Post \"") + url + "\": ";
    EXPECT_TRUE(response.error().message().starts_with(prefix)) << response.error().message();
    EXPECT_GT(response.error().message().size(), prefix.size());
  }
}

TEST_F(HttpTest, RefusedBeforeAnythingIsSent) {
  RawServer raw(kOk);
  const std::string url = raw.url("/x");
  const std::string q = "\"" + url + "\"";
  struct Case {
    std::string method;
    std::string url;
    std::vector<http::Header> headers;
    std::string want;  // whole message, or its start when ending in '*'
  };
  const std::string bad_value = ": net/http: invalid header field value for \"X-API-Key\"";
  const std::vector<Case> cases = {
      {"GET", url, {{"X-API-Key", "a\nb"}}, "Get " + q + bad_value},
      {"GET", url, {{"X-API-Key", "a\rb"}}, "Get " + q + bad_value},
      {"GET", url, {{"X-API-Key", std::string("a\0b", 3)}}, "Get " + q + bad_value},
      {"GET", url, {{"X-API-Key", "\x01"}}, "Get " + q + bad_value},
      {"POST", url, {{"Accept", "x"}, {"X-API-Key", "key\x7f"}}, "Post " + q + bad_value},
      {"GET",
       url,
       {{"Bad Name", "v"}},
       "Get " + q + ": net/http: invalid header field name \"Bad Name\""},
      {"GET", url, {{"", "v"}}, "Get " + q + ": net/http: invalid header field name \"\""},
      {"GET",
       "ftp://127.0.0.1/x",
       {},
       "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\""},
      {"GET",
       "FTP://u:pw@127.0.0.1/x",
       {},
       "Get \"FTP://u:***@127.0.0.1/x\": unsupported protocol scheme \"ftp\""},
      {"GET",
       "http://u:PW@127.0.0.1:99999/x",
       {},
       "parse \"http://u:***@127.0.0.1:99999/x\": Port number was not a decimal number between 0 "
       "and 65535"},
      {"GET", "http://ghp_token@[::1/x", {}, "parse \"http://***@[::1/x\": Bad IPv6 address"},
      {"GET",
       "http://u:P\tW@127.0.0.1/x",
       {},
       "parse \"http://u:***@127.0.0.1/x\": net/url: invalid control character in URL"},
      {"GET",
       "gopher://u:PW@127.0.0.1/x",
       {},
       "Get \"gopher://u:***@127.0.0.1/x\": unsupported protocol scheme \"gopher\""},
      {"GET",
       "ftp://h/caf\xC3\xA9\xC2\xA0\xE2\x80\xAE\xFF\"\\",
       {},
       "Get \"ftp://h/caf\xC3\xA9\xC2\xA0\\u202e\\xff\\\"\\\\\": unsupported protocol scheme "
       "\"ftp\""},
      {"GET",
       "/api/v1/sessions?name=n",
       {{"X-API-Key", "k"}},
       "Get \"/api/v1/sessions?name=n\": unsupported protocol scheme \"\""},
      {"GET", "127.0.0.1:80/x", {}, "Get \"127.0.0.1:80/x\": unsupported protocol scheme \"\""},
      {"GET", ":x", {}, "parse \":x\": missing protocol scheme"},
      {"GET", "http:///x", {}, "Get \"http:///x\": http: no Host in request URL"},
      {"GET", "https:127.0.0.1/x", {}, "Get \"https:127.0.0.1/x\": http: no Host in request URL"},
      {"GET",
       url + "\n",
       {},
       "parse \"" + url + "\\n\": net/url: invalid control character in URL"},
      {"GET", "http://[::1/x", {}, "parse \"http://[::1/x\": *"},
      {"GET", "http://127.0.0.1:99999/x", {}, "parse \"http://127.0.0.1:99999/x\": *"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.want);
    auto response = http::send(http::Request{c.method, c.url, c.headers, ""});
    ASSERT_FALSE(response.has_value());
    const std::string& got = response.error().message();
    if (c.want.ends_with('*')) {
      const std::string start = c.want.substr(0, c.want.size() - 1);
      EXPECT_TRUE(got.starts_with(start) && got.size() > start.size()) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
  EXPECT_TRUE(raw.requests().empty());
}

// What error texts and log lines show of an address: never a password, nor
// a token given as the user name, whether the text parses or not.
TEST(Redact, MasksTheUserPartOfEveryAddressText) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"http://u:PW@host/x", "http://u:***@host/x"},
      {"https://u:PW@host", "https://u:***@host"},
      {"https://ghp_token@host/repos", "https://***@host/repos"},
      {"http://u:@host/", "http://u:***@host/"},
      {"http://:PW@host/", "http://:***@host/"},
      {"http://u:PW@host:8080?q=1", "http://u:***@host:8080?q=1"},
      {"http://u:p@ss@host/", "http://u:***@host/"},     // the last '@' ends it
      {"http://u:p:w@host/", "http://u:***@host/"},      // the first ':' begins the password
      {"http://host/a@b/c", "http://host/a@b/c"},        // an '@' in the path is no user part
      {"http://host/x?u:pw@y", "http://host/x?u:pw@y"},  // nor in a query after a '/'
      {"http://host", "http://host"},
      {"http://@host/", "http://@host/"},  // an empty user part stays
      {"", ""},
      {"/api/v1/sessions?name=a@b", "/api/v1/sessions?name=a@b"},
      // Texts that do not parse as addresses
      {"http://u:PW@127.0.0.1:99999/x", "http://u:***@127.0.0.1:99999/x"},
      {"http://u:PW@[::1/x", "http://u:***@[::1/x"},
      {"http://u:P W@host/", "http://u:***@host/"},
      {"http://u:P\nW@host/", "http://u:***@host/"},
      {"http://u:p#w@host/", "http://u:***@host/"},
      {"http://host?q=a@b", "http://***@b"},  // '?' does not end the search
      {"HTTP://U:PW@HOST/", "HTTP://U:***@HOST/"},
      {"u:PW@127.0.0.1:3128", "u:***@127.0.0.1:3128"},  // no "//": from the start
      {"ghp_token@proxy.test:3128", "***@proxy.test:3128"},
      {"ftp://u:PW@127.0.0.1/x", "ftp://u:***@127.0.0.1/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(http::redact(c.text), c.want);
    EXPECT_EQ(http::redact(c.want), c.want);  // masking twice changes nothing
  }
}

// A chain /chain/<n>/<stop> that redirects to the next link until n is
// `stop`, counting the requests it receives.
class RedirectTest : public HttpTest {
 protected:
  void SetUp() override {
    server_.server().Get(R"(/chain/(\d+)/(\d+))", [this](const httplib::Request& req,
                                                         httplib::Response& res) {
      ++requests_;
      const int n = std::stoi(req.matches[1]);
      const int stop = std::stoi(req.matches[2]);
      if (n < stop) {
        res.status = 302;
        res.set_header("Location", "/chain/" + std::to_string(n + 1) + "/" + std::to_string(stop));
        res.set_content("moving on", "text/plain");
      } else {
        res.set_content("done " + std::to_string(n), "text/plain");
      }
    });
    server_.server().Get(R"(/from/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_header("Location", "/to");
      res.set_content("moved", "text/plain");
    });
    const auto moved = [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_header("Location", "/to");
      res.set_content("moved", "text/plain");
    };
    server_.server().Post(R"(/from/(\d+))", moved);
    server_.server().Patch(R"(/from/(\d+))", moved);
    const auto land = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      landed_method_ = req.method;
      landed_body_ = req.body;
      res.set_content("landed", "text/plain");
    };
    server_.server().Get("/to", land);
    server_.server().Post("/to", land);
    server_.server().Patch("/to", land);
    server_.server().Post("/elsewhere", [](const httplib::Request&, httplib::Response& res) {
      res.status = 307;
      res.set_header("Location", "ftp://127.0.0.1/file");
    });
    server_.start();
  }

  LoopbackServer server_;
  std::atomic<int> requests_{0};
  std::mutex mu_;
  std::string landed_method_;
  std::string landed_body_;
};

TEST_F(RedirectTest, NineAreFollowedAndTheTenthFails) {
  auto nine = http::send(http::Request{"GET", server_.url("/chain/0/9"), {}, ""});
  ASSERT_TRUE(nine.has_value()) << nine.error().message();
  EXPECT_EQ(nine->status, 200);
  EXPECT_EQ(nine->body, "done 9");
  EXPECT_EQ(requests_, 10);

  requests_ = 0;
  auto ten = http::send(http::Request{"GET", server_.url("/chain/0/10"), {}, ""});
  ASSERT_FALSE(ten.has_value());
  EXPECT_EQ(ten.error().message(), "Get \"/chain/10/10\": stopped after 10 redirects");
  EXPECT_EQ(requests_, 10);
}

// 307 and 308 keep the method and body. 301, 302 and 303 would make a GET
// of any other request, so only a GET (or HEAD) follows them; to a POST or
// PATCH they are the answer.
TEST_F(RedirectTest, MethodAndBodyAfterRedirect) {
  struct Case {
    int status;
    std::string method;
    std::string want_method;  // empty: not followed
    std::string want_body;
  };
  const std::vector<Case> cases = {
      {301, "GET", "GET", ""},
      {302, "GET", "GET", ""},
      {303, "GET", "GET", ""},
      {307, "GET", "GET", ""},
      {301, "POST", "", ""},
      {302, "POST", "", ""},
      {303, "POST", "", ""},
      {301, "PATCH", "", ""},
      {302, "PATCH", "", ""},
      {303, "PATCH", "", ""},
      {307, "POST", "POST", "payload"},
      {308, "POST", "POST", "payload"},
      {307, "PATCH", "PATCH", "payload"},
      {308, "PATCH", "PATCH", "payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    {
      std::lock_guard<std::mutex> lock(mu_);
      landed_method_.clear();
      landed_body_.clear();
    }
    auto response = http::send(http::Request{c.method,
                                             server_.url("/from/" + std::to_string(c.status)),
                                             {},
                                             c.method == "GET" ? "" : "payload"});
    ASSERT_TRUE(response.has_value()) << response.error().message();
    std::lock_guard<std::mutex> lock(mu_);
    if (c.want_method.empty()) {
      EXPECT_EQ(response->status, c.status);
      EXPECT_EQ(response->body, "moved");
      EXPECT_EQ(response->header("Location"), "/to");
      EXPECT_EQ(landed_method_, "") << "the redirect was followed";
    } else {
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(response->body, "landed");
      EXPECT_EQ(landed_method_, c.want_method);
      EXPECT_EQ(landed_body_, c.want_body);
    }
  }
}

TEST_F(RedirectTest, RedirectToAnotherSchemeFails) {
  auto response = http::send(http::Request{"POST", server_.url("/elsewhere"), {}, ""});
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message(),
            "Post \"ftp://127.0.0.1/file\": unsupported protocol scheme \"ftp\"");
}

TEST_F(HttpTest, CredentialsStayWithTheirServer) {
  LoopbackServer a;
  LoopbackServer b;
  std::mutex mu;
  std::vector<std::string> arrived;  // header names seen at /land
  const auto land = [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    arrived.clear();
    for (const char* name : {"X-API-Key", "Authorization", "Cookie", "X-Trace"}) {
      if (req.has_header(name)) arrived.emplace_back(name);
    }
    res.set_content("landed", "text/plain");
  };
  a.server().Get("/land", land);
  b.server().Get("/land", land);
  std::string b_land;
  std::string a_by_name;
  a.server().Get("/stay", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/land", 302);
  });
  a.server().Get("/away", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(b_land, 307);
  });
  a.server().Get("/renamed", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(a_by_name, 302);
  });
  a.start();
  b.start();
  b_land = b.url("/land");
  a_by_name = "http://localhost:" + std::to_string(a.port()) + "/land";

  // From https to http on the same host and port, and back: one port that
  // speaks both, each scheme's answer fixed.
  testsupport::TempDir dir;
  const testsupport::TestCa ca(dir.path(), "ca");
  const auto leaf = ca.issue("both", {"IP:127.0.0.1"});
  env_.set("SSL_CERT_FILE", ca.cert());
  const std::string landed =
      "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nlanded";
  const auto redirect = [](const std::string& to) {
    return "HTTP/1.1 302 Found\r\nLocation: " + to +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  };
  // https answers with a redirect to http, and the other way round.
  const auto down = std::make_unique<TwoSchemeServer>(
      leaf.cert, leaf.key, redirect("http://127.0.0.1:{port}/land"), landed);
  const auto up = std::make_unique<TwoSchemeServer>(leaf.cert, leaf.key, landed,
                                                    redirect("https://127.0.0.1:{port}/land"));
  const auto names_in = [](const TwoSchemeServer& server) {
    std::vector<std::string> out;
    const auto requests = server.requests();
    if (requests.empty()) return out;
    for (const auto& line : header_lines(requests.back().text)) {
      for (const char* name : {"X-API-Key", "Authorization", "Cookie", "X-Trace"}) {
        if (line.starts_with(std::string(name) + ":")) out.emplace_back(name);
      }
    }
    return out;
  };

  struct Case {
    std::string name;
    std::string url;
    std::function<std::vector<std::string>()> landed_with;
    std::vector<std::string> want;
  };
  const auto at_land = [&] {
    std::lock_guard<std::mutex> lock(mu);
    return arrived;
  };
  const std::vector<Case> cases = {
      {"same server", a.url("/stay"), at_land, {"X-API-Key", "Authorization", "Cookie", "X-Trace"}},
      {"another port", a.url("/away"), at_land, {"X-Trace"}},
      {"another host name", a.url("/renamed"), at_land, {"X-Trace"}},
      {"https to http, same host and port",
       down->url("https", "/start"),
       [&] { return names_in(*down); },
       {"X-Trace"}},
      {"http to https, same host and port",
       up->url("http", "/start"),
       [&] { return names_in(*up); },
       {"X-API-Key", "Authorization", "Cookie", "X-Trace"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = http::send(http::Request{
        "GET",
        c.url,
        {{"X-API-Key", "k"}, {"Authorization", "Bearer t"}, {"Cookie", "c=1"}, {"X-Trace", "t1"}},
        ""});
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->body, "landed");
    EXPECT_EQ(c.landed_with(), c.want);
  }
  // Each two-scheme server saw the first request in one scheme and the
  // redirected one in the other.
  const auto schemes = [](const TwoSchemeServer& server) {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.scheme);
    return out;
  };
  EXPECT_EQ(schemes(*down), (std::vector<std::string>{"https", "http"}));
  EXPECT_EQ(schemes(*up), (std::vector<std::string>{"http", "https"}));
}

TEST_F(HttpTest, ProxyFromEnvironment) {
  LoopbackServer origin;
  LoopbackServer proxy;
  std::mutex mu;
  std::string proxy_target;
  origin.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("origin", "text/plain");
  });
  proxy.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    proxy_target = req.target;
    res.set_content("proxy", "text/plain");
  });
  origin.start();
  proxy.start();
  const std::string op = std::to_string(origin.port());
  const std::string proxy_url = proxy.url();
  // *.localhost names are not loopback to the proxy rules, yet resolve to
  // loopback without asking a name server.
  const std::string named = "http://svc.localhost:" + op + "/x?q=1";

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string url;
    std::string want;  // which server answered
  };
  const std::vector<Case> cases = {
      {"HTTP_PROXY", {{"HTTP_PROXY", proxy_url}}, named, "proxy"},
      {"lower-case form", {{"http_proxy", proxy_url}}, named, "proxy"},
      {"empty upper-case form", {{"HTTP_PROXY", ""}, {"http_proxy", proxy_url}}, named, "proxy"},
      {"no scheme", {{"HTTP_PROXY", "127.0.0.1:" + std::to_string(proxy.port())}}, named, "proxy"},
      {"NO_PROXY names the host",
       {{"HTTP_PROXY", proxy_url}, {"NO_PROXY", "svc.localhost"}},
       named,
       "origin"},
      {"NO_PROXY list with parent domain",
       {{"HTTP_PROXY", proxy_url}, {"no_proxy", "example.com, LOCALHOST"}},
       named,
       "origin"},
      {"NO_PROXY for another port",
       {{"HTTP_PROXY", proxy_url}, {"NO_PROXY", "svc.localhost:1"}},
       named,
       "proxy"},
      {"NO_PROXY star", {{"HTTP_PROXY", proxy_url}, {"NO_PROXY", "*"}}, named, "origin"},
      {"only HTTPS_PROXY for http", {{"HTTPS_PROXY", proxy_url}}, named, "origin"},
      {"ALL_PROXY not read", {{"ALL_PROXY", proxy_url}, {"all_proxy", proxy_url}}, named, "origin"},
      {"loopback address", {{"HTTP_PROXY", proxy_url}}, origin.url("/x"), "origin"},
      {"localhost", {{"HTTP_PROXY", proxy_url}}, "http://localhost:" + op + "/x", "origin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env(testsupport::kNetworkVariables);
    for (const auto& [k, v] : c.env) env.set(k, v);
    {
      std::lock_guard<std::mutex> lock(mu);
      proxy_target.clear();
    }
    auto response = http::send(http::Request{"GET", c.url, {}, ""});
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->body, c.want);
    if (c.want == "proxy") {
      std::lock_guard<std::mutex> lock(mu);
      EXPECT_EQ(proxy_target, c.url);
    }
  }
}

// https requests go through HTTPS_PROXY as a CONNECT tunnel: the proxy
// learns only the host and port, and the headers travel inside the tunnel.
TEST_F(HttpTest, HttpsProxyTunnels) {
  testsupport::TempDir dir;
  const testsupport::TestCa ca(dir.path(), "ca");
  const auto leaf = ca.issue("tunnel", {"IP:127.0.0.1", "DNS:svc.localhost"});
  LoopbackServer origin(leaf.cert, leaf.key);
  std::mutex mu;
  std::string key_arrived;
  origin.server().Get("/x", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    key_arrived = req.get_header_value("X-API-Key");
    res.set_content("secure", "text/plain");
  });
  origin.start();
  testsupport::TunnelProxy proxy;
  const std::string authority = "svc.localhost:" + std::to_string(origin.port());

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    bool want_tunnel;
  };
  const std::vector<Case> cases = {
      {"HTTPS_PROXY", {{"HTTPS_PROXY", proxy.url()}}, true},
      {"lower-case form, no scheme",
       {{"https_proxy", proxy.url().substr(std::string("http://").size())}},
       true},
      {"HTTP_PROXY is not for https", {{"HTTP_PROXY", proxy.url()}}, false},
      {"NO_PROXY names the host",
       {{"HTTPS_PROXY", proxy.url()}, {"NO_PROXY", ".localhost"}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env(testsupport::kNetworkVariables);
    env.set("SSL_CERT_FILE", ca.cert());
    for (const auto& [k, v] : c.env) env.set(k, v);
    const std::size_t tunnels_before = proxy.requests().size();
    {
      std::lock_guard<std::mutex> lock(mu);
      key_arrived.clear();
    }
    auto response = http::send(
        http::Request{"GET", "https://" + authority + "/x", {{"X-API-Key", "secret"}}, ""});
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->body, "secure");
    {
      std::lock_guard<std::mutex> lock(mu);
      EXPECT_EQ(key_arrived, "secret");
    }
    const auto heads = proxy.requests();
    ASSERT_EQ(heads.size() - tunnels_before, c.want_tunnel ? 1u : 0u);
    if (c.want_tunnel) {
      EXPECT_TRUE(heads.back().starts_with("CONNECT " + authority + " HTTP/1.1\r\n"))
          << heads.back();
      EXPECT_EQ(heads.back().find("secret"), std::string::npos) << heads.back();
    }
  }
}

}  // namespace
