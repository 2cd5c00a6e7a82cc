#pragma once

#include <string>
#include <string_view>

#include "publish/step_outputs.hpp"
#include "util/error.hpp"

namespace publish {

// The files every run saves beside summary.html, so that a later run can
// publish the report with nothing else (no evaluation, no lookup): the
// comment form as it is, and the verdict and the figures of the step
// outputs.
inline constexpr std::string_view kCommentFile = "comment.html";
inline constexpr std::string_view kReportFile = "report.json";

// A report as a run saved it.
struct SavedReport {
  std::string comment;  // the comment form, whole (fitted when it is posted)
  Verdict verdict = Verdict::no_gates;
  int failed_gates = 0;
  std::string experiment_url;
  std::string comparison_url;  // empty: no baseline found
};

// report.json's text, from the verdict, the count and the two addresses of
// `outputs`: {"quorvane_report":1,"verdict":"...","failed_gates":N,
// "experiment_url":"...","comparison_url":"..."} and a line feed.
std::string saved_report_json(const StepOutputs& outputs);

// Writes `comment` (the comment form) to comment.html and report.json into
// `location` (ending with "/"), each replaced as a whole (0644 when new).
// Fails with the file system's error for the file.
util::Status save_report(const std::string& location, std::string_view comment,
                         const StepOutputs& outputs);

// The report saved in the directory `dir`. Fails with the file system's
// error ("open DIR/report.json: no such file or directory"), the JSON
// reader's, or "DIR/report.json is not a report that quorvane saved: ...".
// The directory's files may come from anyone (a fork's pull request): each
// is read up to 64 MiB, and every member of report.json is checked.
util::Result<SavedReport> read_saved_report(const std::string& dir);

}  // namespace publish
