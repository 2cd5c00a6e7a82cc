/*
 * Makes a self-signed test authority and server certificates signed by it, and writes them as PEM
 * files. The constructor keeps the authority's key and certificate in memory, and issue() signs
 * each new certificate with them, so the authority must exist first and its private key is never
 * written out. Both paths fill in a certificate through the same helpers, add extensions and sign
 * last.
 */
#include "support/certificates.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace testsupport {
namespace {

// Writes the certificate if one is given and the key otherwise, so callers pass null for the
// other. The key is written unencrypted, with no cipher or passphrase.
void write_pem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  const int ok = cert != nullptr
                     ? PEM_write_X509(f, cert)
                     : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  if (ok != 1) throw std::runtime_error("cannot write " + path);
}

// The context gives OpenSSL the certificates from which it computes values such as "hash" and
// "keyid". X509_add_ext stores a copy, so the extension is freed here.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) throw std::runtime_error("bad certificate extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* new_certificate(EVP_PKEY* key, const std::string& cn, long serial, long not_before,
                      long not_after) {
  X509* x = X509_new();
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  // Both times are offsets in seconds from now; a negative one lies in the past.
  X509_gmtime_adj(X509_getm_notBefore(x), not_before);
  X509_gmtime_adj(X509_getm_notAfter(x), not_after);
  X509_set_pubkey(x, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return x;
}

}  // namespace

TestCa::TestCa(const std::string& dir, const std::string& tag)
    : dir_(dir), cert_(dir + "/" + tag + ".pem") {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = new_certificate(key, "quorvane test authority " + tag, 1, -3600, 86400);
  X509_set_issuer_name(x, X509_get_subject_name(x));
  add_extension(x, x, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(x, x, NID_key_usage, "critical,keyCertSign,cRLSign");
  // "hash" is computed from the public key already set in the certificate. The "keyid" of issued
  // certificates refers to this identifier.
  add_extension(x, x, NID_subject_key_identifier, "hash");
  // The signature covers all the fields and extensions, so nothing may change after it.
  X509_sign(x, key, EVP_sha256());
  subject_hash_ = X509_subject_name_hash(x);
  write_pem(cert_, x, nullptr);
  key_ = key;
  x509_ = x;
}

TestCa::~TestCa() {
  X509_free(static_cast<X509*>(x509_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

TestCa::Issued TestCa::issue(const std::string& tag, const std::vector<std::string>& names,
                             Validity validity) const {
  auto* ca_key = static_cast<EVP_PKEY*>(key_);
  auto* ca = static_cast<X509*>(x509_);
  EVP_PKEY* key = EVP_EC_gen("P-256");
  static long serial = 100;
  const bool expired = validity == Validity::expired;
  // An expired certificate runs from three days ago to one day ago. The serial is incremented
  // first, so the first one issued gets 101, apart from the authority's 1.
  X509* x = new_certificate(key, "quorvane test " + tag, ++serial, expired ? -3 * 86400 : -3600,
                            expired ? -86400 : 86400);
  X509_set_issuer_name(x, X509_get_subject_name(ca));
  std::string san;
  for (const auto& n : names) san += (san.empty() ? "" : ",") + n;
  if (!san.empty()) add_extension(x, ca, NID_subject_alt_name, san);
  add_extension(x, ca, NID_basic_constraints, "CA:FALSE");
  add_extension(x, ca, NID_ext_key_usage, "serverAuth");
  add_extension(x, ca, NID_authority_key_identifier, "keyid");
  X509_sign(x, ca_key, EVP_sha256());
  Issued out{dir_ + "/" + tag + "-cert.pem", dir_ + "/" + tag + "-key.pem"};
  write_pem(out.cert, x, nullptr);
  write_pem(out.key, nullptr, key);
  X509_free(x);
  EVP_PKEY_free(key);
  return out;
}

}  // namespace testsupport
