// The static executable where nothing of Debian 12 is: chroot into a root
// that holds only the executable, a static busybox as the evaluation
// command, /etc/hosts, /dev/null and a CA file, or into a Debian 11 root (C library
// 2.31, no libcurl), and run the whole job against HTTPS stand-ins for
// LangSmith and GitHub on loopback, reached by names from that /etc/hosts.
// The root has no NSS module, so the names resolve without one.
//
// Needs root (chroot, mount). Not part of the ctest suite: scripts/ci-static
// runs it with QUORVANE_BINARY naming the static amd64 executable,
// QUORVANE_BUSYBOX a static busybox and, for the Debian 11 cases,
// QUORVANE_DEBIAN11_ROOT the root made by debootstrap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/certificates.hpp"
#include "support/loopback_server.hpp"
#include "support/run_binary.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::TempDir;

constexpr char kName[] = "static-root-experiment";
constexpr char kLangSmithHost[] = "api.langsmith.test";
constexpr char kGitHubHost[] = "api.github.test";

constexpr char kSessions[] =
    R"([{"id":"s-1","name":"static-root-experiment","tenant_id":"t-1",)"
    R"("reference_dataset_id":"d-1","test_run_number":3,"total_cost":0.25,)"
    R"("total_tokens":1200,"latency_p50":1.5,"latency_p99":4.0,"run_count":10,)"
    R"("feedback_stats":{"correctness":{"n":10,"avg":0.9}}}])";

std::string required_env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

struct Seen {
  std::string method, path;
};

// LangSmith's sessions lookup and GitHub's pull request and comment, over
// TLS with a certificate for the two names; every request is recorded.
class StandIns {
 public:
  explicit StandIns(const testsupport::TestCa::Issued& leaf)
      : langsmith_(leaf.cert, leaf.key), github_(leaf.cert, leaf.key) {
    langsmith_.server().Get("/api/v1/sessions",
                            [this](const httplib::Request& req, httplib::Response& res) {
                              record(req);
                              res.set_content(kSessions, "application/json");
                            });
    github_.server().Get(R"(/repos/o/r/pulls/(\d+))",
                         [this](const httplib::Request& req, httplib::Response& res) {
                           record(req);
                           res.set_content(R"({"number":42,"state":"open"})", "application/json");
                         });
    github_.server().Post(R"(/repos/o/r/issues/(\d+)/comments)",
                          [this](const httplib::Request& req, httplib::Response& res) {
                            record(req);
                            comment_ = req.body;
                            res.status = 201;
                            res.set_content(R"({"id":1})", "application/json");
                          });
    langsmith_.start();
    github_.start();
  }

  std::string langsmith_url() const {
    return std::string("https://") + kLangSmithHost + ":" + std::to_string(langsmith_.port());
  }
  std::string github_url() const {
    return std::string("https://") + kGitHubHost + ":" + std::to_string(github_.port()) + "/";
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::string comment() {
    std::lock_guard lock(mu_);
    return comment_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    seen_.clear();
    comment_.clear();
  }

 private:
  void record(const httplib::Request& req) {
    std::lock_guard lock(mu_);
    seen_.push_back({req.method, req.path});
  }
  testsupport::LoopbackServer langsmith_, github_;
  std::mutex mu_;
  std::vector<Seen> seen_;
  std::string comment_;
};

void copy_executable(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms(0755));
}

enum class Base { empty, debian11 };

std::string base_name(const ::testing::TestParamInfo<Base>& info) {
  return info.param == Base::empty ? "EmptyRoot" : "Debian11";
}

class StaticRoot : public ::testing::TestWithParam<Base> {
 protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "chroot needs root (CI runs as root)";
    ASSERT_NE(required_env("QUORVANE_BINARY"), "")
        << "QUORVANE_BINARY must name the static executable (scripts/ci-static sets it)";
    root_ = dir_.file("root");
    if (GetParam() == Base::empty) {
      const std::string busybox = required_env("QUORVANE_BUSYBOX");
      ASSERT_NE(busybox, "") << "QUORVANE_BUSYBOX must name a static busybox";
      for (const char* d : {"/bin", "/etc", "/dev"}) fs::create_directories(root_ + d);
      copy_executable(busybox, root_ + "/bin/busybox");
      // The child's standard input, as in every container's root.
      ASSERT_EQ(::mknod((root_ + "/dev/null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0)
          << "mknod /dev/null: " << std::strerror(errno);
      command_ = {"busybox", "sh", "-c"};
      path_ = "/bin";
    } else {
      const std::string base = required_env("QUORVANE_DEBIAN11_ROOT");
      ASSERT_NE(base, "") << "QUORVANE_DEBIAN11_ROOT must name a Debian 11 root";
      ASSERT_TRUE(fs::exists(base + "/etc/debian_version")) << base;
      // The cached root stays as it is: the test writes into an overlay.
      for (const char* d : {"upper", "work", "root"}) fs::create_directory(dir_.file(d));
      const std::string options =
          "lowerdir=" + base + ",upperdir=" + dir_.file("upper") + ",workdir=" + dir_.file("work");
      ASSERT_EQ(::mount("overlay", root_.c_str(), "overlay", 0, options.c_str()), 0)
          << "mount overlay: " << std::strerror(errno);
      mounted_ = true;
      command_ = {"sh", "-c"};
      path_ = "/usr/bin:/bin";
    }
    copy_executable(testsupport::binary_path(), root_ + "/quorvane");
    testsupport::write_file(root_ + "/etc/hosts", std::string("127.0.0.1 localhost\n127.0.0.1 ") +
                                                      kLangSmithHost + " " + kGitHubHost + "\n");
  }

  void TearDown() override {
    if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
  }

  // Runs the whole job in the root; `env` adds to the job's variables.
  testsupport::Outcome run_job(StandIns& servers,
                               const std::vector<std::pair<std::string, std::string>>& env = {}) {
    fs::remove_all(root_ + "/results");
    fs::remove(root_ + "/record");
    testsupport::Invocation inv;
    inv.program = "/usr/sbin/chroot";
    inv.args = {root_, "/quorvane", "--result-location", "/results", "--"};
    inv.args.insert(inv.args.end(), command_.begin(), command_.end());
    inv.args.push_back("echo evaluation output; echo \"$PQX_LANGCHAIN_EXPERIMENT_NAME\" > /record");
    inv.env = {
        {"PATH", path_},
        {"PQX_LANGCHAIN_EXPERIMENT_NAME", kName},
        {"LANGCHAIN_ENDPOINT", servers.langsmith_url()},
        {"LANGCHAIN_API_KEY", "key-1"},
        {"GITHUB_TOKEN", "ghp_secret"},
        {"GITHUB_API_URL", servers.github_url()},
        {"TORVIN_PROJECT_USERNAME", "o"},
        {"TORVIN_PROJECT_REPONAME", "r"},
        {"TORVIN_PULL_REQUEST", "https://github.com/o/r/pull/42"},
    };
    for (const auto& [k, v] : env) inv.env[k] = v;
    return testsupport::run(inv);
  }

  void expect_whole_job(StandIns& servers, const testsupport::Outcome& outcome) {
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_THAT(outcome.out, HasSubstr("evaluation output\n"));
    EXPECT_EQ(testsupport::read_file(root_ + "/record"), std::string(kName) + "\n");
    // The web application's address: the API's without its "api." label.
    std::string url = servers.langsmith_url() + "/o/t-1/datasets/d-1/compare?selectedSessions=s-1";
    url.erase(url.find("api."), 4);
    const std::string page = testsupport::read_file(root_ + "/results/summary.html");
    EXPECT_THAT(
        page,
        StartsWith(
            std::string("<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Langsmith Experiment "
                        "Results: ") +
            kName + "</title>\n"));
    EXPECT_THAT(page, HasSubstr("<a href=\"" + url + "\" target=\"_blank\">" + url + "</a>"));
    const auto seen = servers.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].path, "/api/v1/sessions");
    EXPECT_EQ(seen[1].path, "/repos/o/r/pulls/42");
    EXPECT_EQ(seen[2].method, "POST");
    EXPECT_EQ(seen[2].path, "/repos/o/r/issues/42/comments");
    EXPECT_THAT(servers.comment(),
                StartsWith(std::string("{\"body\":\"<details>\\n<summary>Langsmith Experiment "
                                       "Results: ") +
                           kName + "</summary>"));
  }

  // Puts the authority's certificate at `path` in the root (under its hash
  // name when `path` ends in "/"); returns the path made, to remove it.
  std::string place_ca(const testsupport::TestCa& ca, const std::string& path) {
    std::string target = root_ + path;
    if (target.ends_with('/')) {
      char hash[32];
      std::snprintf(hash, sizeof hash, "%08lx.0", ca.subject_hash());
      target += hash;
    }
    fs::create_directories(fs::path(target).parent_path());
    fs::copy_file(ca.cert(), target, fs::copy_options::overwrite_existing);
    return target;
  }

  TempDir dir_;
  std::string root_;
  std::vector<std::string> command_;
  std::string path_;
  bool mounted_ = false;
};

// The CA found at each place the distributions keep their store: the
// bundle files, and the directories with the hash names OpenSSL looks up.
TEST_P(StaticRoot, FindsTheCaStoreWhereTheDistributionsKeepIt) {
  testsupport::TestCa ca(dir_.path(), "ca");
  StandIns servers(ca.issue(
      "standins", {std::string("DNS:") + kLangSmithHost, std::string("DNS:") + kGitHubHost}));
  for (const char* place : {
           "/etc/ssl/certs/ca-certificates.crt",
           "/etc/pki/tls/certs/ca-bundle.crt",
           "/etc/ssl/ca-bundle.pem",
           "/etc/pki/tls/cacert.pem",
           "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
           "/etc/ssl/cert.pem",
           "/etc/ssl/certs/",
           "/etc/pki/tls/certs/",
       }) {
    SCOPED_TRACE(place);
    servers.clear();
    const std::string placed = place_ca(ca, place);
    expect_whole_job(servers, run_job(servers));
    fs::remove(placed);
  }
}

// SSL_CERT_FILE and SSL_CERT_DIR name a store anywhere, as in the dynamic
// build; a directory's files count without hash names.
TEST_P(StaticRoot, TheCertificateVariablesNameTheStore) {
  testsupport::TestCa ca(dir_.path(), "ca");
  StandIns servers(ca.issue(
      "standins", {std::string("DNS:") + kLangSmithHost, std::string("DNS:") + kGitHubHost}));
  place_ca(ca, "/trust/authority.pem");
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"SSL_CERT_FILE", "/trust/authority.pem"}, {"SSL_CERT_DIR", "/trust"}}) {
    SCOPED_TRACE(name);
    servers.clear();
    expect_whole_job(servers, run_job(servers, {{name, value}}));
  }
}

// Without any CA store the run stops before the command, so neither the
// evaluation nor a connection happens, and neither the API key nor the
// token goes anywhere.
TEST_P(StaticRoot, WithoutACaStoreNothingRuns) {
  testsupport::TestCa ca(dir_.path(), "ca");
  StandIns servers(ca.issue(
      "standins", {std::string("DNS:") + kLangSmithHost, std::string("DNS:") + kGitHubHost}));
  const auto outcome = run_job(servers);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "quorvane: error: no CA certificates found on this system; set SSL_CERT_FILE to a CA "
            "bundle file or SSL_CERT_DIR to a directory of CA certificates\n" +
                std::string(17, ' ') + "needed for the LangSmith API at " +
                servers.langsmith_url() + " (LANGCHAIN_ENDPOINT)\n");
  EXPECT_EQ(outcome.out, "");
  EXPECT_FALSE(fs::exists(root_ + "/record"));
  EXPECT_TRUE(servers.seen().empty());
  EXPECT_FALSE(fs::exists(root_ + "/results/summary.html"));
}

INSTANTIATE_TEST_SUITE_P(, StaticRoot, ::testing::Values(Base::empty, Base::debian11), base_name);

}  // namespace
