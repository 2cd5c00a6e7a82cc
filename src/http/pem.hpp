#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace http {

// Certificate blocks gathered from files, as PEM text.
struct Pem {
  // Every block that decodes, in the order read, each ending in a line
  // feed.
  std::string text;
  // One line for each file holding blocks that do not decode, which are
  // left out: "/etc/ssl/certs/bad.pem: 1 of 3 certificates do not decode
  // and are skipped".
  std::vector<std::string> warnings;
};

// Every certificate block of every file in each directory named by a
// colon-separated list (as SSL_CERT_DIR holds it), in list order and,
// within a directory, in name order. Files need no hash names, so a
// directory holding only "ca.pem" counts. A symbolic link whose target is
// a plain name in the same directory (a hash link that `openssl rehash`
// made) is skipped, since the file it names is read anyway. Directories
// and files that cannot be read are passed over, and anything in a file
// that is not a certificate block is ignored. Each block is decoded on its
// own (is_certificate_der), so that one that does not decode costs only
// itself, not the whole store.
Pem pem_from_directories(std::string_view dir_list);

// The certificate blocks of `cert_file` ("" for none), then those of the
// directories, each checked as above. A file that cannot be read adds
// nothing.
Pem trusted_pem(const std::string& cert_file, std::string_view dir_list);

// Whether `der` has a certificate's form: one DER SEQUENCE holding two
// SEQUENCEs (the signed part, the signature's algorithm) and a BIT STRING
// (the signature), the signed part beginning with an optional [0] version,
// an INTEGER and five SEQUENCEs (algorithm, issuer, validity, subject,
// public key), and every length, down to the innermost element, filling its
// parent exactly. The TLS library reads the values; this only
// keeps out what it could not read at all (a cut, a garbled or a foreign
// block), so that one such block cannot break the whole store. Checking
// with the TLS library itself would cost about a quarter of a millisecond
// a certificate: some 75 ms for Debian's store.
bool is_certificate_der(std::string_view der);

// Whether `path` holds at least one certificate block, decoded or not.
bool holds_certificate(const std::string& path);

}  // namespace http
