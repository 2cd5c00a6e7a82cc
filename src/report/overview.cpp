/*
 * Turns the findings of a run into the plain-text parts shown above its report and writes them as
 * HTML. overview_of() decides whether there is anything to show, computes the metric figures once
 * and gives the same figures to the verdict line and the table. Text stays unescaped in the
 * Overview until append_overview() writes it for one form; the verdict line is left to that
 * function's caller. artifacts_url() builds an address that comes back in through RunFacts.
 */
#include "report/overview.hpp"

#include "links/links.hpp"
#include "report/json_to_html.hpp"
#include "report/verdict.hpp"
#include "util/ascii.hpp"
#include "util/percent.hpp"

namespace report {

const std::string_view kOverviewStyle =
    "<style>\n"
    "\tbody {\n\t\tfont-family: Roboto, \"Helvetica Neue\", Helvetica, Arial, sans-serif;\n"
    "\t\tcolor: #161616;\n\t}\n"
    "\tbody > h1 {\n\t\tfont-size: 1.4em;\n\t}\n"
    "\ttable.comparison {\n\t\tborder-collapse: collapse;\n\t\tmargin: 0.5em 0;\n\t}\n"
    "\ttable.comparison th, table.comparison td {\n\t\tborder: 1px solid #d0d7de;\n"
    "\t\tpadding: 4px 10px;\n\t}\n"
    "\ttable.comparison th {\n\t\tbackground: #f6f8fa;\n\t}\n"
    "\ttable.comparison td[align=\"right\"] {\n\t\tfont-variant-numeric: tabular-nums;\n"
    "\t\twhite-space: nowrap;\n\t}\n"
    "\ttd.failed {\n\t\tbackground: #ffebe9;\n\t\tcolor: #cf222e;\n\t}\n"
    "\ttd.held {\n\t\tbackground: #dafbe1;\n\t\tcolor: #1a7f37;\n\t}\n"
    "</style>\n";

namespace {

// Decides between a link and bare text in append_overview(); an empty address gives bare text.
bool is_link(std::string_view url) {
  return !url.empty() && links::is_request_uri(url) && !links::has_script_scheme(url);
}

}  // namespace

std::string artifacts_url(std::string_view server_url, std::string_view repository,
                          std::string_view run_id) {
  while (server_url.ends_with('/')) server_url.remove_suffix(1);
  const bool web = server_url.starts_with("https://") || server_url.starts_with("http://");
  const std::size_t slash = repository.find('/');
  // npos is ruled out first, since slash + 1 would then wrap to 0. "o/r" passes; "/r", "o/" and
  // "o/r/x" do not.
  const bool one_slash = slash != std::string_view::npos && slash > 0 &&
                         slash + 1 < repository.size() &&
                         repository.find('/', slash + 1) == std::string_view::npos;
  // The loop below does nothing for an empty run id, so emptiness has to be settled in the
  // starting value.
  bool number = !run_id.empty();
  for (const char c : run_id) number = number && util::is_ascii_digit(c);
  // A user part would show its password in the comment.
  const std::size_t host = server_url.find("://") + 3;
  // Only the part up to the next "/" is searched, so an "@" in the path does not count. `web` is
  // tested first because without "://" `host` wraps to 2, and substr() throws when the string is
  // shorter than that.
  const bool user = web && server_url.substr(host, server_url.find('/', host) - host).find('@') !=
                               std::string_view::npos;
  if (!web || user || !one_slash || !number || !is_link(server_url)) return "";
  // Owner and repository stay one path segment each, "." and ".." too.
  const auto segment = [](std::string_view name) {
    const bool dots = name == "." || name == "..";
    return util::percent_encode(name, [dots](unsigned char c) {
      return util::is_ascii_alnum(static_cast<char>(c)) || c == '-' || c == '_' ||
             (c == '.' && !dots);
    });
  };
  std::string out(server_url);
  out += '/';
  out += segment(repository.substr(0, slash));
  out += '/';
  out += segment(repository.substr(slash + 1));
  out += "/actions/runs/";
  out += run_id;
  out += "#artifacts";
  return out;
}

std::optional<Overview> overview_of(const RunFacts& facts) {
  const bool baseline_asked = facts.baseline.request.kind != langsmith::BaselineRequest::Kind::none;
  if (!baseline_asked && facts.gates.conditions.empty() && !facts.failed_command) {
    return std::nullopt;
  }
  // Null both when no baseline was asked for and when none was found; baseline_asked tells the two
  // apart for table_of().
  const langsmith::Evaluation* base = facts.baseline.found ? &*facts.baseline.found : nullptr;
  std::vector<MetricFigures> compared;
  if (base) compared = metric_figures(facts.run, base);

  Overview overview;
  overview.verdict = verdict_line({.experiment_name = facts.experiment_name,
                                   .baseline = facts.baseline,
                                   .gates = facts.gates,
                                   .compared = compared,
                                   .failed_command = facts.failed_command,
                                   .examples = facts.examples});
  overview.table = table_of(compared, baseline_asked, facts.run, base, facts.gates);
  if (facts.examples != nullptr) overview.examples = example_lines(*facts.examples);

  overview.links.push_back({"Experiment", std::string(facts.experiment_url), ""});
  if (base) {
    overview.links.push_back({"Comparison with " + base->Name,
                              comparison_url(facts.experiment_url, facts.baseline), ""});
  }
  // With an empty artifacts address this entry reads "summary.html among the CI job's artifacts",
  // without a link.
  overview.links.push_back(
      {"summary.html", std::string(facts.artifacts_url), " among the CI job's artifacts"});
  return overview;
}

void append_overview(std::string& out, const Overview& overview, PrepOutputForGithub form) {
  append_table(out, overview.table, form);
  append_examples(out, overview.examples, form);
  // Starts the paragraph on a line of its own whether or not the parts above ended with a line
  // feed; an empty buffer gets none.
  if (!out.empty() && out.back() != '\n') out += '\n';
  out += "<p>";
  for (std::size_t i = 0; i < overview.links.size(); ++i) {
    const Overview::Link& link = overview.links[i];
    if (i > 0) out += " \xc2\xb7 ";
    if (is_link(link.url)) {
      append_link(out, "", link.url, link.text, NewWindow::yes, form);
    } else {
      append_escaped(out, link.text, form);
    }
    append_escaped(out, link.after, form);
  }
  out += "</p>";
}

// A new text member of Overview has to be tested here too, or a difference between the two forms
// would go unnoticed.
bool holds_control_characters(const Overview& overview) {
  if (holds_control_characters(overview.verdict)) return true;
  for (const Table::Row& row : overview.table.rows) {
    // The list holds pointers because a braced list of strings would copy each one.
    for (const std::string* text : {&row.metric, &row.run, &row.baseline, &row.change, &row.gate}) {
      if (holds_control_characters(*text)) return true;
    }
  }
  for (const std::string& name : overview.table.unchanged) {
    if (holds_control_characters(name)) return true;
  }
  for (const Overview::Link& link : overview.links) {
    if (holds_control_characters(link.text) || holds_control_characters(link.after)) return true;
  }
  return holds_control_characters(overview.examples);
}

}  // namespace report
