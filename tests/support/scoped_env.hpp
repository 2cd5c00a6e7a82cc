#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>

namespace testsupport {

// Variable name -> value to set, or nullopt to remove it.
using EnvVars = std::map<std::string, std::optional<std::string>>;

// Environment variables set or removed for one test and put back as they
// were at the end of its scope.
class ScopedEnv {
 public:
  // Removes the named variables.
  explicit ScopedEnv(std::initializer_list<const char*> cleared = {});
  // Sets or removes each variable as `vars` says.
  explicit ScopedEnv(const EnvVars& vars);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& name, const std::optional<std::string>& value);
  void unset(const std::string& name) { set(name, std::nullopt); }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Variables that would send loopback requests through a proxy or change
// which certificates are trusted.
inline constexpr std::initializer_list<const char*> kNetworkVariables = {
    "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",   "NO_PROXY",
    "no_proxy",   "ALL_PROXY",  "all_proxy",   "SSL_CERT_FILE", "SSL_CERT_DIR"};

}  // namespace testsupport
