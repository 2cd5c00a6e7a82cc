#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace http {

struct CurlLib;

// The certificates of the trusted-certificate directories named by a
// colon-separated list (as SSL_CERT_DIR holds it), as PEM text: every
// certificate block of every file in each directory, in list order and,
// within a directory, in name order. Files need no hash names, so a
// directory holding only "ca.pem" counts. A symbolic link whose target is
// a plain name in the same directory (a hash link that `openssl rehash`
// made) is skipped, since the file it names is read anyway. Directories
// and files that cannot be read are passed over, and anything in a file
// that is not a certificate block is ignored. Empty when nothing is found.
std::string pem_from_directories(std::string_view dir_list);

// The whole trust store when SSL_CERT_DIR names directories: the
// certificate blocks of `cert_file` (SSL_CERT_FILE, or the system's bundle
// when that is unset), then those of the directories. A file that cannot
// be read adds nothing.
std::string trusted_pem(const std::string& cert_file, std::string_view dir_list);

// A CA store as libcurl takes it: a bundle file and a directory; "" where
// there is none.
struct CaStore {
  std::string file;
  std::string dir;
};

// Where the main Linux distributions keep their CA store, in the order
// searched: bundle files (Debian, Ubuntu, Alpine and Arch; Fedora and RHEL;
// openSUSE; then older and other layouts) and certificate directories.
const std::vector<std::string>& system_ca_files();
const std::vector<std::string>& system_ca_dirs();

// The first of `files` that is a regular file (links followed) and the
// first of `dirs` that is a directory holding anything.
CaStore first_ca_store(const std::vector<std::string>& files, const std::vector<std::string>& dirs);

// Why a TLS request cannot be sent when no CA store was found.
inline constexpr std::string_view kNoCaCertificates =
    "no CA certificates found on this system; set SSL_CERT_FILE to a CA bundle file or "
    "SSL_CERT_DIR to a directory of CA certificates";

// Whether TLS requests will find trusted certificates, told before any is
// sent (so that a run can stop before its long work rather than at its
// first request), for a libcurl with or without a store of its own and the
// system's store searched in `files` and `dirs`. Fails with
// kNoCaCertificates where set_ca_store() would: neither SSL_CERT_FILE nor
// SSL_CERT_DIR set, no store of libcurl's own and nothing found. Fails
// with "SSL_CERT_FILE names a file that cannot be read: open FILE: reason"
// when that file cannot be opened and SSL_CERT_DIR adds no certificate in
// its place.
util::Status check_ca_store(bool curl_has_own_store, const std::vector<std::string>& files,
                            const std::vector<std::string>& dirs);

// (check_ca_store() for this process: http/client.hpp.)

// Sets the trusted certificates of `handle` for one hop, for the server and
// for a proxy reached over TLS; a hop without TLS (`tls` false) needs none.
// SSL_CERT_FILE and SSL_CERT_DIR, when set, take the place of the store's
// file and directory (the directories' certificates count by content, see
// trusted_pem). What they leave to the system is libcurl's built-in store
// or, for a libcurl built without one (the static executable's), the first
// of system_ca_files() and of system_ca_dirs() found. Fails with
// kNoCaCertificates, before anything is sent, when neither variable is set
// and that search finds nothing.
util::Status set_ca_store(const CurlLib& curl, CURL* handle, bool tls);

}  // namespace http
