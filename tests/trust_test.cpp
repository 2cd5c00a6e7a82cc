// Trusted certificates from SSL_CERT_DIR: every certificate file of each
// listed directory counts, with or without the hash names that
// `openssl rehash` makes.
#include "http/trust.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "http/client.hpp"
#include "support/certificates.hpp"
#include "support/loopback_server.hpp"
#include "support/run_binary.hpp"
#include "support/scoped_env.hpp"
#include "support/unprivileged.hpp"

namespace {

using testsupport::TempDir;
using testsupport::write_file;

std::string block(const std::string& body) {
  return "-----BEGIN CERTIFICATE-----\n" + body + "\n-----END CERTIFICATE-----";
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
  EXPECT_EQ(http::pem_from_directories(":" + dir.file("a") + "::" + dir.file("none") + ":" +
                                       dir.file("b") + ":"),
            want);
  EXPECT_EQ(http::pem_from_directories(dir.file("b") + ":" + dir.file("b")),
            block("B") + "\n" + block("B") + "\n");
  EXPECT_EQ(http::pem_from_directories(""), "");
  EXPECT_EQ(http::pem_from_directories(dir.file("a/notes.txt")), "");  // a file, not a directory
}

TEST(TrustedPem, TheFileComesFirstThenTheDirectories) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("d"));
  write_file(dir.file("bundle.crt"), "# a bundle\n" + block("F1") + "\n" + block("F2") + "\n");
  write_file(dir.file("d/ca.pem"), block("D"));
  EXPECT_EQ(http::trusted_pem(dir.file("bundle.crt"), dir.file("d")),
            block("F1") + "\n" + block("F2") + "\n" + block("D") + "\n");
  EXPECT_EQ(http::trusted_pem(dir.file("missing.crt"), dir.file("d")), block("D") + "\n");
  EXPECT_EQ(http::trusted_pem("", dir.file("d")), block("D") + "\n");
}

// The system's store as the static executable looks for it: the first
// bundle that is a file (a link to one counts) and the first directory that
// holds anything, each list in its own order.
TEST(FirstCaStore, TakesTheFirstFileAndTheFirstFilledDirectory) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("empty"));
  std::filesystem::create_directories(dir.file("filled"));
  std::filesystem::create_directories(dir.file("also-filled"));
  std::filesystem::create_directories(dir.file("a-directory.crt"));
  write_file(dir.file("filled/anything"), "");
  write_file(dir.file("also-filled/ca.pem"), block("X"));
  write_file(dir.file("bundle.crt"), block("B"));
  write_file(dir.file("other.crt"), block("O"));
  ASSERT_EQ(::symlink(dir.file("bundle.crt").c_str(), dir.file("link.crt").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("missing.crt").c_str(), dir.file("dangling.crt").c_str()), 0);

  struct Case {
    const char* name;
    std::vector<std::string> files, dirs;
    http::CaStore want;
  };
  const std::vector<Case> cases = {
      {"first of each list",
       {dir.file("bundle.crt"), dir.file("other.crt")},
       {dir.file("filled"), dir.file("also-filled")},
       {dir.file("bundle.crt"), dir.file("filled")}},
      {"missing ones, a directory named like a bundle, a dangling link and an empty "
       "directory are passed over",
       {dir.file("missing.crt"), dir.file("a-directory.crt"), dir.file("dangling.crt"),
        dir.file("other.crt")},
       {dir.file("missing"), dir.file("empty"), dir.file("bundle.crt"), dir.file("also-filled")},
       {dir.file("other.crt"), dir.file("also-filled")}},
      {"a link to a bundle counts", {dir.file("link.crt")}, {}, {dir.file("link.crt"), ""}},
      {"a directory alone",
       {dir.file("missing.crt")},
       {dir.file("filled")},
       {"", dir.file("filled")}},
      {"nothing found", {dir.file("missing.crt")}, {dir.file("empty")}, {"", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const http::CaStore got = http::first_ca_store(c.files, c.dirs);
    EXPECT_EQ(got.file, c.want.file);
    EXPECT_EQ(got.dir, c.want.dir);
  }
}

// Whether TLS requests will find certificates, told before any is sent: the
// same outcome as setting the store on a request.
TEST(CheckCaStore, FailsWhereARequestWould) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("certs"));
  std::filesystem::create_directories(dir.file("empty"));
  write_file(dir.file("certs/ca.pem"), block("CA") + "\n");
  write_file(dir.file("bundle.crt"), block("BUNDLE") + "\n");
  const std::vector<std::string> none = {dir.file("missing.crt")};
  const std::vector<std::string> no_dirs = {dir.file("empty")};
  const std::string unreadable = "SSL_CERT_FILE names a file that cannot be read: open " +
                                 dir.file("missing.crt") + ": no such file or directory";
  struct Case {
    const char* name;
    std::optional<std::string> file, dir;  // SSL_CERT_FILE, SSL_CERT_DIR
    bool own_store;                        // libcurl's own
    std::vector<std::string> files;        // the system's places
    std::string want;                      // empty: found
  };
  const Case cases[] = {
      {"libcurl's own store", std::nullopt, std::nullopt, true, none, ""},
      {"the system's bundle", std::nullopt, std::nullopt, false, {dir.file("bundle.crt")}, ""},
      {"nothing anywhere", std::nullopt, std::nullopt, false, none,
       std::string(http::kNoCaCertificates)},
      {"empty variables are unset", "", "", false, none, std::string(http::kNoCaCertificates)},
      {"a directory of the variable's", std::nullopt, dir.file("certs"), false, none, ""},
      {"a file of the variable's", dir.file("bundle.crt"), std::nullopt, false, none, ""},
      {"a file that cannot be read", dir.file("missing.crt"), std::nullopt, true, none, unreadable},
      {"and a directory without certificates", dir.file("missing.crt"), dir.file("empty"), true,
       none, unreadable},
      // The directory's certificates take the file's place.
      {"and a directory with them", dir.file("missing.crt"), dir.file("certs"), false, none, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScopedEnv env;
    env.set("SSL_CERT_FILE", c.file);
    env.set("SSL_CERT_DIR", c.dir);
    const auto status = http::check_ca_store(c.own_store, c.files, no_dirs);
    EXPECT_EQ(status ? "" : status.error().message(), c.want);
  }
  // A filled directory of the system's counts as well.
  testsupport::ScopedEnv env;
  env.set("SSL_CERT_FILE", std::nullopt);
  env.set("SSL_CERT_DIR", std::nullopt);
  EXPECT_TRUE(http::check_ca_store(false, none, {dir.file("empty"), dir.file("certs")}));
}

TEST(PemFromDirectories, UnreadableFilesArePassedOver) {
  // Root reads every file.
  testsupport::run_unprivileged([] {
    TempDir dir;
    write_file(dir.file("closed.pem"), block("CLOSED"), 0);
    write_file(dir.file("open.pem"), block("OPEN"));
    EXPECT_EQ(http::pem_from_directories(dir.path()), block("OPEN") + "\n");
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

  struct Case {
    const char* name;
    std::optional<std::string> cert_file;
    std::optional<std::string> cert_dir;
    std::vector<std::string> trusted;
  };
  const std::vector<Case> cases = {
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
  for (const auto& c : cases) {
    testsupport::ScopedEnv env(testsupport::kNetworkVariables);
    if (c.cert_file) env.set("SSL_CERT_FILE", *c.cert_file);
    if (c.cert_dir) env.set("SSL_CERT_DIR", *c.cert_dir);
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
  }
}

}  // namespace
