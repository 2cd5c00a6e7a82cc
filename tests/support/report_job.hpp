#pragma once

#include <string>

#include "support/github_standin.hpp"
#include "support/langsmith_standin.hpp"
#include "support/run_binary.hpp"

namespace testsupport {

// The job around a run of the real binary, for process-level tests of what
// it makes of an experiment: a fake evaluation command on PATH, the
// LangSmith and GitHub stand-ins, and the environment of a pull-request
// build whose experiment is named by the flag.
//
// The fake command "langsmith" notes in the file `record` that it ran, says
// "evaluation output", and exits with the status in FAKE_STATUS (0 when
// unset); with FAKE_WAIT set it writes "waiting" to the record and then
// sleeps (as the process itself), for tests that signal the tool meanwhile.
class ReportJob {
 public:
  ReportJob();

  // The run of experiment `name` with results in <dir>/results.
  Invocation invocation(const std::string& name) const;

  std::string summary() const;  // <dir>/results/summary.html, or ""
  bool summary_written() const;
  bool command_ran() const;
  // Waits (at most ten seconds) until the command has written "waiting".
  bool command_waiting() const;

  TempDir dir;
  LangSmithStandIn langsmith;
  GitHubStandIn github;
};

}  // namespace testsupport
