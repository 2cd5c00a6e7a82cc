#include <string>
#include <utility>

#include "gates/gates.hpp"
#include "process/signal_text.hpp"
#include "service/cli.hpp"
#include "service/publish_saved.hpp"
#include "service/settings.hpp"
#include "service/stages.hpp"
#include "util/termination.hpp"

namespace service {
namespace {

// What a stage's failure means besides its own error.
enum class Failure {
  ends,         // the run ends with the error
  unpublished,  // the report did not go out: the failed gates follow the error
};

struct Stage {
  util::Status (*run)(RunState&);
  Failure failure = Failure::ends;
};

// The stages of a run once its settings are read, in order; the first that
// fails ends it. (The step outputs are written as the run ends: ending().)
constexpr Stage kStages[] = {
    {check_command},
    {run_command},
    {look_up_session},
    {settle_figures},
    {look_up_baseline},
    {compare_by_example},
    {judge_gates},
    {make_overview},
    {render_page},
    {save_page, Failure::unpublished},
    {save_report_for_later, Failure::unpublished},
    {write_job_summary, Failure::unpublished},
    {post_comment, Failure::unpublished},
    {let_gates_decide},
};

// How a run ends: with `result`, the last stage's, composed as follows.
// - The command's own failure, when the run went on after it, comes first,
//   whatever error follows; with none following, it is the run's error.
// - A report that did not go out is said first, then the gates that
//   failed: the verdict is not lost.
// - Once the run has a verdict, the step outputs are written, however it
//   ends; a failure to write them follows the run's own error.
util::Status ending(const RunState& run, Failure failure, util::Status result) {
  if (!result) {
    util::Error error = std::move(result.error());
    if (failure == Failure::unpublished && !run.gates.all_held()) {
      error = util::Error(error.message() + "\n" +
                          gates::failure_message(run.gates.conditions, run.gates.outcomes));
    }
    if (run.failed_command) {
      error = util::Error(run.failed_command->message() + "\n" + error.message());
    }
    result = util::fail(std::move(error));
  } else if (run.failed_command) {
    result = util::fail(*run.failed_command);
  }
  if (!run.outputs) return result;
  return with_step_outputs(run.settings.step_outputs, *run.outputs, std::move(result));
}

util::Status run_stages(CLI& cli, const Environment& environment) {
  // A wrong setting is reported now rather than after a long evaluation.
  const auto settings = read_settings(environment);
  if (!settings) return util::fail(settings.error());
  if (!settings->publish_only.empty()) return publish_saved_report(cli, *settings);

  RunState run{.cli = cli, .settings = *settings};
  for (const Stage& stage : kStages) {
    if (auto done = stage.run(run); !done) return ending(run, stage.failure, std::move(done));
  }
  return ending(run, Failure::ends, {});
}

}  // namespace

util::Status Run(CLI& cli, const Environment& environment) {
  util::Status status = run_stages(cli, environment);
  // A termination signal caught after the command stops the stage it came
  // to (no request or file goes out after it), and nothing after that stage
  // runs; however the stage ended, the run ends as the signal says.
  if (const int caught = util::termination_signal(); caught != 0) {
    return util::fail("interrupted by signal: " + process::signal_text(caught));
  }
  return status;
}

}  // namespace service
