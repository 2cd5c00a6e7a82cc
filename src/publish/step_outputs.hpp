#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace publish {

// How a run came out, as its step outputs and its saved report tell it.
enum class Verdict {
  passed,          // every gate held
  failed,          // a gate failed
  command_failed,  // the evaluation command failed (whatever the gates say)
  no_gates,        // the command succeeded and there were no gates
};

// "passed", "failed", "command-failed", "no-gates".
std::string_view verdict_text(Verdict verdict);
// The verdict that `text` names, or nothing.
std::optional<Verdict> verdict_from_text(std::string_view text);

// What the step tells the steps after it (GitHub Actions' step outputs).
// (Every member has an initializer, so that a caller may name only some.)
struct StepOutputs {
  Verdict verdict = Verdict::no_gates;
  int failed_gates = 0;
  std::string experiment_url = {};  // the experiment's page
  std::string comparison_url = {};  // its comparison with the baseline; empty: none found
  std::string comment_url = {};     // the pull-request comment; empty: none posted
  std::string summary_path = {};    // the summary.html written; empty: none
};

// The outputs in the form GitHub reads from GITHUB_OUTPUT, one entry each,
// in the order verdict, failed-gates, experiment-url, comparison-url,
// comment-url, summary-path: "name=value\n", or, for a value holding a
// line break (a line feed or a carriage return, which GitHub also reads as
// one), "name<<DELIMITER\nvalue\nDELIMITER\n" with a delimiter that the
// value does not hold, so that no value can end its entry early or add
// an entry of its own.
std::string step_outputs_text(const StepOutputs& outputs);

// Appends the outputs to the file `path` (GitHub Actions names one in
// GITHUB_OUTPUT for every step); nothing when `path` is empty. Fails with
// the file system's error ("open PATH: reason", "write PATH: reason").
util::Status write_step_outputs(const std::string& path, const StepOutputs& outputs);

}  // namespace publish
