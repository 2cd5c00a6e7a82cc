#include "support/scoped_env.hpp"

#include <cstdlib>

#include "http/curl_lib.hpp"

namespace testsupport {

ScopedEnv::ScopedEnv(std::initializer_list<const char*> cleared) {
  for (const char* name : cleared) unset(name);
}

ScopedEnv::ScopedEnv(const EnvVars& vars) {
  for (const auto& [name, value] : vars) set(name, value);
}

ScopedEnv::~ScopedEnv() {
  // A run under test may have left libcurl loading on a thread of its own
  // (a command that failed at once returns before any request waits for
  // it); that thread reads the environment.
  http::await_curl_preload();
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
  http::await_curl_preload();
  if (!saved_.contains(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace testsupport
