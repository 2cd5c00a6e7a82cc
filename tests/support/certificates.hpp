#pragma once

#include <string>
#include <vector>

namespace testsupport {

// A test certificate authority and server certificates it signs, written
// as PEM files into a directory. Keys are P-256.
//
//   TestCa ca(dir.path(), "ca");              // dir/ca.pem
//   auto leaf = ca.issue("svc", {"DNS:vm", "IP:127.0.0.1"});
//   LoopbackServer tls(leaf.cert, leaf.key);
class TestCa {
 public:
  struct Issued {
    std::string cert;  // PEM certificate file
    std::string key;   // PEM private-key file
  };

  // Creates the authority's certificate `dir/<tag>.pem` (and its key).
  TestCa(const std::string& dir, const std::string& tag);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The authority's certificate file.
  const std::string& cert() const { return cert_; }
  // The OpenSSL subject hash that names the authority in a hashed
  // directory ("%08lx.0").
  unsigned long subject_hash() const { return subject_hash_; }

  // A server certificate for the subject alternative names given in
  // OpenSSL's form ("DNS:name", "IP:127.0.0.1"), valid from an hour ago for
  // a day, or one that expired yesterday.
  enum class Validity { current, expired };
  Issued issue(const std::string& tag, const std::vector<std::string>& names,
               Validity validity = Validity::current) const;

 private:
  std::string dir_;
  std::string cert_;
  unsigned long subject_hash_ = 0;
  void* key_ = nullptr;   // EVP_PKEY*
  void* x509_ = nullptr;  // X509*
};

}  // namespace testsupport
