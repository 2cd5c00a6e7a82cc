/*
 * Fills run.session, run.baseline and run.examples in turn, each lookup starting from what the one
 * before it left in the RunState. The baseline is sought for run.session.first, so the session has
 * to be found first.
 */
#include "langsmith/settle.hpp"
#include "langsmith/unreported.hpp"
#include "service/stages.hpp"

namespace service {

util::Status look_up_session(RunState& run) {
  return take(langsmith::GetSessionInfo(run.endpoint, run.cli.LangsmithExperimentName, std::nullopt,
                                        run.command_start),
              run.session);
}

util::Status settle_figures(RunState& run) {
  langsmith::settle_session_info(run.endpoint, run.settings.settle, run.session);
  // Comes after settling, so that it judges the figures as last read.
  langsmith::warn_unreported(run.session.first);
  return {};
}

util::Status look_up_baseline(RunState& run) {
  return take(langsmith::find_baseline(run.endpoint, run.settings.baseline, run.session.first),
              run.baseline);
}

util::Status compare_by_example(RunState& run) {
  run.examples = langsmith::compare_examples(run.endpoint, run.settings.examples, run.session.first,
                                             run.baseline);
  return {};
}

}  // namespace service
