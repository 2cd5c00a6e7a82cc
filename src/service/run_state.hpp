#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "gates/gates.hpp"
#include "langsmith/baseline.hpp"
#include "langsmith/example_comparison.hpp"
#include "langsmith/sessions.hpp"
#include "publish/step_outputs.hpp"
#include "report/json_to_html.hpp"
#include "report/overview.hpp"
#include "service/cli.hpp"
#include "service/settings.hpp"
#include "util/error.hpp"

namespace service {

// What a run has found out and made so far: each of its stages reads what
// the stages before it left here and adds its own part.
struct RunState {
  CLI& cli;
  const Settings& settings;

  // The LangSmith API as the lookups reach it, once the command has its
  // endpoint.
  langsmith::Endpoint endpoint = {};
  // When the command started: the experiment it records is not older.
  std::chrono::system_clock::time_point command_start = {};
  // The command's own failure, when the run goes on to report it.
  std::optional<util::Error> failed_command = {};

  // The session's record, until rendering takes it over.
  langsmith::SessionInfo session = {};
  langsmith::Baseline baseline = {};
  langsmith::ExampleComparison examples = {};
  gates::Results gates = {};
  // The verdict and the table above the record's report, where the run has
  // them.
  std::optional<report::Overview> overview = {};

  // The page, until it becomes the comment once it is on disk.
  report::RenderedReport summaryHTMLForArtifact = {};
  std::string summaryHTMLForGitHub = {};

  // What the step tells the steps after it: there once the run has a
  // verdict (its command failed, or the gates were checked).
  std::optional<publish::StepOutputs> outputs = {};
};

// For a stage that keeps what a step gives: `into` takes the value of
// `result`, whose error is the stage's.
template <class T>
util::Status take(util::Result<T>&& result, T& into) {
  if (!result) return util::fail(std::move(result.error()));
  into = std::move(*result);
  return {};
}

}  // namespace service
