/*
 * Lines up the metrics of two evaluation sessions and renders them as the HTML comparison table.
 * metric_figures() reads both sessions into one flat list; table_of() takes that list with the
 * gate results, puts the gated metrics first, then the changed ones, and folds unchanged ones into
 * a list of names; append_table() writes the result without going back to the sessions. Cell text
 * stays plain until append_table() escapes it, so a Table must not be filled with markup. The
 * baseline travels as a pointer that may be null, and a value a session lacks stays an empty
 * optional until it is shown as a dash.
 */
#include "report/comparison.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "gates/metrics.hpp"
#include "report/figures.hpp"

namespace report {
namespace {

constexpr std::string_view kNotThere = "\xe2\x80\x93";  // "–"

std::string value_text(const std::optional<double>& value, gates::Unit unit) {
  return value ? figure_text(*value, unit) : std::string(kNotThere);
}

MetricFigures figures_of(const gates::Metric& metric, const langsmith::Evaluation& run,
                         const langsmith::Evaluation* baseline) {
  // Without a baseline the second figure is empty, not zero, so it shows as a dash and row_of()
  // computes no change from it.
  return {metric, gates::read(run, metric),
          baseline ? gates::read(*baseline, metric) : std::nullopt};
}

// The metric's name in the row: a feedback key's average carries the key's
// count of this run.
std::string row_label(const gates::Metric& metric, const langsmith::Evaluation& run) {
  std::string label = gates::print(metric);
  if (metric.kind != gates::Metric::Kind::feedback_avg) return label;
  // The count comes from this run even when only the baseline has an average; where the read
  // yields nothing, the label stays plain.
  const std::optional<double> n =
      gates::read(run, gates::Metric{gates::Metric::Kind::feedback_count, metric.key});
  if (n) label += " (n=" + figure_text(*n, gates::Unit::count) + ")";
  return label;
}

// A label's share as a percentage: whole, else with one decimal ("70 %",
// "66.7 %").
std::string percent_text(double share) {
  char buffer[64];
  // A share of 0.7 prints as "70.0" and 2/3 as "66.7". The steps below drop a ".0" and then turn
  // the "-0" that a tiny negative share such as -0.0001 leaves behind into "0"; they depend on
  // that order.
  const auto printed =
      std::to_chars(buffer, buffer + sizeof buffer, share * 100, std::chars_format::fixed, 1);
  // printed.ptr marks the end of the digits only after a successful conversion; after a failed one
  // the buffer's content is unspecified, so none of it is used.
  std::string out(buffer, printed.ec == std::errc() ? printed.ptr : buffer);
  if (out.ends_with(".0")) out.resize(out.size() - 2);
  if (out == "-0") out = "0";
  return out + " %";
}

// "polite 70 % → 60 %, rude 30 % → 40 %": for a feedback key given as
// labels (no average, a count per label), each label of either session in
// byte order with its share in the baseline, then in this run ("–" where
// that session has no label counts for the key); empty when neither has
// any.
std::string label_shares(std::string_view key, const langsmith::Evaluation& run,
                         const langsmith::Evaluation* baseline) {
  // The labels of both sessions go into one list, so a label that only one of them has still gets
  // its pair of shares. unique() removes only equal neighbours, which is why the sort has to come
  // first.
  std::vector<std::string> labels;
  for (const langsmith::Evaluation* session : {baseline, &run}) {
    if (session == nullptr || !session->FeedbackStats) continue;
    const auto stat = session->FeedbackStats->find(key);
    if (!stat) continue;
    for (const langsmith::LabelCount& value : stat->Values) labels.push_back(value.label);
  }
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  std::string out;
  const auto share = [&](const langsmith::Evaluation* session, const std::string& label) {
    const std::optional<double> value =
        session == nullptr
            ? std::nullopt
            : gates::read(*session, gates::Metric{gates::Metric::Kind::feedback_share,
                                                  std::string(key), label});
    out += value ? percent_text(*value) : std::string(kNotThere);
  };
  for (const std::string& label : labels) {
    if (!out.empty()) out += ", ";
    out += label;
    out += ' ';
    share(baseline, label);
    out += " \xe2\x86\x92 ";  // " → "
    share(&run, label);
  }
  return out;
}

// Whether a session's key has no average because its feedback came as labels.
bool given_as_labels(const langsmith::Evaluation* session, const gates::Metric& metric) {
  if (session == nullptr) return false;
  const gates::Figure f = gates::figure(*session, metric);
  // Only the missing-average case counts; a figure that is missing for another reason keeps its
  // dash. error() is read only once the figure is known to hold no value.
  return !f && f.error() == gates::Missing::no_average;
}

// The figures alone are not enough here: the count in the label and the shares of a labelled key
// are read from the sessions again.
Table::Row row_of(const MetricFigures& figures, const langsmith::Evaluation& run,
                  const langsmith::Evaluation* baseline) {
  const gates::MetricInfo& info = gates::info(figures.metric.kind);
  Table::Row row;
  row.metric = row_label(figures.metric, run);
  row.run = value_text(figures.run, info.unit);
  row.baseline = value_text(figures.baseline, info.unit);
  row.change = figures.run && figures.baseline
                   ? change_text(*figures.run, *figures.baseline, info.unit)
                   : std::string(kNotThere);
  // A key given as labels: how each label's share moved instead.
  if (figures.metric.kind == gates::Metric::Kind::feedback_avg &&
      (given_as_labels(&run, figures.metric) || given_as_labels(baseline, figures.metric))) {
    // One labelled session is enough, so a key that changed from scores to labels between the two
    // still shows its shares. With no labels to show, the change computed above stands.
    const std::string shares = label_shares(figures.metric.key, run, baseline);
    if (!shares.empty()) row.change = shares;
  }
  return row;
}

void append_cell(std::string& out, std::string_view text, bool right, PrepOutputForGithub form) {
  out += right ? "<td align=\"right\">" : "<td>";
  append_escaped(out, text, form);
  out += "</td>";
}

}  // namespace

std::vector<MetricFigures> metric_figures(const langsmith::Evaluation& run,
                                          const langsmith::Evaluation* baseline) {
  std::vector<MetricFigures> out;
  // Stands in for the statistics of a session that has none, so the merge needs no null checks.
  // The references below may point at it, so it must live as long as they do.
  const langsmith::FeedbackStats none;
  const langsmith::FeedbackStats& a = run.FeedbackStats ? *run.FeedbackStats : none;
  const langsmith::FeedbackStats& b =
      baseline && baseline->FeedbackStats ? *baseline->FeedbackStats : none;
  // The keys of both maps merged, in their byte order.
  auto ia = a.begin();
  auto ib = b.begin();
  while (ia != a.end() || ib != b.end()) {
    std::string_view key;
    // With keys x, z in this run and x, y in the baseline, the loop yields x, y, z: x is equal on
    // both sides and advances both iterators, so it is listed once. This relies on both maps
    // iterating in ascending key order.
    if (ib == b.end() || (ia != a.end() && (*ia).key < (*ib).key)) {
      key = (*ia++).key;
    } else if (ia == a.end() || (*ib).key < (*ia).key) {
      key = (*ib++).key;
    } else {
      key = (*ia++).key;
      ++ib;
    }
    // (A label's share is gated, not listed: a key given as labels shows
    // its labels in its average's row.)
    for (const gates::MetricInfo& m : gates::kMetrics) {
      if (m.per_feedback_key && !m.per_label) {
        out.push_back(figures_of({m.kind, std::string(key)}, run, baseline));
      }
    }
  }
  for (const gates::MetricInfo& m : gates::kMetrics) {
    if (!m.per_feedback_key) out.push_back(figures_of({m.kind, {}}, run, baseline));
  }
  return out;
}

std::string comparison_url(std::string_view experiment_url, const langsmith::Baseline& baseline) {
  if (!baseline.found) return {};
  // "%2C" is an encoded comma that extends the list of sessions, so experiment_url has to end with
  // the selectedSessions value.
  return std::string(experiment_url) + "%2C" + baseline.found->ID;
}

Table table_of(const std::vector<MetricFigures>& compared, bool baseline_asked,
               const langsmith::Evaluation& run, const langsmith::Evaluation* baseline,
               const gates::Results& gates) {
  Table table;
  table.baseline_columns = baseline_asked;
  table.gate_columns = !gates.conditions.empty();

  // The gated metrics, each once, with every condition on it.
  std::vector<gates::Metric> gated;
  for (std::size_t i = 0; i < gates.conditions.size(); ++i) {
    const gates::Condition& condition = gates.conditions[i];
    // gated and table.rows grow together in this loop, so one index serves both. A row added to
    // the table before the loop ends by other means would attach conditions to the wrong metric.
    std::size_t at = 0;
    while (at < gated.size() && !(gated[at] == condition.metric)) ++at;
    if (at == gated.size()) {
      gated.push_back(condition.metric);
      table.rows.push_back(row_of(figures_of(condition.metric, run, baseline), run, baseline));
    }
    // The reference is taken after the push_back above, which may move the rows.
    Table::Row& row = table.rows[at];
    if (!row.gate.empty()) row.gate += "; ";
    row.gate += gates::print(condition.op) + " " + gates::print(condition.bound);
    // A condition without an outcome counts as not held. A failure sticks: the outcomes held,
    // failed, held leave the row failed, because held is set only on a row that has no mark yet.
    const bool held = i < gates.outcomes.size() && gates.outcomes[i].held;
    if (!held) {
      row.mark = Table::Row::Mark::failed;
    } else if (row.mark == Table::Row::Mark::none) {
      row.mark = Table::Row::Mark::held;
    }
  }

  // The baseline columns can still be on here, when one was asked for but is null; the gated rows
  // then show dashes in them.
  if (baseline == nullptr) return table;
  std::vector<Table::Row> own;  // the session's own metrics, after the feedback keys'
  for (const MetricFigures& figures : compared) {
    bool is_gated = false;
    for (const gates::Metric& metric : gated) is_gated = is_gated || metric == figures.metric;
    if (is_gated) continue;
    const bool both = figures.run && figures.baseline;
    // Exact equality is meant: a difference too small to survive rounding still gets a row of its
    // own. An unchanged count is dropped without being named, as its average's label already
    // carries it.
    if (both && *figures.run == *figures.baseline) {
      if (figures.metric.kind == gates::Metric::Kind::feedback_count) continue;
      // Of 23 unchanged metrics, 20 are named and unchanged_not_named ends at 3, which prints as
      // "and 3 more".
      if (table.unchanged.size() < kUnchangedNamed) {
        table.unchanged.push_back(gates::print(figures.metric));
      } else {
        ++table.unchanged_not_named;
      }
      continue;
    }
    const bool per_key = gates::info(figures.metric.kind).per_feedback_key;
    // A key's count is in its average's label; a row of its own only shows
    // how it changed.
    if (figures.metric.kind == gates::Metric::Kind::feedback_count && !both) continue;
    Table::Row row = row_of(figures, run, baseline);
    row.feedback = per_key;
    (per_key ? table.rows : own).push_back(std::move(row));
  }
  for (Table::Row& row : own) table.rows.push_back(std::move(row));
  return table;
}

void append_table(std::string& out, const Table& table, PrepOutputForGithub form) {
  const auto line_start = [&out] {
    if (!out.empty() && out.back() != '\n') out += '\n';
  };
  if (!table.rows.empty()) {
    line_start();
    // The constants start with a line feed so that a search matches only at the start of a line.
    // That line feed is already in out or not needed, so it is cut off here and for the feedback
    // rows below.
    out += kComparisonTableStart.substr(1);
    out += "<tr>";
    if (table.gate_columns) out += "<th></th>";
    out += "<th align=\"left\">metric</th><th align=\"right\">this run</th>";
    if (table.baseline_columns) {
      out += "<th align=\"right\">baseline</th><th align=\"right\">change</th>";
    }
    if (table.gate_columns) out += "<th align=\"left\">gate</th>";
    out += "</tr>\n";
    for (const Table::Row& row : table.rows) {
      out += row.feedback ? kFeedbackRowStart.substr(1) : std::string_view("<tr>");
      if (table.gate_columns) {
        switch (row.mark) {
          case Table::Row::Mark::failed:
            out += "<td class=\"failed\">\xe2\x9d\x8c</td>";
            break;
          case Table::Row::Mark::held:
            out += "<td class=\"held\">\xe2\x9c\x85</td>";
            break;
          case Table::Row::Mark::none:
            out += "<td></td>";
            break;
        }
      }
      append_cell(out, row.metric, false, form);
      append_cell(out, row.run, true, form);
      if (table.baseline_columns) {
        append_cell(out, row.baseline, true, form);
        append_cell(out, row.change, true, form);
      }
      // The cells must appear under the same two column flags as the headings above, or the row
      // shifts against them.
      if (table.gate_columns) append_cell(out, row.gate, false, form);
      out += "</tr>\n";
    }
    out += "</table>";
  }
  if (!table.unchanged.empty()) {
    line_start();
    out += "<p>unchanged: ";
    for (std::size_t i = 0; i < table.unchanged.size(); ++i) {
      if (i > 0) out += ", ";
      append_escaped(out, table.unchanged[i], form);
    }
    if (table.unchanged_not_named > 0) {
      out += " and " + std::to_string(table.unchanged_not_named) + " more";
    }
    out += "</p>";
  }
}

}  // namespace report
