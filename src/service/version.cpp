#include <string>
#include <string_view>

#include "service/cli.hpp"

namespace service {

std::string version_text() {
  // Both come from the build (CMakeLists.txt: the project's version, and
  // QUORVANE_BUILDINFO, which scripts/build-static sets).
  constexpr std::string_view kVersion = QUORVANE_VERSION;
  constexpr std::string_view kBuildInfo = QUORVANE_BUILDINFO;
  std::string out = "quorvane ";
  out += kVersion;
  out += '\n';
  if (!kBuildInfo.empty()) {
    out += kBuildInfo;
    out += '\n';
  }
  return out;
}

}  // namespace service
