#include "publish/step_summary.hpp"

#include <string>
#include <utility>

#include "jsonlog/logger.hpp"
#include "report/comment_fit.hpp"
#include "util/append_file.hpp"

namespace publish {

util::Status append_step_summary(const std::string& path, const std::string& comment) {
  if (path.empty()) return {};

  // Locked against other runs of this tool from here until the append is
  // done, so that the room read here is still there when the text goes out.
  auto file = util::AppendFile::open(path, 0644);
  if (!file) return util::fail(std::move(file.error()));
  if (file->lock_given_up()) {
    // Another writer kept the lock, so this append may cross its writes.
    jsonlog::log(
        jsonlog::Level::Warn, "job summary appended without its lock",
        {{"path", path}, {"waited", std::to_string(util::AppendFile::kLockWait.count()) + "s"}});
  }

  // GitHub shows a step's summary only while the whole file stays within
  // its limit, so the room is what earlier writers of the step have left.
  std::size_t room = report::kStepSummaryLimit;
  if (const auto size = file->size()) {
    room = *size < room ? room - static_cast<std::size_t>(*size) : 0;
  }
  // One byte of the room is the closing line feed.
  report::FittedComment fitted =
      report::fit_comment(comment, room > 0 ? room - 1 : 0, report::Measure::bytes);
  // Not even the line that says where the report is fits: appending it
  // would cost the step its whole summary, what others wrote included.
  if (fitted.text.size() + 1 > room) {
    jsonlog::info("job summary left as it is: no room within GitHub's size limit",
                  {{"bytes_left", std::to_string(room)}});
    return {};
  }
  report::log_if_shortened("job summary", fitted, report::Measure::bytes);
  fitted.text.push_back('\n');
  if (auto appended = file->append(fitted.text); !appended) return appended;
  jsonlog::info("appended job summary", {{"bytes", std::to_string(fitted.text.size())}});
  return {};
}

}  // namespace publish
