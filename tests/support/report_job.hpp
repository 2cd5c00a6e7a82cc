#pragma once

#include <string>

#include "support/github_standin.hpp"
#include "support/langsmith_standin.hpp"
#include "support/run_binary.hpp"

namespace testsupport {

// A fake evaluation command in a directory of its own, for process-level
// tests of the real binary: "langsmith" on PATH notes in the file `record`
// that it ran, says "evaluation output", and exits with the status in
// FAKE_STATUS (0 when unset); with FAKE_WAIT set it writes "waiting" to the
// record and then sleeps (as the process itself), for tests that signal the
// tool meanwhile.
class FakeEvaluation {
 public:
  FakeEvaluation();

  // The run of experiment `name` against the LangSmith API at `endpoint`,
  // with results in <dir>/results; no key, no GitHub settings.
  Invocation invocation(const std::string& name, const std::string& endpoint) const;

  std::string summary() const;  // <dir>/results/summary.html, or ""
  bool summary_written() const;
  bool command_ran() const;
  // Waits (at most ten seconds) until the command has written "waiting".
  bool command_waiting() const;

  TempDir dir;
};

// The whole job around a run: the fake command, the LangSmith and GitHub
// stand-ins, and the environment of a pull-request build whose experiment
// is named by the flag.
class ReportJob : public FakeEvaluation {
 public:
  // The run of experiment `name` at the stand-ins.
  Invocation invocation(const std::string& name) const;

  LangSmithStandIn langsmith;
  GitHubStandIn github;
};

}  // namespace testsupport
