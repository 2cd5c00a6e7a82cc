// The lookup and the GitHub calls through a real forward proxy (Debian's
// tinyproxy) and against TLS servers with certificates made for the test.
// The real binary runs; LangSmith and GitHub are loopback stand-ins.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/certificates.hpp"
#include "support/loopback_server.hpp"
#include "support/peer_process.hpp"
#include "support/run_binary.hpp"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::TempDir;

// The tests search for this text and for the token in the bytes the proxy could see and in its
// log, so both must be strings that could not turn up there by chance.
constexpr char kKey[] = "lsv2_key_must_stay_secret";
constexpr char kToken[] = "ghp_token_must_stay_secret";
// A list with one session. Its id, s-1, is the value the HTTP/2 test later looks for in
// summary.html.
constexpr char kSessions[] =
    R"([{"id":"s-1","name":"exp","tenant_id":"t-1","reference_dataset_id":"d-1"}])";

// A name other than "localhost" that this machine's hosts file maps to
// 127.0.0.0/8. The tool proxies it like any outside name (only "localhost"
// and loopback addresses are never proxied), and the proxy resolves it back
// to this machine without a name server.
std::string loopback_alias() {
  std::ifstream hosts("/etc/hosts");
  std::string line;
  while (std::getline(hosts, line)) {
    // Cuts a trailing comment. With no '#' in the line, find gives npos and substr keeps the whole
    // line.
    std::istringstream words(line.substr(0, line.find('#')));
    std::string address, name;
    if (!(words >> address) || !address.starts_with("127.")) continue;
    while (words >> name) {
      if (name == "localhost" || name.ends_with(".localhost") || name.ends_with(".")) continue;
      // The hosts line alone is not enough: the name must also resolve through the system
      // resolver, as it will for the proxy. Asking for AF_INET only is what makes the cast to
      // sockaddr_in valid.
      addrinfo hints{};
      hints.ai_family = AF_INET;
      addrinfo* found = nullptr;
      if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) continue;
      const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
      const bool loopback = (ntohl(in->sin_addr.s_addr) >> 24) == 127;
      ::freeaddrinfo(found);
      if (loopback) return name;
    }
  }
  // No usable alias. SetUp turns the empty string into a test failure.
  return "";
}

// Passes connections on to another loopback port and keeps every byte the
// clients sent: what a proxy behind it could have seen.
class RecordingRelay {
 public:
  explicit RecordingRelay(int upstream_port) : upstream_(upstream_port) {
    // The port in addr stays 0, so the kernel picks a free one at bind and getsockname reads it
    // back into addr. Binding and listening happen here, before the thread starts, so a client can
    // connect as soon as the constructor returns.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("cannot listen on a loopback port");
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~RecordingRelay() {
    // The order matters. stop_ is set first so that no loop starts another round, then the
    // shutdown wakes the blocked accept4. The acceptor is joined before the pumps because it is
    // the only thread that adds to pumps_; after that the vector can be walked without a lock. The
    // descriptor is closed last, when no thread uses it.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    for (auto& t : pumps_) t.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy of everything recorded since construction, over all connections. Callers that
  // want one run's share remember the earlier size and cut there.
  std::string sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }

 private:
  void accept_loop() {
    while (!stop_) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      // One thread per connection, kept until the destructor joins them all, even when the
      // connection has long ended.
      pumps_.emplace_back([this, client] { pump(client); });
    }
  }
  // Opens its own connection to the upstream port and copies both ways until either side ends. It
  // owns client and closes it on every path, also when the upstream connect fails.
  void pump(int client) {
    const int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(upstream_));
    if (::connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // Index 0 is the client and index 1 the upstream, so 1 - i below is the opposite side.
      pollfd fds[2] = {{client, POLLIN, 0}, {up, POLLIN, 0}};
      char buf[16384];
      while (!stop_) {
        // The 100 ms limit lets an idle connection notice stop_; without it the destructor could
        // wait forever in join. On a timeout both revents are 0 and the loop just goes round
        // again.
        if (::poll(fds, 2, 100) < 0) break;
        bool closed = false;
        for (int i = 0; i < 2 && !closed; ++i) {
          // Tests for any event, not only POLLIN, so a hangup or error also leads to the read,
          // which then returns 0 or less and ends the pump.
          if (fds[i].revents == 0) continue;
          const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
          if (n <= 0) {
            closed = true;
            break;
          }
          // Only the client's bytes are kept, and they are stored before being forwarded. So once
          // an answer to them has come back, sent() already holds them. Replies from upstream are
          // not recorded.
          if (i == 0) {
            std::lock_guard lock(mu_);
            sent_.append(buf, static_cast<std::size_t>(n));
          }
          // A short write ends the connection instead of being resumed.
          if (::write(fds[1 - i].fd, buf, static_cast<std::size_t>(n)) != n) closed = true;
        }
        if (closed) break;
      }
    }
    ::close(up);
    ::close(client);
  }

  int upstream_ = 0;
  int fd_ = -1;
  int port_ = 0;
  // Written by the destructor while the acceptor and pump threads read it, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> pumps_;
  // Guards sent_, which several pumps may append to while a test reads it.
  std::mutex mu_;
  std::string sent_;
};

// A tinyproxy on a free loopback port, logging every connection and
// request line.
class Tinyproxy {
 public:
  // Returns only once the proxy's port answers, and throws after three failed attempts. The
  // configuration is rewritten for each attempt because the port changes, while the log path stays
  // the same.
  Tinyproxy(const TempDir& dir, const std::string& tag, bool refuse) {
    log_ = dir.file(tag + ".log");
    // The port was free when picked; another program may take it first, so
    // a start that does not come up is tried again on another port.
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = testsupport::free_loopback_port();
      const std::string conf = dir.file(tag + ".conf");
      testsupport::write_file(conf, "Port " + std::to_string(port_) +
                                        "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" + log_ +
                                        "\"\nLogLevel Info\nMaxClients 50\nDisableViaHeader Yes\n" +
                                        // A refusing proxy admits no client of this machine.
                                        (refuse ? "Allow 192.0.2.1\n" : "Allow 127.0.0.1\n"));
      // The -d option keeps tinyproxy in the foreground, so the process started here is the proxy
      // itself and not a parent that exits at once.
      process_ = std::make_unique<testsupport::PeerProcess>(
          std::vector<std::string>{"tinyproxy", "-d", "-c", conf}, dir.file(tag + ".out"));
      if (process_->wait_for_port(port_, 10s)) return;
    }
    throw std::runtime_error("tinyproxy did not start: " + process_->log());
  }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Reads the whole file anew at each call; the log grows over the object's life.
  std::string log() const { return testsupport::read_file(log_); }

 private:
  int port_ = 0;
  std::string log_;
  std::unique_ptr<testsupport::PeerProcess> process_;
};

// LangSmith and GitHub stand-ins; each request's credentials are kept.
class StandIn {
 public:
  // Routes are registered before the server starts, so no request can meet a missing handler. The
  // handlers capture this, so the object must stay where it was built; the mutex member already
  // rules out copying and moving.
  StandIn(std::unique_ptr<testsupport::LoopbackServer> server) : server_(std::move(server)) {
    server_->server().Get("/api/v1/sessions",
                          [this](const httplib::Request& req, httplib::Response& res) {
                            note("lookup " + req.get_header_value("X-API-Key"));
                            res.set_content(kSessions, "application/json");
                          });
    // Matches any pull number but always answers 42, and the comment route below exists for 42
    // alone.
    server_->server().Get(R"(/repos/o/r/pulls/(\d+))",
                          [this](const httplib::Request& req, httplib::Response& res) {
                            note("pull " + req.get_header_value("Authorization"));
                            res.set_content(R"({"number":42})", "application/json");
                          });
    server_->server().Post(R"(/repos/o/r/issues/42/comments)",
                           [this](const httplib::Request& req, httplib::Response& res) {
                             note("comment " + req.get_header_value("Authorization"));
                             res.status = 201;
                             res.set_content(R"({"id":1})", "application/json");
                           });
    server_->start();
  }
  int port() const { return server_->port(); }
  // Hands over the notes and leaves the list empty, so each case in a table starts from nothing.
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(seen_, {});
  }

 private:
  // Handlers run on the server's threads while the test thread calls take(), so both sides lock.
  void note(std::string s) {
    std::lock_guard lock(mu_);
    seen_.push_back(std::move(s));
  }
  std::unique_ptr<testsupport::LoopbackServer> server_;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

testsupport::Outcome run_tool(const TempDir& results, const std::string& endpoint,
                              const std::map<std::string, std::string>& extra) {
  testsupport::Invocation inv;
  inv.program = "/usr/bin/timeout";
  // The timeout program ends a hung run after 60 seconds with status 124, which then fails the
  // status check instead of blocking the suite.
  inv.args = {"60", testsupport::binary_path(), "--result-location", results.path(), "true"};
  inv.env = {{"PATH", "/usr/bin:/bin"},
             {"LANGCHAIN_ENDPOINT", endpoint},
             {"LANGCHAIN_API_KEY", kKey},
             {"PQX_LANGCHAIN_EXPERIMENT_NAME", "exp"}};
  // Applied last, so a case can replace any of the defaults above.
  for (const auto& [k, v] : extra) inv.env[k] = v;
  return testsupport::run(inv);
}

class PeerNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing tool shows up as a
    // failure and not as a skip.
    ASSERT_TRUE(testsupport::on_path("tinyproxy"))
        << "tinyproxy is missing (scripts/setup installs it)";
    alias = loopback_alias();
    ASSERT_FALSE(alias.empty()) << "no name but localhost maps to 127.0.0.0/8 in /etc/hosts";
  }
  TempDir dir;
  std::string alias;
};

TEST_F(PeerNetwork, ThroughTinyproxy) {
  testsupport::TestCa ca(dir.path(), "ca");
  // The URLs below use the alias, so the certificate must carry it as a DNS name or the client's
  // name check would fail before any request.
  const auto leaf = ca.issue("svc", {"DNS:" + alias, "IP:127.0.0.1"});
  StandIn https(std::make_unique<testsupport::LoopbackServer>(leaf.cert, leaf.key));
  StandIn http(std::make_unique<testsupport::LoopbackServer>());
  Tinyproxy proxy(dir, "proxy", false);
  Tinyproxy refusing(dir, "refusing", true);
  // Declared after the proxy and the servers, so it is destroyed first and its pumps end while
  // their upstream still exists.
  RecordingRelay relay(proxy.port());  // between the tool and the proxy

  const std::string https_base = "https://" + alias + ":" + std::to_string(https.port());
  const std::string http_base = "http://" + alias + ":" + std::to_string(http.port());
  const std::map<std::string, std::string> github = {
      {"GITHUB_TOKEN", kToken},
      {"GITHUB_API_URL", https_base + "/"},
      {"TORVIN_PROJECT_USERNAME", "o"},
      {"TORVIN_PROJECT_REPONAME", "r"},
      {"TORVIN_PULL_REQUEST", "https://github.com/o/r/pull/42"},
      {"SSL_CERT_FILE", ca.cert()}};
  // emplace leaves an existing key alone, so a value given by the case wins over the shared GitHub
  // one.
  auto with = [&](std::map<std::string, std::string> vars) {
    for (const auto& [k, v] : github) vars.emplace(k, v);
    return vars;
  };
  // The order is part of the check: the session lookup, then reading the pull request, then
  // posting the comment.
  const std::vector<std::string> whole_job = {"lookup " + std::string(kKey),
                                              "pull Bearer " + std::string(kToken),
                                              "comment Bearer " + std::string(kToken)};

  // An empty want_error demands an entirely empty standard error. A single entry in
  // want_proxy_lines stands for one such line per request seen; an empty list means the proxy must
  // log no request.
  struct Case {
    const char* name;
    std::string endpoint;
    std::map<std::string, std::string> env;
    int want_status;
    std::string want_error;                     // substring of standard error
    std::vector<std::string> want_seen;         // by the stand-in
    std::vector<std::string> want_proxy_lines;  // request lines the proxy logged
  };
  const std::string https_target = alias + ":" + std::to_string(https.port());
  const std::vector<Case> cases = {
      {"HTTPS_PROXY, CONNECT tunnels",
       https_base,
       with({{"HTTPS_PROXY", relay.url()}}),
       0,
       "",
       whole_job,
       {"CONNECT " + https_target + " HTTP/1.1"}},
      {"https_proxy",
       https_base,
       with({{"https_proxy", relay.url()}}),
       0,
       "",
       whole_job,
       {"CONNECT " + https_target + " HTTP/1.1"}},
      {"HTTP_PROXY for an http endpoint",
       http_base,
       {{"HTTP_PROXY", proxy.url()}},
       0,
       "",
       {"lookup " + std::string(kKey)},
       {"GET " + http_base + "/api/v1/sessions?name=exp&include_stats=true HTTP/1.1"}},
      {"http_proxy",
       http_base,
       {{"http_proxy", proxy.url()}},
       0,
       "",
       {"lookup " + std::string(kKey)},
       {"GET " + http_base + "/api/v1/sessions?name=exp&include_stats=true HTTP/1.1"}},
      {"NO_PROXY names the host",
       https_base,
       with({{"HTTPS_PROXY", relay.url()}, {"NO_PROXY", "example.com, " + alias}}),
       0,
       "",
       whole_job,
       {}},
      {"a refusing proxy",
       https_base,
       with({{"HTTPS_PROXY", refusing.url()}}),
       1,
       "quorvane: error: Get \"" + https_base +
           "/api/v1/sessions?name=exp&include_stats=true\": CONNECT tunnel failed, response 403\n",
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The proxy, its log and the relay live through all cases, so these sizes mark where this
    // case's share begins.
    const std::size_t log_from = proxy.log().size();
    const std::size_t sent_from = relay.sent().size();
    TempDir results;
    const auto outcome = run_tool(results, c.endpoint, c.env);
    EXPECT_EQ(outcome.status, c.want_status) << outcome.err;
    if (c.want_error.empty()) {
      EXPECT_EQ(outcome.err, "");
    } else {
      EXPECT_THAT(outcome.err, HasSubstr(c.want_error));
    }
    auto seen = https.take();
    for (auto& s : http.take()) seen.push_back(std::move(s));
    EXPECT_EQ(seen, c.want_seen);
    const std::string log = proxy.log().substr(log_from);
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
      // Keeps just the request text. From "[12]: Request (file descriptor 5): GET / HTTP/1.1" the
      // part after "): " is "GET / HTTP/1.1". The search for "): " starts at the match, so earlier
      // text in the line cannot mislead it.
      const auto at = line.find("]: Request (file descriptor ");
      if (at == std::string::npos) continue;
      lines.push_back(line.substr(line.find("): ", at) + 3));
    }
    // One tunnel or request per exchange.
    std::vector<std::string> want_lines;
    // With one wanted line and three requests seen, that CONNECT line is expected three times; an
    // http case with one lookup expects its GET once.
    for (std::size_t i = 0; i < (c.want_proxy_lines.empty() ? 0 : c.want_seen.size()); ++i) {
      want_lines.push_back(c.want_proxy_lines.size() == 1 ? c.want_proxy_lines[0]
                                                          : c.want_proxy_lines[i]);
    }
    EXPECT_EQ(lines, want_lines) << log;
    const std::string sent = relay.sent().substr(sent_from);
    // Shows that the relay really recorded this traffic. Otherwise the absence checks below would
    // also pass on an empty recording.
    if (!c.want_proxy_lines.empty() && c.want_proxy_lines[0].starts_with("CONNECT")) {
      EXPECT_THAT(sent, HasSubstr(c.want_proxy_lines[0]));  // the relay carried it
    }
    EXPECT_THAT(sent, Not(HasSubstr(kKey)));
    EXPECT_THAT(sent, Not(HasSubstr(kToken)));
    EXPECT_THAT(log, Not(HasSubstr(kKey)));
    EXPECT_THAT(log, Not(HasSubstr(kToken)));
  }
  // Ties the 403 to the refusing proxy's own access rule.
  EXPECT_THAT(refusing.log(), HasSubstr("Unauthorized connection from \"127.0.0.1\""));
}

// Certificates are checked before anything is sent: a server that cannot
// prove its name to a trusted authority never sees the key.
TEST_F(PeerNetwork, TlsTrustAndRefusal) {
  testsupport::TestCa ca(dir.path(), "ca");
  testsupport::TestCa stranger(dir.path(), "stranger");
  std::filesystem::create_directory(dir.file("cadir"));
  // OpenSSL's own directory lookup finds certificates by names derived from a subject hash, so a
  // plain ca.pem is found only if the tool loads the directory's files in some other way.
  std::filesystem::copy_file(ca.cert(), dir.file("cadir/ca.pem"));  // no hash links

  const auto good = ca.issue("good", {"IP:127.0.0.1"});
  // Signed by the same authority as the good one, so the name is the only thing wrong; likewise
  // only the dates are wrong in the next one.
  const auto other_name = ca.issue("other-name", {"DNS:other.invalid"});
  const auto expired =
      ca.issue("expired", {"IP:127.0.0.1"}, testsupport::TestCa::Validity::expired);
  StandIn good_server(std::make_unique<testsupport::LoopbackServer>(good.cert, good.key));
  StandIn mismatch_server(
      std::make_unique<testsupport::LoopbackServer>(other_name.cert, other_name.key));
  StandIn expired_server(std::make_unique<testsupport::LoopbackServer>(expired.cert, expired.key));

  struct Case {
    const char* name;
    // A reference, so take() can still be called through a const Case and several cases can share
    // one server.
    StandIn& server;
    std::map<std::string, std::string> env;
    std::string want_reason;  // empty: the run succeeds
  };
  const std::vector<Case> cases = {
      {"trusted through SSL_CERT_FILE", good_server, {{"SSL_CERT_FILE", ca.cert()}}, ""},
      {"trusted through SSL_CERT_DIR holding only ca.pem",
       good_server,
       {{"SSL_CERT_DIR", dir.file("cadir")}},
       ""},
      {"untrusted authority",
       good_server,
       {{"SSL_CERT_FILE", stranger.cert()}},
       "SSL certificate problem: unable to get local issuer certificate"},
      {"certificate for another name",
       mismatch_server,
       {{"SSL_CERT_FILE", ca.cert()}},
       "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
      {"expired certificate",
       expired_server,
       {{"SSL_CERT_FILE", ca.cert()}},
       "SSL certificate problem: certificate has expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string endpoint = "https://127.0.0.1:" + std::to_string(c.server.port());
    TempDir results;
    const auto outcome = run_tool(results, endpoint, c.env);
    if (c.want_reason.empty()) {
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      EXPECT_EQ(c.server.take(), std::vector<std::string>{"lookup " + std::string(kKey)});
    } else {
      // The whole message is compared, not a part of it, so extra output fails the case as well.
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.err,
                "quorvane: error: Get \"" + endpoint +
                    "/api/v1/sessions?name=exp&include_stats=true\": " + c.want_reason + "\n");
      // The handshake failed, so no handler ran and the key was never noted.
      EXPECT_EQ(c.server.take(), std::vector<std::string>{});
    }
  }
}

// HTTPS answered over HTTP/2 by nghttpd (it serves files: the sessions
// answer is a file at the lookup's path).
TEST_F(PeerNetwork, LookupOverHttp2) {
  ASSERT_TRUE(testsupport::on_path("nghttpd")) << "nghttpd is missing (scripts/setup installs it)";
  testsupport::TestCa ca(dir.path(), "ca");
  const auto leaf = ca.issue("h2", {"IP:127.0.0.1"});
  std::filesystem::create_directories(dir.file("htdocs/api/v1"));
  // The file has no extension because its path must equal the request path; the query string plays
  // no part in finding it.
  testsupport::write_file(dir.file("htdocs/api/v1/sessions"), kSessions);
  std::unique_ptr<testsupport::PeerProcess> server;
  int port = 0;
  // A server that does not come up is reset to null, which both keeps the loop going and lets the
  // assertion after it detect three failures.
  for (int attempt = 0; attempt < 3 && !server; ++attempt) {
    port = testsupport::free_loopback_port();
    // The -v option makes nghttpd print the headers it receives, which the checks at the end rely
    // on. The private key comes before the certificate on its command line.
    server = std::make_unique<testsupport::PeerProcess>(
        std::vector<std::string>{"nghttpd", "-v", "-a", "127.0.0.1", "-d", dir.file("htdocs"),
                                 std::to_string(port), leaf.key, leaf.cert},
        dir.file("nghttpd.log"));
    if (!server->wait_for_port(port, 10s)) server.reset();
  }
  ASSERT_TRUE(server) << testsupport::read_file(dir.file("nghttpd.log"));

  TempDir results;
  const std::string endpoint = "https://127.0.0.1:" + std::to_string(port);
  const auto outcome = run_tool(results, endpoint, {{"SSL_CERT_FILE", ca.cert()}});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // Shows that the answer was parsed and used, not merely received: s-1 comes from the served
  // file.
  EXPECT_THAT(testsupport::read_file(results.file("summary.html")),
              HasSubstr("<strong>id:</strong></span> s-1</li>"));
  // The request as nghttpd decoded it from HTTP/2 frames.
  ASSERT_TRUE(server->wait_for_log("x-api-key: ", 5s)) << server->log();
  // Read only after the wait above, since the server's output may reach the log later than the
  // tool's exit.
  const std::string log = server->log();
  EXPECT_THAT(log, HasSubstr(":path: /api/v1/sessions?name=exp&include_stats=true"));
  // Lower case because HTTP/2 requires lower-case header names on the wire.
  EXPECT_THAT(log, HasSubstr(std::string("x-api-key: ") + kKey));
}

}  // namespace
