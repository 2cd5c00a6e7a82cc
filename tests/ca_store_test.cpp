// The whole tool on a system without any CA store (the distributions'
// directories shown empty, SSL_CERT_FILE and SSL_CERT_DIR unset), in
// either build: TLS is decided by the address's scheme, so a plain http://
// endpoint works as anywhere else, and an https:// one fails without a
// request reaching its server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/certificates.hpp"
#include "support/langsmith_standin.hpp"
#include "support/loopback_server.hpp"
#include "support/private_network.hpp"
#include "support/run_binary.hpp"

namespace {

using ::testing::StartsWith;

constexpr char kName[] = "exp";

testsupport::Outcome run_lookup(const std::string& endpoint) {
  testsupport::TempDir results;
  testsupport::Invocation inv;
  inv.args = {"--result-location", results.path(), "true"};
  inv.env = {{"PATH", "/usr/bin:/bin"},
             {"LANGCHAIN_ENDPOINT", endpoint},
             {"LANGCHAIN_API_KEY", "key"},
             {"PQX_LANGCHAIN_EXPERIMENT_NAME", kName}};
  testsupport::Outcome outcome = testsupport::run(inv);
  outcome.out = testsupport::read_file(results.file("summary.html")).empty() ? "no page" : "page";
  return outcome;
}

TEST(NoCaStore, PlainHttpWorksAndHttpsSendsNothing) {
  testsupport::TempDir dir;
  // Made before the store is hidden; the authority's file is read by the
  // stand-in only.
  testsupport::TestCa ca(dir.path(), "ca");
  const auto leaf = ca.issue("leaf", {"IP:127.0.0.1"});
  const auto body = [&leaf] {
    testsupport::LangSmithStandIn plain;
    plain.add({"s-1", kName, "d-1", 0, R"(,"run_count":3)"});
    testsupport::LoopbackServer tls(leaf.cert, leaf.key);
    std::mutex mu;
    int tls_requests = 0;
    tls.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu);
      ++tls_requests;
      res.set_content("[]", "application/json");
    });
    tls.start();

    const testsupport::Outcome over_http = run_lookup(plain.url());
    const testsupport::Outcome over_https = run_lookup(tls.url());
    std::lock_guard lock(mu);
    return "http: status " + std::to_string(over_http.status) + ", " + over_http.out + ", " +
           std::to_string(plain.requests().size()) + " request\n" + over_http.err +
           "https: status " + std::to_string(over_https.status) + ", " + over_https.out + ", " +
           std::to_string(tls_requests) + " requests\n" + over_https.err;
  };
  std::string why;
  const auto report = testsupport::run_in_private_network(
      testsupport::PrivateFiles{"127.0.0.1 localhost\n", std::nullopt, {"/etc/ssl", "/etc/pki"}},
      body, why);
  ASSERT_TRUE(report.has_value()) << why << " (needs root)";
  // The static executable stops before the command (it knows it has no
  // store); the Debian package's libcurl fails at the TLS set-up.
  EXPECT_THAT(*report, StartsWith("http: status 0, page, 1 request\n"
                                  "https: status 1, no page, 0 requests\n"
                                  "quorvane: error: "));
}

}  // namespace
