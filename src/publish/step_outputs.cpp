/*
 * Writes a run's outcome as the name and value entries that later CI steps read, and maps verdicts
 * to and from their text. write_step_outputs builds the whole text first and appends it in one
 * call. The same verdict words go into the saved report, so a changed spelling makes reports saved
 * earlier unreadable.
 */
#include "publish/step_outputs.hpp"

#include <string>

#include "util/append_file.hpp"

namespace publish {
namespace {

// Indexed by Verdict's numeric value, so the order must match the enum's.
constexpr std::string_view kVerdicts[] = {"passed", "failed", "command-failed", "no-gates"};

// The first of "quorvane_eof", "quorvane_eof_1", ... that `value` does not
// hold anywhere.
std::string delimiter_for(std::string_view value) {
  std::string delimiter = "quorvane_eof";
  // Tries names until one is absent: a value holding "quorvane_eof_1" also contains
  // "quorvane_eof", so it gets "quorvane_eof_2".
  for (int n = 1; value.find(delimiter) != std::string_view::npos; ++n) {
    delimiter = "quorvane_eof_" + std::to_string(n);
  }
  return delimiter;
}

void append_entry(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  if (value.find_first_of("\r\n") == std::string_view::npos) {
    out += '=';
    out += value;
    out += '\n';
    return;
  }
  // The value "a\nb" under the name x becomes the lines x<<quorvane_eof, a, b and quorvane_eof.
  const std::string delimiter = delimiter_for(value);
  out.append("<<").append(delimiter).append("\n");
  out.append(value).append("\n");
  out.append(delimiter).append("\n");
}

}  // namespace

std::string_view verdict_text(Verdict verdict) {
  return kVerdicts[static_cast<std::size_t>(verdict)];
}

std::optional<Verdict> verdict_from_text(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kVerdicts); ++i) {
    // The match is exact, including case: "failed" is at index 1 and gives Verdict::failed,
    // "Failed" gives nothing.
    if (kVerdicts[i] == text) return static_cast<Verdict>(i);
  }
  return std::nullopt;
}

std::string step_outputs_text(const StepOutputs& outputs) {
  std::string out;
  append_entry(out, "verdict", verdict_text(outputs.verdict));
  append_entry(out, "failed-gates", std::to_string(outputs.failed_gates));
  append_entry(out, "experiment-url", outputs.experiment_url);
  append_entry(out, "comparison-url", outputs.comparison_url);
  append_entry(out, "comment-url", outputs.comment_url);
  append_entry(out, "summary-path", outputs.summary_path);
  return out;
}

util::Status write_step_outputs(const std::string& path, const StepOutputs& outputs) {
  if (path.empty()) return {};
  auto file = util::AppendFile::open(path, 0644);
  if (!file) return util::fail(std::move(file.error()));
  return file->append(step_outputs_text(outputs));
}

}  // namespace publish
