#include "publish/summary.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "jsonlog/logger.hpp"
#include "publish/saved_report.hpp"
#include "util/error.hpp"
#include "util/file.hpp"

namespace publish {
namespace {

constexpr mode_t kDirMode = 0755;
constexpr mode_t kFileMode = 0644;

// Whether `path` exists and may be written as it is.
bool writable_in_place(const std::string& path) {
  const int fd = util::open_for_writing(path, O_WRONLY, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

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
  const std::string path = location + std::string(kSummaryFile);
  if (auto written = util::replace_file(path, summary, kFileMode); !written) return written;
  jsonlog::info("wrote summary", {{"path", path}});
  return {};
}

util::Status check_result_location(std::string_view result_location) {
  const std::string location = EnsureTrailingSlash(result_location);
  if (auto made = util::mkdir_all(location, kDirMode); !made) return made;

  std::string probe = location + ".quorvane-probe-XXXXXX";
  const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
  }
  const int err = errno;
  // Files that exist are written in place where no new one can be made.
  bool all_in_place = true;
  for (const std::string_view name : {kSummaryFile, kCommentFile, kReportFile}) {
    all_in_place = all_in_place && writable_in_place(location + std::string(name));
  }
  if (all_in_place) return {};
  return util::fail(util::path_error("create a file in", location, err));
}

}  // namespace publish
