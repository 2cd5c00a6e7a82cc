// Which proxy a request goes through: the proxy variables, NO_PROXY's
// entries, and the proxy values that are refused.
#include "http/proxy.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "support/certificates.hpp"
#include "support/github_standin.hpp"
#include "support/loopback_server.hpp"
#include "support/private_network.hpp"
#include "support/run_binary.hpp"

namespace {

using testsupport::LoopbackServer;
using testsupport::RawServer;
using testsupport::TempDir;

const http::Target kHttp{"http", "example.com", "80"};
const http::Target kHttps{"https", "example.com", "443"};

http::Target http_to(const std::string& host, const std::string& port = "80") {
  return {"http", host, port};
}

TEST(ProxyFor, TheVariablesAndTheTargetsThatAreNeverProxied) {
  const std::string p = "http://proxy.test:3128/";
  struct Case {
    const char* name;
    http::Target target;
    http::ProxyEnv env;
    std::string want;  // "" for a direct connection
  };
  const std::vector<Case> cases = {
      {"nothing set", kHttp, {}, ""},
      {"http request, HTTP_PROXY", kHttp, {"http://proxy.test:3128", "", ""}, p},
      {"http request, only HTTPS_PROXY", kHttp, {"", "http://proxy.test:3128", ""}, ""},
      {"https request, HTTPS_PROXY", kHttps, {"", "http://proxy.test:3128", ""}, p},
      {"https request, only HTTP_PROXY", kHttps, {"http://proxy.test:3128", "", ""}, ""},
      {"no scheme means http", kHttp, {"proxy.test:3128", "", ""}, p},
      {"no scheme, an address", kHttp, {"10.0.0.9:3128", "", ""}, "http://10.0.0.9:3128/"},
      {"no scheme, with credentials",
       kHttp,
       {"pu:pw@proxy.test:3128", "", ""},
       "http://pu:pw@proxy.test:3128/"},
      {"scheme in capitals", kHttp, {"HTTP://proxy.test:3128", "", ""}, p},
      {"http's default port", kHttp, {"http://proxy.test", "", ""}, "http://proxy.test:80/"},
      {"https proxy, its default port",
       kHttp,
       {"https://proxy.test", "", ""},
       "https://proxy.test:443/"},
      {"socks5 resolves names itself",
       kHttp,
       {"socks5://proxy.test", "", ""},
       "socks5h://proxy.test:1080/"},
      {"127.0.0.1 is never proxied", http_to("127.0.0.1"), {"http://proxy.test:3128", "", ""}, ""},
      {"127.1.2.3 is never proxied", http_to("127.1.2.3"), {"http://proxy.test:3128", "", ""}, ""},
      {"::1 is never proxied", http_to("::1"), {"http://proxy.test:3128", "", ""}, ""},
      {"localhost is never proxied", http_to("localhost"), {"http://proxy.test:3128", "", ""}, ""},
      {"a name under localhost is",
       http_to("svc.localhost"),
       {"http://proxy.test:3128", "", ""},
       p},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = http::proxy_for(c.target, c.env);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ProxyFor, NoProxyEntries) {
  struct Case {
    std::string no_proxy;
    http::Target target;
    bool want_direct;
  };
  const std::vector<Case> cases = {
      {"*", kHttp, true},
      {"*", http_to("10.1.2.3"), true},
      {"other.test,*", kHttp, true},
      // Address blocks
      {"10.0.0.0/8", http_to("10.1.2.3"), true},
      {"10.0.0.0/8", http_to("11.0.0.1"), false},
      {"10.0.0.0/8", kHttp, false},  // a name is not looked up
      {"192.168.1.0/24", http_to("192.168.1.200"), true},
      {"192.168.1.0/24", http_to("192.168.2.1"), false},
      {"0.0.0.0/0", http_to("203.0.113.7"), true},
      {"::1/128", http_to("::2"), false},
      {"::1/128", http_to("::1"), true},  // loopback in any case
      {"2001:db8::/32", http_to("2001:db8::5"), true},
      {"2001:db8::/32", http_to("2001:db9::5"), false},
      {"2001:db8::/32", http_to("10.0.0.1"), false},
      {"10.0.0.0/8", http_to("::ffff:10.0.0.1"), true},  // the same address
      {"10.0.0.0/33", http_to("10.0.0.1"), false},       // not a block
      // Addresses, with and without a port
      {"10.1.2.3", http_to("10.1.2.3"), true},
      {"10.1.2.3", http_to("10.1.2.4"), false},
      {"10.1.2.3:8080", http_to("10.1.2.3", "8080"), true},
      {"10.1.2.3:8080", http_to("10.1.2.3", "80"), false},
      {"[2001:db8::1]", http_to("2001:db8::1"), true},
      {"[2001:db8::1]", http_to("2001:db8::2"), false},
      {"[2001:db8::1]:8443", http_to("2001:db8::1", "8443"), true},
      {"[2001:db8::1]:8443", http_to("2001:db8::1", "80"), false},
      {"2001:db8::1", http_to("2001:db8::1"), true},
      {"[::1]", http_to("::1"), true},
      {"10.1.2.3", kHttp, false},  // an address entry names no host name
      // Names: without a leading dot the name and its subdomains, with one
      // (or "*.") only the subdomains
      {"example.com", kHttp, true},
      {"example.com", http_to("api.example.com"), true},
      {"example.com", http_to("notexample.com"), false},
      {"example.com", http_to("example.com.evil.test"), false},
      {".example.com", http_to("api.example.com"), true},
      {".example.com", kHttp, false},
      {"*.example.com", http_to("a.b.example.com"), true},
      {"*.example.com", kHttp, false},
      {"example.com", http_to("10.1.2.3"), false},
      {"example.com:8080", http_to("example.com", "8080"), true},
      {"example.com:8080", kHttp, false},
      // Lists: blanks around entries, capitals and empty entries
      {" other.test , Example.COM ", kHttp, true},
      {",,example.com,", kHttp, true},
      {"other.test,10.0.0.0/8", kHttp, false},
      {"", kHttp, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("NO_PROXY=" + c.no_proxy + " host " + c.target.host + " port " + c.target.port);
    const auto got = http::proxy_for(c.target, {"http://proxy.test:3128", "", c.no_proxy});
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want_direct ? "" : "http://proxy.test:3128/");
  }
}

TEST(ProxyFor, AValueThatIsNoProxyAddressFailsWithoutItsPassword) {
  struct Case {
    std::string value;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"http://pu:secret@127.0.0.1:99999",
       "invalid proxy address \"http://pu:***@127.0.0.1:99999\": Port number was not a decimal "
       "number between 0 and 65535"},
      {"http://[::1", "invalid proxy address \"http://[::1\": Bad IPv6 address"},
      {"http://pu:secret@[::1", "invalid proxy address \"http://pu:***@[::1\": Bad IPv6 address"},
      {"ftp://127.0.0.1:99999",
       "invalid proxy address \"ftp://127.0.0.1:99999\": Port number was not a decimal number "
       "between 0 and 65535"},
      {"ftp://pu:secret@proxy.test:21",
       "invalid proxy address \"ftp://pu:***@proxy.test:21\": unsupported proxy scheme \"ftp\""},
      {"socks4://proxy.test:1080",
       "invalid proxy address \"socks4://proxy.test:1080\": unsupported proxy scheme \"socks4\""},
      {"pu:secret@127.0.0.1:99999",
       "invalid proxy address \"pu:***@127.0.0.1:99999\": Port number was not a decimal number "
       "between 0 and 65535"},
      {"ghp_token@proxy.test:99999",
       "invalid proxy address \"***@proxy.test:99999\": Port number was not a decimal number "
       "between 0 and 65535"},
      {"http://pu:se cret@proxy.test:3128",
       "invalid proxy address \"http://pu:***@proxy.test:3128\": Bad password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    for (const http::Target& target : {kHttp, kHttps}) {
      const auto got = http::proxy_for(target, {c.value, c.value, ""});
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().message(), c.want);
    }
    // A target that is reached directly never reads the value.
    const auto direct = http::proxy_for(kHttp, {c.value, c.value, "example.com"});
    ASSERT_TRUE(direct.has_value()) << direct.error().message();
    EXPECT_EQ(*direct, "");
  }
}

}  // namespace

// The whole tool in a network of its own, where every name leads to
// 127.0.0.1: a proxy value that does not parse must not be read as some
// other address (before, "http://pu:secret@127.0.0.1:99999" was read again
// as "http://" + value, a proxy at host "http", port 80, which then got the
// request with its key). The trap listens on port 80, where that proxy
// would be, and must see no connection.
TEST(ProxyFromTheRun, AMalformedProxyValueFailsTheRunAndSendsNothingAnywhere) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
  using testsupport::Outcome;
  TempDir dir;
  const testsupport::TestCa ca(dir.path(), "ca");
  const auto leaf = ca.issue("langsmith", {"DNS:langsmith.test"});
  constexpr char kKey[] = "lsv2_key_must_stay_secret";
  constexpr char kToken[] = "ghp_token_must_stay_secret";

  const auto body = [&]() -> std::string {
    RawServer trap("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                   80);
    std::atomic<int> lookups{0};
    const auto sessions = [&](const httplib::Request&, httplib::Response& res) {
      ++lookups;
      res.set_content(R"([{"id":"s-1","tenant_id":"t","reference_dataset_id":"d"}])",
                      "application/json");
    };
    LoopbackServer plain;
    plain.server().Get("/api/v1/sessions", sessions);
    plain.start();
    LoopbackServer tls(leaf.cert, leaf.key);
    tls.server().Get("/api/v1/sessions", sessions);
    tls.start();
    testsupport::GitHubStandIn github;
    const std::string github_port = github.base().substr(github.base().rfind(':') + 1);

    struct Case {
      const char* name;
      std::string endpoint;
      std::map<std::string, std::string> env;
    };
    const std::vector<Case> cases = {
        {"http lookup, a bad port",
         "http://langsmith.test:" + std::to_string(plain.port()),
         {{"HTTP_PROXY", "http://pu:secret@127.0.0.1:99999"}}},
        {"https lookup, an unsupported scheme",
         "https://langsmith.test:" + std::to_string(tls.port()),
         {{"HTTPS_PROXY", "ftp://127.0.0.1:99999"}}},
        {"http comment, an address cut short",
         plain.url(),
         {{"HTTP_PROXY", "http://[::1"},
          {"GITHUB_API_URL", "http://github.test:" + github_port},
          {"GITHUB_TOKEN", kToken},
          {"TORVIN_PROJECT_USERNAME", "o"},
          {"TORVIN_PROJECT_REPONAME", "r"},
          {"TORVIN_PULL_REQUEST", "https://github.com/o/r/pull/42"}}},
    };
    std::string report;
    for (const auto& c : cases) {
      TempDir results;
      testsupport::Invocation inv;
      inv.args = {"--result-location", results.path(), "true"};
      inv.env = {{"PATH", "/usr/bin:/bin"},
                 {"LANGCHAIN_ENDPOINT", c.endpoint},
                 {"LANGCHAIN_API_KEY", kKey},
                 {"PQX_LANGCHAIN_EXPERIMENT_NAME", "exp"},
                 {"SSL_CERT_FILE", ca.cert()}};
      for (const auto& [k, v] : c.env) inv.env[k] = v;
      const std::size_t trapped = trap.requests().size();
      const int lookups_before = lookups;
      const std::size_t github_before = github.requests().size();
      const Outcome outcome = testsupport::run(inv);
      std::string err = outcome.err;
      for (const int port : {plain.port(), tls.port(), std::stoi(github_port)}) {
        for (std::size_t at = err.find(":" + std::to_string(port)); at != std::string::npos;
             at = err.find(":" + std::to_string(port), at)) {
          err.replace(at, std::to_string(port).size() + 1, ":{port}");
        }
      }
      report += std::string(c.name) + ": status " + std::to_string(outcome.status) + "\n" + err +
                "lookups " + std::to_string(lookups - lookups_before) + ", GitHub requests " +
                std::to_string(github.requests().size() - github_before) + "\n";
      const auto requests = trap.requests();
      for (std::size_t i = trapped; i < requests.size(); ++i) {
        report += "port 80 got: " + requests[i].substr(0, requests[i].find("\r\n")) + "\n";
        if (requests[i].find(kKey) != std::string::npos) report += "  with the API key\n";
        if (requests[i].find(kToken) != std::string::npos) report += "  with the token\n";
      }
    }
    return report;
  };

  std::string why;
  const auto report = testsupport::run_in_private_network(
      "127.0.0.1 localhost\n127.0.0.1 http ftp langsmith.test github.test\n", body, why);
  ASSERT_TRUE(report.has_value()) << why;
  EXPECT_EQ(*report,
            "http lookup, a bad port: status 1\n"
            "quorvane: error: Get "
            "\"http://langsmith.test:{port}/api/v1/sessions?name=exp&include_stats=true\": "
            "invalid proxy address \"http://pu:***@127.0.0.1:99999\": Port number was not a "
            "decimal number between 0 and 65535\n"
            "lookups 0, GitHub requests 0\n"
            "https lookup, an unsupported scheme: status 1\n"
            "quorvane: error: Get "
            "\"https://langsmith.test:{port}/api/v1/sessions?name=exp&include_stats=true\": "
            "invalid proxy address \"ftp://127.0.0.1:99999\": Port number was not a decimal "
            "number between 0 and 65535\n"
            "lookups 0, GitHub requests 0\n"
            "http comment, an address cut short: status 1\n"
            "quorvane: error: Get \"http://github.test:{port}/repos/o/r/pulls/42\": invalid "
            "proxy address \"http://[::1\": Bad IPv6 address\n"
            "lookups 1, GitHub requests 0\n");
}
