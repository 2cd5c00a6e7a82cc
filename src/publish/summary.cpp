#include "publish/summary.hpp"

#include <sys/types.h>

#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/file.hpp"

namespace publish {
namespace {

constexpr mode_t kDirMode = 0755;
constexpr mode_t kFileMode = 0644;

}  // namespace

std::string EnsureTrailingSlash(std::string_view path) {
  std::string out(path);
  if (out.empty() || out.back() != '/') out.push_back('/');
  return out;
}

util::Status saveResults(std::string& result_location, const std::string& summary) {
  // The amended location stays with the caller whatever happens below.
  result_location = EnsureTrailingSlash(result_location);
  const std::string& location = result_location;

  if (auto made = util::mkdir_all(location, kDirMode); !made) return made;
  // Replaced as a whole, so that concurrent runs into one location and a
  // write that fails half-way never leave a mixed or partial page.
  return util::replace_file(location + "summary.html", summary, kFileMode);
}

}  // namespace publish
