#include "http/trust.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "http/client.hpp"
#include "http/curl_lib.hpp"
#include "util/env.hpp"
#include "util/file.hpp"

namespace http {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// A link such as "5ed36f99.0 -> ca.pem": its target is another entry of the
// same directory.
bool is_same_directory_link(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  char target[4096];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  return n > 0 && static_cast<std::size_t>(n) < sizeof target &&
         std::string_view(target, static_cast<std::size_t>(n)).find('/') == std::string_view::npos;
}

bool is_regular_file(const std::string& path) {  // follows links
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A directory with at least one entry besides "." and "..".
bool is_filled_directory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return false;
  bool filled = false;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      filled = true;
      break;
    }
  }
  ::closedir(dir);
  return filled;
}

// Appends every complete certificate block of `text`, each ending in a
// line feed.
void append_certificates(std::string_view text, std::string& out) {
  std::size_t pos = 0;
  while ((pos = text.find(kBegin, pos)) != std::string_view::npos) {
    const std::size_t end = text.find(kEnd, pos + kBegin.size());
    if (end == std::string_view::npos) return;
    out.append(text.substr(pos, end + kEnd.size() - pos));
    out += '\n';
    pos = end + kEnd.size();
  }
}

void append_file(const std::string& path, std::string& out) {
  if (const auto text = util::read_file(path)) append_certificates(*text, out);
}

// Whether libcurl, as a fresh `handle` reports it, has no CA store of its
// own (a libcurl too old to say keeps its own).
bool reports_no_store(const CurlLib& curl, CURL* handle, char*& own_file, char*& own_dir) {
  own_file = nullptr;
  own_dir = nullptr;
  const bool reported = curl.easy_getinfo(handle, CURLINFO_CAINFO, &own_file) == CURLE_OK &&
                        curl.easy_getinfo(handle, CURLINFO_CAPATH, &own_dir) == CURLE_OK;
  return reported && own_file == nullptr && own_dir == nullptr;
}

// 0, or the errno value of opening `path` for reading.
int open_error(const std::string& path) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      ::close(fd);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

void append_directory(const std::string& dir, std::string& out) {
  const auto names = util::list_directory(dir);
  if (!names) return;
  const std::string prefix = dir.ends_with('/') ? dir : dir + '/';
  for (const auto& name : *names) {
    const std::string path = prefix + name;
    if (is_same_directory_link(path) || !is_regular_file(path)) continue;
    append_file(path, out);
  }
}

}  // namespace

std::string pem_from_directories(std::string_view dir_list) {
  std::string out;
  std::size_t start = 0;
  while (start <= dir_list.size()) {
    std::size_t colon = dir_list.find(':', start);
    if (colon == std::string_view::npos) colon = dir_list.size();
    const std::string_view dir = dir_list.substr(start, colon - start);
    if (!dir.empty()) append_directory(std::string(dir), out);
    start = colon + 1;
  }
  return out;
}

std::string trusted_pem(const std::string& cert_file, std::string_view dir_list) {
  std::string out;
  if (!cert_file.empty()) append_file(cert_file, out);
  return out + pem_from_directories(dir_list);
}

const std::vector<std::string>& system_ca_files() {
  static const std::vector<std::string> files = {
      "/etc/ssl/certs/ca-certificates.crt",
      "/etc/pki/tls/certs/ca-bundle.crt",
      "/etc/ssl/ca-bundle.pem",
      "/etc/pki/tls/cacert.pem",
      "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
      "/etc/ssl/cert.pem",
  };
  return files;
}

const std::vector<std::string>& system_ca_dirs() {
  static const std::vector<std::string> dirs = {"/etc/ssl/certs", "/etc/pki/tls/certs"};
  return dirs;
}

CaStore first_ca_store(const std::vector<std::string>& files,
                       const std::vector<std::string>& dirs) {
  CaStore store;
  for (const auto& f : files) {
    if (is_regular_file(f)) {
      store.file = f;
      break;
    }
  }
  for (const auto& d : dirs) {
    if (is_filled_directory(d)) {
      store.dir = d;
      break;
    }
  }
  return store;
}

util::Status check_ca_store(bool curl_has_own_store, const std::vector<std::string>& files,
                            const std::vector<std::string>& dirs) {
  const std::string env_file = util::getenv_or_empty("SSL_CERT_FILE");
  const std::string env_dir = util::getenv_or_empty("SSL_CERT_DIR");
  if (!env_file.empty()) {
    const int err = open_error(env_file);
    // The directories' certificates go in as one blob, which libcurl takes
    // in place of a file it cannot read.
    if (err != 0 && (env_dir.empty() || pem_from_directories(env_dir).empty())) {
      return util::fail(util::Error::wrap("SSL_CERT_FILE names a file that cannot be read",
                                          util::path_error("open", env_file, err)));
    }
    return {};
  }
  if (!env_dir.empty() || curl_has_own_store) return {};
  const CaStore system = first_ca_store(files, dirs);
  if (system.file.empty() && system.dir.empty()) return util::fail(std::string(kNoCaCertificates));
  return {};
}

util::Status check_ca_store() {
  bool own_store = true;
  if (const CurlLib* curl = linked_curl_lib(); curl != nullptr && curl->init_failure == nullptr) {
    if (CURL* handle = curl->easy_init()) {
      char* own_file = nullptr;
      char* own_dir = nullptr;
      own_store = !reports_no_store(*curl, handle, own_file, own_dir);
      curl->easy_cleanup(handle);
    }
  }
  return check_ca_store(own_store, system_ca_files(), system_ca_dirs());
}

util::Status set_ca_store(const CurlLib& curl, CURL* handle, bool tls) {
  if (!tls) return {};
  const std::string env_file = util::getenv_or_empty("SSL_CERT_FILE");
  const std::string env_dir = util::getenv_or_empty("SSL_CERT_DIR");
  // libcurl's built-in store, as a fresh handle reports it.
  char* own_file = nullptr;
  char* own_dir = nullptr;
  CaStore system;
  if (reports_no_store(curl, handle, own_file, own_dir)) {
    system = first_ca_store(system_ca_files(), system_ca_dirs());
    if (env_file.empty() && env_dir.empty() && system.file.empty() && system.dir.empty()) {
      return util::fail(std::string(kNoCaCertificates));
    }
  }
  const std::string file = !env_file.empty()      ? env_file
                           : !system.file.empty() ? system.file
                           : own_file != nullptr  ? std::string(own_file)
                                                  : std::string();
  if (!env_file.empty() || !system.file.empty()) {
    curl.easy_setopt(handle, CURLOPT_CAINFO, file.c_str());
    curl.easy_setopt(handle, CURLOPT_PROXY_CAINFO, file.c_str());
  }
  if (env_dir.empty()) {
    if (!system.dir.empty()) {
      curl.easy_setopt(handle, CURLOPT_CAPATH, system.dir.c_str());
      curl.easy_setopt(handle, CURLOPT_PROXY_CAPATH, system.dir.c_str());
    }
    return {};
  }
  curl.easy_setopt(handle, CURLOPT_CAPATH, env_dir.c_str());
  curl.easy_setopt(handle, CURLOPT_PROXY_CAPATH, env_dir.c_str());
  // The directories' files count by content, hash names or not (CAPATH
  // keeps the hashed lookup). The blob takes the place of CAINFO, so it
  // carries that file's certificates too; curl copies it.
  const std::string pem = trusted_pem(file, env_dir);
  if (!pem.empty()) {
    curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
    curl.easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
    curl.easy_setopt(handle, CURLOPT_PROXY_CAINFO_BLOB, &blob);
  }
  return {};
}

}  // namespace http
