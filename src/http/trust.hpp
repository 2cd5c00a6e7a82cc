#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace http {

struct CurlLib;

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

// The first of `files` that is a file holding a certificate (links
// followed), so that an empty bundle does not hide one further on, and the
// first of `dirs` that is a directory holding anything.
CaStore first_ca_store(const std::vector<std::string>& files, const std::vector<std::string>& dirs);

// The system's store in the tree at `root` ("/" on the running system;
// the paths found start with it): first_ca_store() of system_ca_files()
// and system_ca_dirs() under it.
CaStore find_system_ca_store(const std::string& root);

// Why a TLS request cannot be sent when no CA store was found.
inline constexpr std::string_view kNoCaCertificates =
    "no CA certificates found on this system; set SSL_CERT_FILE to a CA bundle file or "
    "SSL_CERT_DIR to a directory of CA certificates";

// Where a TLS hop's trusted certificates come from.
struct TrustSources {
  std::string cert_file;  // SSL_CERT_FILE, "" when unset
  std::string cert_dir;   // SSL_CERT_DIR, "" when unset
  // Whether libcurl has a built-in store (a libcurl too old to tell has);
  // one built without (the static executable's) takes the system's.
  bool curl_has_store = true;
  std::string own_file;  // that store's bundle, "" for none
  // Where the system's store is looked for when libcurl has none.
  std::string root = "/";
};

// What one TLS hop trusts, as libcurl is told it.
struct TrustPlan {
  CaStore store;  // CAINFO and CAPATH; "" leaves libcurl's own
  // Read by content into one blob that takes the place of CAINFO (hash
  // names not needed): this bundle ("" for none), then these directories.
  // No blob when `content_dirs` is "".
  std::string content_file;
  std::string content_dirs;
};

// The plan for sources: SSL_CERT_FILE and SSL_CERT_DIR, when set, take
// the place of the store's file and directory, and SSL_CERT_DIR's
// directories count by content. What they leave to the system is
// libcurl's built-in store or, for a libcurl without one, the first of
// system_ca_files() and of system_ca_dirs() found under the root, whose
// directory counts by content when no bundle was found there. Fails with
// kNoCaCertificates when neither variable is set and libcurl has no store
// and that search finds nothing: the hop is then not sent.
util::Result<TrustPlan> plan_trust(const TrustSources& sources);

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
// for a proxy reached over TLS, as plan_trust() decides from the
// environment and libcurl's own store; a hop without TLS (`tls` false)
// needs none and is never refused. The blob is gathered once per process
// for the same files and directories; blocks that do not decode are left
// out, with one warning (set_warning_sink) per file.
util::Status set_ca_store(const CurlLib& curl, CURL* handle, bool tls);

}  // namespace http
