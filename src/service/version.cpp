#include <string>
#include <string_view>

#include "service/cli.hpp"

namespace service {

std::string version_text() {
  // Both come from the build (CMakeLists.txt: the project's version, and
  // the line on how the executable was built, which scripts/build-static
  // gives).
  constexpr std::string_view kVersion = QV_VERSION_TEXT;
  constexpr std::string_view kBuildInfo = QV_BUILD_INFO_TEXT;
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
