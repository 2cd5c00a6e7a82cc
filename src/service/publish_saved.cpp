/*
 * Publishes a report read back from a directory: first the job summary, then the pull-request
 * comment, and last the step outputs. Once the report is read and the settings are checked, each
 * way out goes through with_step_outputs(), so a failed publication still tells later steps the
 * verdict.
 */
#include "service/publish_saved.hpp"

#include <sys/stat.h>

#include <string>
#include <utility>

#include "jsonlog/logger.hpp"
#include "publish/github.hpp"
#include "publish/saved_report.hpp"
#include "publish/step_summary.hpp"
#include "publish/summary.hpp"
#include "service/before_command.hpp"

namespace service {

util::Status with_step_outputs(const std::string& path, const publish::StepOutputs& outputs,
                               util::Status result) {
  // Written before `result` is looked at, so a failed result does not keep the outputs back.
  auto written = publish::write_step_outputs(path, outputs);
  if (written) return result;
  if (result) return written;
  return util::fail(result.error().message() + "\n" + written.error().message());
}

util::Status publish_saved_report(const CLI& cli, const Settings& settings) {
  const std::string& dir = settings.publish_only;
  if (!cli.CMD.empty()) return util::fail(publish_only_with_command(cli.CMD.front()));
  auto saved = publish::read_saved_report(dir);
  if (!saved) return util::fail(not_a_saved_report(dir, saved.error()));
  // The returns up to here write no step outputs, since nothing has been published yet.
  if (auto checked = check_before_publishing(settings); !checked) return checked;
  jsonlog::info("publishing a saved report",
                {{"directory", dir}, {"verdict", publish::verdict_text(saved->verdict)}});

  publish::StepOutputs outputs{.verdict = saved->verdict,
                               .failed_gates = saved->failed_gates,
                               .experiment_url = std::move(saved->experiment_url),
                               .comparison_url = std::move(saved->comparison_url)};
  // The page that the saved report came with, where it is.
  const std::string page = publish::EnsureTrailingSlash(dir) + std::string(publish::kSummaryFile);
  struct stat st {};
  // A page that is missing or is not a regular file is no error: summary_path just stays unset.
  if (::stat(page.c_str(), &st) == 0 && S_ISREG(st.st_mode)) outputs.summary_path = page;

  if (auto appended = publish::append_step_summary(settings.step_summary, saved->comment);
      !appended) {
    // Ends before the comment is posted, so a failed job summary means no comment either.
    return with_step_outputs(settings.step_outputs, outputs, util::fail(appended.error()));
  }
  auto posted = publish::commentOnGithubPR(settings.comment, settings.retries, saved->comment);
  if (!posted) return with_step_outputs(settings.step_outputs, outputs, util::fail(posted.error()));
  outputs.comment_url = std::move(posted->url);
  return with_step_outputs(settings.step_outputs, outputs, {});
}

}  // namespace service
