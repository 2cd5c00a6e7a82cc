#include "http/trust.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

#include "http/client.hpp"
#include "http/curl_lib.hpp"
#include "http/pem.hpp"
#include "util/env.hpp"
#include "util/file.hpp"

namespace http {
namespace {

constinit std::atomic<WarningSink> g_warning_sink{nullptr};

void warn(const std::string& message) {
  if (const WarningSink sink = g_warning_sink.load()) sink(message);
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

std::string under(const std::string& root, const std::string& path) {
  if (root.empty() || root == "/") return path;
  return (root.ends_with('/') ? root.substr(0, root.size() - 1) : root) + path;
}

// What identifies the state of a file or directory: a change of its
// content (or, for a directory, of its entries) changes this.
void append_identity(std::string& out, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    out += "-;";
    return;
  }
  out += std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
         std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
         std::to_string(st.st_mtim.tv_nsec) + ';';
}

std::string identity(const std::string& file, std::string_view dir_list) {
  std::string out = file + '\n' + std::string(dir_list) + '\n';
  if (!file.empty()) append_identity(out, file);
  std::size_t start = 0;
  while (start <= dir_list.size()) {
    std::size_t colon = dir_list.find(':', start);
    if (colon == std::string_view::npos) colon = dir_list.size();
    if (colon > start) append_identity(out, std::string(dir_list.substr(start, colon - start)));
    start = colon + 1;
  }
  return out;
}

// The blob of certificates read by content: SSL_CERT_DIR's directories
// hold about 150 files on a Debian system (some 10 ms to read),
// so they are read once per process, again only when a file or directory
// named has changed. Its warnings go out when it is read.
class PemCache {
 public:
  std::string get(const std::string& file, std::string_view dirs) {
    std::lock_guard lock(mu_);
    std::string key = identity(file, dirs);
    if (key != key_ || !filled_) {
      Pem pem = trusted_pem(file, dirs);
      for (const auto& w : pem.warnings) warn(w);
      text_ = std::move(pem.text);
      key_ = std::move(key);
      filled_ = true;
    }
    return text_;
  }

 private:
  std::mutex mu_;
  bool filled_ = false;
  std::string key_;
  std::string text_;
};

PemCache& pem_cache() {
  static PemCache cache;
  return cache;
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

// The running system's store, looked for once per process.
const CaStore& running_system_store() {
  static const CaStore store = find_system_ca_store("/");
  return store;
}

}  // namespace

void set_warning_sink(WarningSink sink) { g_warning_sink.store(sink); }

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
    if (holds_certificate(f)) {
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

CaStore find_system_ca_store(const std::string& root) {
  std::vector<std::string> files;
  std::vector<std::string> dirs;
  for (const auto& f : system_ca_files()) files.push_back(under(root, f));
  for (const auto& d : system_ca_dirs()) dirs.push_back(under(root, d));
  return first_ca_store(files, dirs);
}

util::Status check_ca_store(bool curl_has_own_store, const std::vector<std::string>& files,
                            const std::vector<std::string>& dirs) {
  const std::string env_file = util::getenv_or_empty("SSL_CERT_FILE");
  const std::string env_dir = util::getenv_or_empty("SSL_CERT_DIR");
  if (!env_file.empty()) {
    const int err = open_error(env_file);
    // The directories' certificates go in as one blob, which libcurl takes
    // in place of a file it cannot read.
    if (err != 0 && (env_dir.empty() || pem_from_directories(env_dir).text.empty())) {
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
  return check_ca_store(curl_has_built_in_ca_store(), system_ca_files(), system_ca_dirs());
}

util::Result<TrustPlan> plan_trust(const TrustSources& sources) {
  CaStore system;
  if (!sources.curl_has_store) {
    system = sources.root == "/" ? running_system_store() : find_system_ca_store(sources.root);
    if (sources.cert_file.empty() && sources.cert_dir.empty() && system.file.empty() &&
        system.dir.empty()) {
      return util::fail(std::string(kNoCaCertificates));
    }
  }
  TrustPlan plan;
  plan.store.file = !sources.cert_file.empty() ? sources.cert_file : system.file;
  plan.store.dir = !sources.cert_dir.empty() ? sources.cert_dir : system.dir;
  // The directories' files count by content, hash names or not (CAPATH
  // keeps the hashed lookup). The blob takes the place of CAINFO, so it
  // carries that file's certificates too. The system's directory is read
  // so only when it is all the system has: beside a bundle it would cost
  // the reading of each of its files for certificates the bundle holds.
  plan.content_dirs = !sources.cert_dir.empty() ? sources.cert_dir
                      : system.file.empty()     ? system.dir
                                                : std::string();
  if (!plan.content_dirs.empty()) {
    plan.content_file = !plan.store.file.empty() ? plan.store.file : sources.own_file;
  }
  return plan;
}

util::Status set_ca_store(const CurlLib& curl, CURL* handle, bool tls) {
  if (!tls) return {};
  TrustSources sources;
  sources.cert_file = util::getenv_or_empty("SSL_CERT_FILE");
  sources.cert_dir = util::getenv_or_empty("SSL_CERT_DIR");
  // libcurl's built-in store, as a fresh handle reports it. A libcurl too
  // old to say keeps its own.
  char* own_file = nullptr;
  char* own_dir = nullptr;
  const bool reported = curl.easy_getinfo(handle, CURLINFO_CAINFO, &own_file) == CURLE_OK &&
                        curl.easy_getinfo(handle, CURLINFO_CAPATH, &own_dir) == CURLE_OK;
  sources.curl_has_store = !reported || own_file != nullptr || own_dir != nullptr;
  if (reported && own_file != nullptr) sources.own_file = own_file;
  auto plan = plan_trust(sources);
  if (!plan) return util::fail(plan.error());
  if (!plan->store.file.empty()) {
    curl.easy_setopt(handle, CURLOPT_CAINFO, plan->store.file.c_str());
    curl.easy_setopt(handle, CURLOPT_PROXY_CAINFO, plan->store.file.c_str());
  }
  if (!plan->store.dir.empty()) {
    curl.easy_setopt(handle, CURLOPT_CAPATH, plan->store.dir.c_str());
    curl.easy_setopt(handle, CURLOPT_PROXY_CAPATH, plan->store.dir.c_str());
  }
  if (plan->content_dirs.empty()) return {};
  const std::string pem = pem_cache().get(plan->content_file, plan->content_dirs);
  if (!pem.empty()) {
    // curl copies it.
    curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
    curl.easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
    curl.easy_setopt(handle, CURLOPT_PROXY_CAINFO_BLOB, &blob);
  }
  return {};
}

}  // namespace http
