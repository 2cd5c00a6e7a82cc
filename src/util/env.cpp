/*
 * Copies what std::getenv and environ point to into strings, so results stay valid when the
 * environment changes later.
 */
#include "util/env.hpp"

#include <cstdlib>

extern char** environ;

namespace util {

std::optional<std::string> getenv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string getenv_or_empty(const std::string& name) {
  return getenv(name).value_or(std::string());
}

std::vector<std::string> environ_entries() {
  std::vector<std::string> out;
  // environ itself can be null, for instance after clearenv.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

}  // namespace util
