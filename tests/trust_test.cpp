// Trusted certificates: SSL_CERT_DIR's files count by content, with or
// without the hash names that `openssl rehash` makes, each block decoded on
// its own; the system's store as the static executable looks for it.
#include "http/trust.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/client.hpp"
#include "http/pem.hpp"
#include "support/certificates.hpp"
#include "support/loopback_server.hpp"
#include "support/run_binary.hpp"
#include "support/scoped_env.hpp"
#include "support/unprivileged.hpp"

namespace {

using testsupport::TempDir;
using testsupport::write_file;

std::string base64(const std::string& bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    unsigned group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[(group >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// A certificate block whose body decodes to `label` (a stand-in for a
// certificate's bytes where nothing parses them).
std::string block(const std::string& label) {
  return "-----BEGIN CERTIFICATE-----\n" + base64(label) + "\n-----END CERTIFICATE-----";
}

// What the transport warned about, in order.
std::mutex g_warnings_mu;
std::vector<std::string> g_warnings;
void collect_warning(const std::string& message) {
  std::lock_guard lock(g_warnings_mu);
  g_warnings.push_back(message);
}
std::vector<std::string> take_warnings() {
  std::lock_guard lock(g_warnings_mu);
  return std::exchange(g_warnings, {});
}

TEST(PemFromDirectories, GathersEveryCertificateBlockInListAndNameOrder) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("a/sub"));
  std::filesystem::create_directories(dir.file("b"));
  std::filesystem::create_directories(dir.file("elsewhere"));
  // Names in reverse of the order they are read; extensions do not matter.
  write_file(dir.file("a/z.crt"), block("A-Z") + "\n");
  write_file(dir.file("a/ca.pem"),
             "comment before\n" + block("A-CA-1") + "\ntext between\n" + block("A-CA-2") +
                 "\n-----BEGIN PRIVATE KEY-----\nkey\n-----END PRIVATE KEY-----\n");
  write_file(dir.file("a/notes.txt"), "no certificate here\n");
  write_file(dir.file("a/cut.pem"), block("A-CUT") + "\n-----BEGIN CERTIFICATE-----\nunfinished");
  write_file(dir.file("a/sub/inner.pem"), block("NOT-READ"));  // subdirectories are not read
  // A hash link to a file of the same directory is not read twice; a link
  // to a file elsewhere is read.
  ASSERT_EQ(::symlink("ca.pem", dir.file("a/0a1b2c3d.0").c_str()), 0);
  write_file(dir.file("elsewhere/x.pem"), block("LINKED"));
  ASSERT_EQ(::symlink(dir.file("elsewhere/x.pem").c_str(), dir.file("a/linked.pem").c_str()), 0);
  ASSERT_EQ(::symlink("missing.pem", dir.file("a/dangling.pem").c_str()), 0);
  write_file(dir.file("b/b.pem"), block("B"));

  const std::string want = block("A-CA-1") + "\n" + block("A-CA-2") + "\n" + block("A-CUT") + "\n" +
                           block("LINKED") + "\n" + block("A-Z") + "\n" + block("B") + "\n";
  // Empty entries and directories that do not exist are passed over.
  const http::Pem got = http::pem_from_directories(
      ":" + dir.file("a") + "::" + dir.file("none") + ":" + dir.file("b") + ":", {});
  EXPECT_EQ(got.text, want);
  EXPECT_TRUE(got.warnings.empty());
  EXPECT_EQ(http::pem_from_directories(dir.file("b") + ":" + dir.file("b"), {}).text,
            block("B") + "\n" + block("B") + "\n");
  EXPECT_EQ(http::pem_from_directories("", {}).text, "");
  // A file, not a directory.
  EXPECT_EQ(http::pem_from_directories(dir.file("a/notes.txt"), {}).text, "");
}

// Each block is decoded on its own: one that does not (its base64 text is
// broken, or it is not a certificate the TLS library reads) is left out
// alone, and each file holding such blocks gets one warning.
TEST(PemFromDirectories, BlocksThatDoNotDecodeAreSkippedWithOneWarningPerFile) {
  TempDir dir;
  const std::string broken = "-----BEGIN CERTIFICATE-----\nnot*base64\n-----END CERTIFICATE-----";
  const std::string cut = "-----BEGIN CERTIFICATE-----\nQUJD\nQQ\n-----END CERTIFICATE-----";
  write_file(dir.file("a.pem"), block("GOOD-1") + "\n" + broken + "\n" + block("REFUSED") + "\n" +
                                    cut + "\n" + block("GOOD-2") + "\n");
  write_file(dir.file("b.pem"), block("GOOD-3"));
  write_file(dir.file("c.pem"), block("REFUSED"));
  // As the TLS library would: the bytes of "REFUSED" are not a certificate.
  const http::CertificateCheck check = [](std::string_view der) { return der != "REFUSED"; };
  const http::Pem got = http::pem_from_directories(dir.path(), check);
  EXPECT_EQ(got.text, block("GOOD-1") + "\n" + block("GOOD-2") + "\n" + block("GOOD-3") + "\n");
  EXPECT_EQ(got.warnings,
            (std::vector<std::string>{
                dir.file("a.pem") + ": 3 of 5 certificates do not decode and are skipped",
                dir.file("c.pem") + ": 1 of 1 certificates do not decode and are skipped"}));
}

TEST(TrustedPem, TheFileComesFirstThenTheDirectories) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("d"));
  write_file(dir.file("bundle.crt"), "# a bundle\n" + block("F1") + "\n" + block("F2") + "\n");
  write_file(dir.file("d/ca.pem"), block("D"));
  EXPECT_EQ(http::trusted_pem(dir.file("bundle.crt"), dir.file("d"), {}).text,
            block("F1") + "\n" + block("F2") + "\n" + block("D") + "\n");
  EXPECT_EQ(http::trusted_pem(dir.file("missing.crt"), dir.file("d"), {}).text, block("D") + "\n");
  EXPECT_EQ(http::trusted_pem("", dir.file("d"), {}).text, block("D") + "\n");
}

// Builds a file tree under `root` from (path, content) entries: a path
// ending in "/" is a directory, a content starting with "->" a symbolic
// link to the rest.
void lay_out(const std::string& root,
             const std::vector<std::pair<std::string, std::string>>& entries) {
  for (const auto& [path, content] : entries) {
    const std::string at = root + path;
    if (path.ends_with('/')) {
      std::filesystem::create_directories(at);
      continue;
    }
    std::filesystem::create_directories(std::filesystem::path(at).parent_path());
    if (content.starts_with("->")) {
      ASSERT_EQ(::symlink(content.substr(2).c_str(), at.c_str()), 0) << at;
    } else {
      write_file(at, content);
    }
  }
}

// The system's store as the static executable looks for it, in a table of
// the layouts a root may hold: the first bundle holding a certificate (a
// link to one counts), the first directory holding anything.
TEST(FindSystemCaStore, TakesTheFirstBundleWithACertificateAndTheFirstFilledDirectory) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> layout;
    http::CaStore want;  // paths under the root
  };
  const std::string cert = block("CA") + "\n";
  const std::vector<Case> cases = {
      {"nothing at all", {}, {"", ""}},
      {"Debian: the bundle and its directory",
       {{"/etc/ssl/certs/ca-certificates.crt", cert}, {"/etc/ssl/certs/ca.pem", cert}},
       {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs"}},
      {"two bundles: the earlier in the search wins",
       {{"/etc/ssl/cert.pem", cert}, {"/etc/pki/tls/certs/ca-bundle.crt", cert}},
       {"/etc/pki/tls/certs/ca-bundle.crt", "/etc/pki/tls/certs"}},
      {"an empty bundle and one without a certificate do not hide a later one",
       {{"/etc/ssl/certs/ca-certificates.crt", ""},
        {"/etc/pki/tls/certs/ca-bundle.crt", "# no certificates here\n"},
        {"/etc/ssl/ca-bundle.pem", cert}},
       {"/etc/ssl/ca-bundle.pem", "/etc/ssl/certs"}},
      {"a directory named like a bundle and a dangling link are passed over; a link counts",
       {{"/etc/ssl/certs/ca-certificates.crt/", ""},
        {"/etc/pki/tls/certs/ca-bundle.crt", "->/nowhere.crt"},
        {"/etc/ssl/ca-bundle.pem", "->../bundles/all.pem"},
        {"/etc/bundles/all.pem", cert}},
       {"/etc/ssl/ca-bundle.pem", "/etc/ssl/certs"}},
      {"a directory alone, without hash names",
       {{"/etc/pki/tls/certs/authority.pem", cert}},
       {"", "/etc/pki/tls/certs"}},
      {"an empty directory is passed over",
       {{"/etc/ssl/certs/", ""}, {"/etc/pki/tls/certs/authority.pem", cert}},
       {"", "/etc/pki/tls/certs"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    lay_out(root.path(), c.layout);
    const http::CaStore got = http::find_system_ca_store(root.path());
    const auto under = [&](const std::string& p) { return p.empty() ? p : root.path() + p; };
    EXPECT_EQ(got.file, under(c.want.file));
    EXPECT_EQ(got.dir, under(c.want.dir));
  }
}

// What a TLS hop trusts, decided before anything is sent: with no store
// anywhere the hop is refused; the variables take the place of the
// system's file and directory; directories count by content where hash
// names may be missing.
TEST(PlanTrust, ChoosesTheStoreOrRefusesTheHopBeforeItIsSent) {
  const std::string cert = block("CA") + "\n";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> layout;
    http::TrustSources sources;           // root filled in below
    std::optional<http::TrustPlan> want;  // nothing: refused
  };
  const auto sources = [](std::string file, std::string dir, bool curl_has_store,
                          std::string own_file = "") {
    http::TrustSources s;
    s.cert_file = std::move(file);
    s.cert_dir = std::move(dir);
    s.curl_has_store = curl_has_store;
    s.own_file = std::move(own_file);
    return s;
  };
  const auto plan = [](std::string file, std::string dir, std::string content_file = "",
                       std::string content_dirs = "") {
    return http::TrustPlan{
        {std::move(file), std::move(dir)}, std::move(content_file), std::move(content_dirs)};
  };
  const std::vector<Case> cases = {
      {"no store anywhere: refused", {}, sources("", "", false), std::nullopt},
      {"only a directory that does not exist: refused",
       {{"/etc/pki/", ""}},
       sources("", "", false),
       std::nullopt},
      {"no system store, but SSL_CERT_FILE",
       {},
       sources("/my/ca.pem", "", false),
       plan("/my/ca.pem", "")},
      {"no system store, but SSL_CERT_DIR",
       {},
       sources("", "/my/certs", false),
       plan("", "/my/certs", "", "/my/certs")},
      {"the system's bundle and directory, the directory by its hash names",
       {{"/etc/ssl/certs/ca-certificates.crt", cert}, {"/etc/ssl/certs/a.pem", cert}},
       sources("", "", false),
       plan("{root}/etc/ssl/certs/ca-certificates.crt", "{root}/etc/ssl/certs")},
      {"the system's directory alone counts by content",
       {{"/etc/ssl/certs/a.pem", cert}},
       sources("", "", false),
       plan("", "{root}/etc/ssl/certs", "", "{root}/etc/ssl/certs")},
      {"SSL_CERT_DIR beside the system's bundle: the bundle goes into the blob",
       {{"/etc/ssl/certs/ca-certificates.crt", cert}},
       sources("", "/my/certs", false),
       plan("{root}/etc/ssl/certs/ca-certificates.crt", "/my/certs",
            "{root}/etc/ssl/certs/ca-certificates.crt", "/my/certs")},
      {"libcurl's own store: nothing looked for, nothing refused",
       {},
       sources("", "", true),
       plan("", "")},
      {"libcurl's own bundle goes into SSL_CERT_DIR's blob",
       {},
       sources("", "/my/certs", true, "/usr/share/curl/ca.crt"),
       plan("", "/my/certs", "/usr/share/curl/ca.crt", "/my/certs")},
      {"SSL_CERT_FILE takes the place of libcurl's bundle",
       {},
       sources("/my/ca.pem", "/my/certs", true, "/usr/share/curl/ca.crt"),
       plan("/my/ca.pem", "/my/certs", "/my/ca.pem", "/my/certs")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    lay_out(root.path(), c.layout);
    http::TrustSources s = c.sources;
    s.root = root.path();
    const auto got = http::plan_trust(s);
    if (!c.want) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), http::kNoCaCertificates);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    const auto rooted = [&](std::string p) {
      if (p.starts_with("{root}")) p.replace(0, 6, root.path());
      return p;
    };
    EXPECT_EQ(got->store.file, rooted(c.want->store.file));
    EXPECT_EQ(got->store.dir, rooted(c.want->store.dir));
    EXPECT_EQ(got->content_file, rooted(c.want->content_file));
    EXPECT_EQ(got->content_dirs, rooted(c.want->content_dirs));
  }
}

TEST(PemFromDirectories, UnreadableFilesArePassedOver) {
  // Root reads every file.
  testsupport::run_unprivileged([] {
    TempDir dir;
    write_file(dir.file("closed.pem"), block("CLOSED"), 0);
    write_file(dir.file("open.pem"), block("OPEN"));
    EXPECT_EQ(http::pem_from_directories(dir.path(), {}).text, block("OPEN") + "\n");
  });
}

// One HTTPS stand-in per authority; the request succeeds exactly when the
// authority is trusted.
TEST(SslCertDir, DirectoryWithoutHashLinksIsTrustedAlongsideTheCertificateFile) {
  TempDir dir;
  for (const char* d : {"plain", "hashed", "other", "file"})
    std::filesystem::create_directory(dir.file(d));
  testsupport::TestCa plain(dir.file("plain"), "ca");  // plain/ca.pem only, no rehash
  testsupport::TestCa hashed(dir.file("hashed"), "hashed-ca");
  testsupport::TestCa file_ca(dir.file("file"), "file-ca");
  testsupport::TestCa untrusted(dir.file("other"), "untrusted-ca");
  // A directory as `openssl rehash` leaves it, but with the authority only
  // under its hash name.
  char hash_name[32];
  std::snprintf(hash_name, sizeof hash_name, "%08lx.0", hashed.subject_hash());
  std::filesystem::rename(hashed.cert(), dir.file("hashed/") + hash_name);

  struct Server {
    const char* name;
    const testsupport::TestCa& ca;
    std::unique_ptr<testsupport::LoopbackServer> tls;
  };
  std::vector<Server> servers;
  for (auto* ca : {&plain, &hashed, &file_ca, &untrusted}) {
    const auto leaf = ca->issue("leaf", {"IP:127.0.0.1"});
    auto s = std::make_unique<testsupport::LoopbackServer>(leaf.cert, leaf.key);
    s->server().Get("/x", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("secure", "text/plain");
    });
    s->start();
    servers.push_back({ca == &plain     ? "plain"
                       : ca == &hashed  ? "hashed"
                       : ca == &file_ca ? "file"
                                        : "untrusted",
                       *ca, std::move(s)});
  }

  // Blocks that do not decode beside the plain authority, in a file of
  // their own and before it in another: they cost only themselves.
  std::filesystem::create_directory(dir.file("mixed"));
  const std::string plain_pem = testsupport::read_file(plain.cert());
  const std::string broken = "-----BEGIN CERTIFICATE-----\nnot*base64\n-----END CERTIFICATE-----\n";
  write_file(dir.file("mixed/bad.pem"), broken + block("not a certificate") + "\n");
  write_file(dir.file("mixed/with-good.pem"), broken + plain_pem);

  struct Case {
    const char* name;
    std::optional<std::string> cert_file;
    std::optional<std::string> cert_dir;
    std::vector<std::string> trusted;
    std::vector<std::string> warnings = {};
  };
  const std::vector<Case> cases = {
      {"blocks that do not decode are skipped, one warning a file",
       std::nullopt,
       dir.file("mixed"),
       {"plain"},
       {dir.file("mixed/bad.pem") + ": 2 of 2 certificates do not decode and are skipped",
        dir.file("mixed/with-good.pem") + ": 1 of 2 certificates do not decode and are skipped"}},
      {"only ca.pem in the directory", std::nullopt, dir.file("plain"), {"plain"}},
      {"hashed lookup still works", std::nullopt, dir.file("hashed"), {"hashed"}},
      {"directory list",
       std::nullopt,
       dir.file("hashed") + ":" + dir.file("plain"),
       {"plain", "hashed"}},
      {"file and directory together", file_ca.cert(), dir.file("plain"), {"plain", "file"}},
      {"file alone", file_ca.cert(), std::nullopt, {"file"}},
      {"directory without certificates", std::nullopt, dir.file("missing"), {}},
      {"the system's store only", std::nullopt, std::nullopt, {}},
  };
  http::set_warning_sink(collect_warning);
  for (const auto& c : cases) {
    testsupport::ScopedEnv env(testsupport::kNetworkVariables);
    if (c.cert_file) env.set("SSL_CERT_FILE", *c.cert_file);
    if (c.cert_dir) env.set("SSL_CERT_DIR", *c.cert_dir);
    take_warnings();
    for (const auto& s : servers) {
      SCOPED_TRACE(std::string(c.name) + ", server of " + s.name);
      const bool want_ok = std::find(c.trusted.begin(), c.trusted.end(), s.name) != c.trusted.end();
      auto response = http::send(http::Request{"GET", s.tls->url("/x"), {}, ""});
      if (want_ok) {
        ASSERT_TRUE(response.has_value()) << response.error().message();
        EXPECT_EQ(response->body, "secure");
      } else {
        ASSERT_FALSE(response.has_value());
        const std::string& message = response.error().message();
        EXPECT_TRUE(message.starts_with("Get \"" + s.tls->url("/x") + "\": ")) << message;
        EXPECT_NE(message.find("certificate"), std::string::npos) << message;
      }
    }
    // Read once for all four requests, so warned about once.
    EXPECT_EQ(take_warnings(), c.warnings) << c.name;
  }
  http::set_warning_sink(nullptr);
}

}  // namespace
