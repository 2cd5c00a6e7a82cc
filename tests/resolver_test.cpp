// Name lookups against a name server that never answers: the lookup ends
// as a failed one after the C library's timing (or resolv.conf's), and is
// not sent again. The server is a UDP socket on port 53 of a private
// loopback that reads every query and drops it; /etc/resolv.conf names it.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/client.hpp"
#include "http/resolver_conf.hpp"
#include "http/retry.hpp"
#include "support/private_network.hpp"
#include "support/run_binary.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(ResolverTiming, ReadsResolvConfAsTheCLibraryDoes) {
  struct Case {
    const char* name;
    const char* conf;
    const char* res_options;
    int timeout, attempts;
  };
  const std::vector<Case> cases = {
      {"nothing said: the C library's defaults", "nameserver 127.0.0.1\n", "", 5, 2},
      {"both options", "nameserver 10.0.0.1\noptions timeout:1 attempts:3\n", "", 1, 3},
      {"a later line over an earlier one", "options timeout:2\noptions rotate timeout:7\n", "", 7,
       2},
      {"tabs, other options and words that are not options",
       "# options timeout:9\noptions\tndots:2 attempts:4\toptions-like timeout:8\n", "", 8, 4},
      {"bounds: at most 30 s and 5 attempts, at least 1 of each", "options timeout:99 attempts:9\n",
       "", 30, 5},
      {"zero and garbage count as the least", "options timeout:0 attempts:x\n", "", 1, 1},
      {"not an options line", "optionstimeout:3\n ooptions attempts:4\n", "", 5, 2},
      {"RES_OPTIONS over the file", "options timeout:3 attempts:3\n", "attempts:1", 3, 1},
      {"no resolv.conf at all", "", "timeout:2", 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const http::ResolverTiming got = http::resolver_timing(c.conf, c.res_options);
    EXPECT_EQ(got.timeout_seconds, c.timeout);
    EXPECT_EQ(got.attempts, c.attempts);
  }
}

// A name server on 127.0.0.1:53 that answers nothing. It counts, for each
// query (its identifier, name and type), how often it was sent.
class DroppingNameServer {
 public:
  DroppingNameServer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(53);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      failure_ = std::string("name server on 127.0.0.1:53: ") + std::strerror(errno);
      return;
    }
    reader_ = std::thread([this] { read_queries(); });
  }
  ~DroppingNameServer() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  DroppingNameServer(const DroppingNameServer&) = delete;
  DroppingNameServer& operator=(const DroppingNameServer&) = delete;

  const std::string& failure() const { return failure_; }

  // "NAME TYPE: n sends" per query of `name` (in name order), so that a
  // lookup sent again shows as a second query of the same type.
  std::vector<std::string> queries_of(const std::string& name) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& q : order_) {
      if (q.name == name) {
        out.push_back(q.name + " " + q.type + ": " + std::to_string(sends_[q.key()]) + " sends");
      }
    }
    // The resolvers differ in which type they ask first.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  struct Query {
    std::string id, name, type;
    std::string key() const { return id + " " + name + " " + type; }
  };

  void read_queries() {
    unsigned char buf[512];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 12) continue;
      Query q;
      q.id = std::to_string(buf[0] << 8 | buf[1]);
      std::size_t at = 12;
      while (at < static_cast<std::size_t>(n) && buf[at] != 0) {
        const std::size_t len = buf[at];
        if (!q.name.empty()) q.name += '.';
        q.name.append(reinterpret_cast<const char*>(buf + at + 1),
                      std::min(len, static_cast<std::size_t>(n) - at - 1));
        at += len + 1;
      }
      if (at + 3 > static_cast<std::size_t>(n)) continue;
      const int type = buf[at + 1] << 8 | buf[at + 2];
      q.type = type == 1 ? "A" : type == 28 ? "AAAA" : std::to_string(type);
      std::lock_guard lock(mu_);
      if (sends_[q.key()]++ == 0) order_.push_back(q);
    }
  }

  int fd_ = -1;
  std::string failure_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex mu_;
  std::vector<Query> order_;
  std::map<std::string, int> sends_;
};

constexpr char kHosts[] = "127.0.0.1 localhost\n";

// The lookup's own time-out or the connect bound, whichever comes first,
// ends a name lookup as a failed one: the request is not sent again.
TEST(NameLookup, AResolverTimeOutIsAFailedLookupNotRetried) {
  const auto body = [] {
    DroppingNameServer dns;
    if (!dns.failure().empty()) return "!" + dns.failure();
    http::Request request;
    request.url = "http://langsmith.test:8080/api/v1/sessions";
    // Shorter than the lookup's own 3 s: the connect bound ends it.
    request.time.connect = std::chrono::seconds(1);
    int retries = 0;
    const auto got =
        http::send_with_retries(request, {.on_retry = [&](const http::Retry&) { ++retries; }});
    std::string report = got ? "answered\n" : got.error().message() + "\n";
    report += "retries: " + std::to_string(retries) + "\n";
    for (const auto& q : dns.queries_of("langsmith.test"))
      report += q.substr(0, q.find(':')) + "\n";
    return report;
  };
  std::string why;
  const auto report = testsupport::run_in_private_network(
      testsupport::PrivateFiles{kHosts, "nameserver 127.0.0.1\noptions timeout:3 attempts:1\n", {}},
      body, why);
  ASSERT_TRUE(report.has_value()) << why << " (needs root)";
  ASSERT_FALSE(report->starts_with("!")) << *report;
  EXPECT_THAT(*report, ::testing::StartsWith("Get \"http://langsmith.test:8080/api/v1/sessions\": "
                                             "Resolving timed out after "));
  EXPECT_THAT(*report, HasSubstr("retries: 0\n"));
  // One query of each type: one lookup.
  EXPECT_THAT(*report, ::testing::EndsWith("\nlangsmith.test A\nlangsmith.test AAAA\n")) << *report;
}

// The whole tool, in either build (the static executable resolves with
// c-ares, the Debian package's through the C library): with nothing said
// in resolv.conf each query is sent twice (5 s, then again), then the
// lookup fails as "Could not resolve host" and the run ends without a
// retry; resolv.conf's options are taken.
TEST(NameLookup, TheToolTakesTheCLibraryTimingAndDoesNotRetry) {
  struct Case {
    const char* name;
    std::string resolv_conf;
    int sends;
  };
  const std::vector<Case> cases = {
      {"the C library's defaults", "nameserver 127.0.0.1\n", 2},
      {"resolv.conf's options", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto body = [&c] {
      DroppingNameServer dns;
      if (!dns.failure().empty()) return "!" + dns.failure();
      testsupport::TempDir results;
      testsupport::Invocation inv;
      inv.args = {"--result-location", results.path(), "true"};
      inv.env = {{"PATH", "/usr/bin:/bin"},
                 {"LANGCHAIN_ENDPOINT", "http://langsmith.test:8080"},
                 {"LANGCHAIN_API_KEY", "key"},
                 {"PQX_LANGCHAIN_EXPERIMENT_NAME", "exp"}};
      const testsupport::Outcome outcome = testsupport::run(inv);
      std::string report = "status " + std::to_string(outcome.status) + "\n" + outcome.err;
      report += outcome.out.find("retrying request") == std::string::npos ? "" : "retried\n";
      for (const auto& q : dns.queries_of("langsmith.test")) report += q + "\n";
      return report;
    };
    std::string why;
    const auto report = testsupport::run_in_private_network(
        testsupport::PrivateFiles{kHosts, c.resolv_conf, {}}, body, why);
    ASSERT_TRUE(report.has_value()) << why << " (needs root)";
    const std::string sends = std::to_string(c.sends);
    EXPECT_EQ(*report,
              "status 1\nquorvane: error: Get "
              "\"http://langsmith.test:8080/api/v1/sessions?name=exp&include_stats=true\": Could "
              "not resolve host: "
              "langsmith.test\nlangsmith.test A: " +
                  sends + " sends\nlangsmith.test AAAA: " + sends + " sends\n");
  }
}

}  // namespace
