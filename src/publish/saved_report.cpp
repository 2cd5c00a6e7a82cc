/*
 * Keeps a finished report as two files, the comment form and a small JSON record, and reads them
 * back for a later run. saved_report_json and decode are the two halves of one format, so a
 * member's name or type has to change in both. Reading goes from strict to stricter: the JSON
 * reader's status comes first, then the format number, the presence of each member and the
 * verdict's spelling. Only a record that passes all of these gets its comment loaded.
 */
#include "publish/saved_report.hpp"

#include <optional>
#include <string>

#include "http/client.hpp"
#include "json/escape.hpp"
#include "json/number.hpp"
#include "json/read_object.hpp"
#include "json/reader.hpp"
#include "publish/summary.hpp"
#include "util/file.hpp"
#include "util/quote.hpp"

namespace publish {
namespace {

constexpr std::string_view kFormatMember = "quorvane_report";
constexpr int kFormat = 1;
// Applies to each of the two files separately.
constexpr std::size_t kMaxFileBytes = 64 * http::kMiB;

// Starts with a comma, so it can only follow a member that is already written.
void append_member(std::string& out, std::string_view name, std::string_view text) {
  out += ',';
  json::append_string_literal(out, name);
  out += ':';
  json::append_string_literal(out, text);
}

// The members as read, each present or not.
struct Members {
  // Optional, so that a missing member differs from an empty one: "comparison_url":"" is present
  // and valid, while leaving it out gets the record refused.
  std::optional<int> format;
  std::optional<std::string> verdict;
  std::optional<int> failed_gates;
  std::optional<std::string> experiment_url;
  std::optional<std::string> comparison_url;
};

// On another type `out` stays as it was and the mismatch goes to the reader, whose status decode
// checks at the end.
void read_text(json::Reader& r, std::string_view name, std::optional<std::string>& out) {
  if (r.peek() != json::Kind::String) {
    r.skip_mismatch("SavedReport." + std::string(name) + " of type string");
    return;
  }
  out = std::string(r.read_string());
}

void read_count(json::Reader& r, std::string_view name, std::optional<int>& out) {
  if (r.peek() != json::Kind::Number) {
    r.skip_mismatch("SavedReport." + std::string(name) + " of type int");
    return;
  }
  const std::string_view literal = r.read_number();
  const auto value = json::to_int32(literal);
  // Refuses a literal that gives no 32-bit value as well as a negative one: -1 converts, but is no
  // count.
  if (!value || *value < 0) {
    r.number_mismatch(literal, "SavedReport." + std::string(name) + " of type int");
    return;
  }
  out = *value;
}

util::Result<Members> decode(std::string_view text) {
  Members m;
  json::Reader r(text);
  json::read_object(r, "value of type SavedReport", json::NullObject::mismatch,
                    [&](std::string_view key) {
                      if (key == kFormatMember) {
                        read_count(r, key, m.format);
                      } else if (key == "verdict") {
                        read_text(r, key, m.verdict);
                      } else if (key == "failed_gates") {
                        read_count(r, key, m.failed_gates);
                      } else if (key == "experiment_url") {
                        read_text(r, key, m.experiment_url);
                      } else if (key == "comparison_url") {
                        read_text(r, key, m.comparison_url);
                      } else {
                        // The value has to be consumed even when its name is unknown, or the
                        // reader would not stand at the next member. Extra members therefore do no
                        // harm.
                        r.skip_value();
                      }
                    });
  r.finish();
  // The callbacks return nothing, so this is where their mismatches and any syntax error come out;
  // `m` may be half filled until then.
  if (auto status = r.status(); !status) return util::fail(std::move(status.error()));
  return m;
}

}  // namespace

std::string saved_report_json(const StepOutputs& outputs) {
  std::string out = "{";
  json::append_string_literal(out, kFormatMember);
  out += ':' + std::to_string(kFormat);
  append_member(out, "verdict", verdict_text(outputs.verdict));
  // Written bare rather than through append_member, which quotes its value: read_count accepts
  // only a JSON number.
  out += ",\"failed_gates\":" + std::to_string(outputs.failed_gates);
  append_member(out, "experiment_url", outputs.experiment_url);
  append_member(out, "comparison_url", outputs.comparison_url);
  out += "}\n";
  return out;
}

util::Status save_report(const std::string& location, std::string_view comment,
                         const StepOutputs& outputs) {
  // The comment goes first, so when it can't be written, report.json is left untouched.
  if (auto saved = util::replace_file(location + std::string(kCommentFile), comment, 0644);
      !saved) {
    return saved;
  }
  return util::replace_file(location + std::string(kReportFile), saved_report_json(outputs), 0644);
}

util::Result<SavedReport> read_saved_report(const std::string& dir) {
  const std::string location = EnsureTrailingSlash(dir);
  const std::string path = location + std::string(kReportFile);
  auto text = util::read_file_at_most(path, kMaxFileBytes);
  if (!text) return util::fail(std::move(text.error()));
  auto members = decode(*text);
  if (!members) return util::fail(std::move(members.error()));

  const auto refused = [&](std::string_view why) {
    return util::fail(util::shown(path) +
                      " is not a report that quorvane saved: " + std::string(why));
  };
  // An absent format compares unequal to 1 too, so this one test covers both a missing and a
  // different number.
  if (members->format != kFormat) return refused("no \"quorvane_report\": 1 in it");
  if (!members->verdict || !members->failed_gates || !members->experiment_url ||
      !members->comparison_url) {
    return refused("want \"verdict\", \"failed_gates\", \"experiment_url\" and \"comparison_url\"");
  }
  // The presence check above has to come first, since this and the lines below dereference the
  // optionals.
  const auto verdict = verdict_from_text(*members->verdict);
  if (!verdict) return refused("unknown verdict " + util::quoted(*members->verdict));
  auto comment = util::read_file_at_most(location + std::string(kCommentFile), kMaxFileBytes);
  if (!comment) return util::fail(std::move(comment.error()));

  SavedReport report;
  report.comment = std::move(*comment);
  report.verdict = *verdict;
  report.failed_gates = *members->failed_gates;
  report.experiment_url = std::move(*members->experiment_url);
  report.comparison_url = std::move(*members->comparison_url);
  return report;
}

}  // namespace publish
