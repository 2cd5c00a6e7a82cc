// Trusted certificates: SSL_CERT_DIR's files count by content, with or
// without the hash names that `openssl rehash` makes, each block decoded on
// its own; the system's store as the static executable looks for it.
#include "http/trust.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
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

// One DER element: `tag`, its length (short or long form), `content`.
std::string tlv(unsigned char tag, const std::string& content) {
  std::string out(1, static_cast<char>(tag));
  if (content.size() < 128) {
    out += static_cast<char>(content.size());
  } else {
    out += static_cast<char>(0x82);
    out += static_cast<char>(content.size() >> 8);
    out += static_cast<char>(content.size() & 0xFF);
  }
  return out + content;
}

// The bytes of a stand-in certificate: a certificate's form (a SEQUENCE of
// the signed part, a SEQUENCE and a BIT STRING; the signed part an INTEGER
// and five SEQUENCEs) with `label` as its serial number, where nothing but
// that form is looked at.
std::string der_with(const std::string& label) {
  std::string tbs = tlv(0x02, label);
  for (int i = 0; i < 5; ++i) tbs += tlv(0x30, "");
  return tlv(0x30, tlv(0x30, tbs) + tlv(0x30, "") + tlv(0x03, std::string(1, '\0')));
}

std::string pem_block(const std::string& bytes) {
  return "-----BEGIN CERTIFICATE-----\n" + base64(bytes) + "\n-----END CERTIFICATE-----";
}

// A certificate block of a stand-in certificate labelled `label`.
std::string block(const std::string& label) { return pem_block(der_with(label)); }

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
  const http::Pem got = http::pem_from_directories(":" + dir.file("a") + "::" + dir.file("none") +
                                                   ":" + dir.file("b") + ":");
  EXPECT_EQ(got.text, want);
  EXPECT_TRUE(got.warnings.empty());
  EXPECT_EQ(http::pem_from_directories(dir.file("b") + ":" + dir.file("b")).text,
            block("B") + "\n" + block("B") + "\n");
  EXPECT_EQ(http::pem_from_directories("").text, "");
  // A file, not a directory.
  EXPECT_EQ(http::pem_from_directories(dir.file("a/notes.txt")).text, "");
}

// The form of a certificate's bytes, on a real certificate and on what
// breaks it.
TEST(IsCertificateDer, TakesACertificatesFormOnly) {
  TempDir dir;
  testsupport::TestCa ca(dir.path(), "ca");
  // The authority's certificate as OpenSSL writes it.
  std::optional<std::string> real;
  if (FILE* f = std::fopen(ca.cert().c_str(), "r")) {
    if (X509* cert = ::PEM_read_X509(f, nullptr, nullptr, nullptr)) {
      unsigned char* bytes = nullptr;
      const int n = ::i2d_X509(cert, &bytes);
      if (n > 0) real.emplace(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
      ::OPENSSL_free(bytes);
      ::X509_free(cert);
    }
    std::fclose(f);
  }
  ASSERT_TRUE(real.has_value());
  std::string inner_length_broken = *real;
  inner_length_broken[5] = static_cast<char>(0x7F);  // the signed part's length
  struct Case {
    const char* name;
    std::string der;
    bool want;
  };
  const std::vector<Case> cases = {
      {"a real certificate", *real, true},
      {"a stand-in of the same form", der_with("x"), true},
      {"cut short", real->substr(0, real->size() - 1), false},
      {"a byte after it", *real + '\0', false},
      {"an inner length that does not fit", inner_length_broken, false},
      {"two parts only", tlv(0x30, tlv(0x30, "") + tlv(0x30, "")), false},
      {"a certificate list's form (a CRL)",
       tlv(0x30, tlv(0x30, tlv(0x30, "") + tlv(0x30, "") + tlv(0x17, "250101000000Z")) +
                     tlv(0x30, "") + tlv(0x03, std::string(1, '\0'))),
       false},
      {"a signature that is not a BIT STRING",
       tlv(0x30, tlv(0x30, "") + tlv(0x30, "") + tlv(0x04, "")), false},
      {"not a SEQUENCE", tlv(0x04, "text"), false},
      {"text", "not a certificate", false},
      {"nothing", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(http::is_certificate_der(c.der), c.want) << c.name;
}

// Each block is decoded on its own: one that does not (its base64 text is
// broken, or its bytes are not a certificate's) is left out alone, and each
// file holding such blocks gets one warning.
TEST(PemFromDirectories, BlocksThatDoNotDecodeAreSkippedWithOneWarningPerFile) {
  TempDir dir;
  const std::string broken = "-----BEGIN CERTIFICATE-----\nnot*base64\n-----END CERTIFICATE-----";
  const std::string cut = "-----BEGIN CERTIFICATE-----\nQUJD\nQQ\n-----END CERTIFICATE-----";
  const std::string not_der = pem_block("REFUSED");
  write_file(dir.file("a.pem"), block("GOOD-1") + "\n" + broken + "\n" + not_der + "\n" + cut +
                                    "\n" + block("GOOD-2") + "\n");
  write_file(dir.file("b.pem"), block("GOOD-3"));
  write_file(dir.file("c.pem"), pem_block(der_with("CUT").substr(0, 6)));
  const http::Pem got = http::pem_from_directories(dir.path());
  EXPECT_EQ(got.text, block("GOOD-1") + "\n" + block("GOOD-2") + "\n" + block("GOOD-3") + "\n");
  EXPECT_EQ(got.warnings,
            (std::vector<std::string>{
                dir.file("a.pem") + ": 3 of 5 certificates do not decode and are skipped",
                dir.file("c.pem") + ": 1 of 1 certificates do not decode and are skipped"}));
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
    EXPECT_EQ(http::pem_from_directories(dir.path()).text, block("OPEN") + "\n");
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
  write_file(dir.file("mixed/bad.pem"), broken + pem_block("not a certificate") + "\n");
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
