#include "report/comparison.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

#include "gates/metrics.hpp"
#include "links/links.hpp"
#include "report/json_to_html.hpp"
#include "util/ascii.hpp"

namespace report {
namespace {

// The digits before the point (after any sign) in groups of three,
// separated by a blank.
std::string grouped(std::string_view number) {
  std::size_t begin = number.empty() || (number[0] != '-' && number[0] != '+') ? 0 : 1;
  std::size_t end = begin;
  while (end < number.size() && util::is_ascii_digit(number[end])) ++end;
  std::string out(number.substr(0, begin));
  for (std::size_t i = begin; i < end; ++i) {
    if (i > begin && (end - i) % 3 == 0) out.push_back(' ');
    out.push_back(number[i]);
  }
  out.append(number.substr(end));
  return out;
}

// `value` with `decimals` digits after the point, a "+" before a positive
// value and no sign for one that rounds to zero.
std::string fixed(double value, int decimals) {
  char buffer[512];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) return "?";
  std::string text(buffer, result.ptr);
  if (!std::isfinite(value)) return text;
  const bool zero = text.find_first_of("123456789") == std::string::npos;
  if (zero && text.starts_with('-')) text.erase(0, 1);
  if (!zero && value > 0) text.insert(0, 1, '+');
  return grouped(text);
}

int decimals_for(double a, double b) {
  const double larger = std::max(std::fabs(a), std::fabs(b));
  if (!(larger > 0) || !std::isfinite(larger)) return 3;
  const int wanted = 2 - static_cast<int>(std::floor(std::log10(larger)));
  return std::clamp(wanted, 3, 15);
}

// One entry in the report's style: "\t<li class="entry" id="KEY"><span
// class="key"><strong>KEY:</strong></span> " and the value's HTML.
void append_entry(std::string& out, std::string_view id, std::string_view key,
                  std::string_view value_html) {
  out += "\t<li class=\"entry\" id=\"";
  append_escaped(out, id);
  out += "\"><span class=\"key\"><strong>";
  append_escaped(out, key);
  out += ":</strong></span> ";
  out += value_html;
  out += "</li>\n";
}

std::string link_or_text(std::string_view url, std::string_view text) {
  std::string out;
  if (!url.empty() && links::is_request_uri(url) && !links::has_script_scheme(url)) {
    append_link(out, "", url, text, NewWindow::yes);
  } else {
    append_escaped(out, text);
  }
  return out;
}

// What stands for a figure the service did not report.
constexpr std::string_view kNotReported = "\u2013";

struct Row {
  gates::Metric metric;
  gates::Figure run, baseline;
  Figure figure = Figure::real;
  bool feedback = false;
  std::string change = {};  // instead of the change of the two values, when set
};

// A session's value in its cell: empty when the session does not have the
// metric, a dash when the service did not report it.
void append_cell(std::string& out, const gates::Figure& value) {
  if (value) {
    append_number(out, *value);
  } else if (value.error() != gates::Missing::absent) {
    out += kNotReported;
  }
}

void append_row(std::string& out, const Row& row) {
  out += row.feedback ? kFeedbackRowStart.substr(1) : std::string_view("<tr>");
  out += "<td>";
  append_escaped(out, gates::print(row.metric));
  out += "</td><td>";
  append_cell(out, row.run);
  out += "</td><td>";
  append_cell(out, row.baseline);
  out += "</td><td>";
  const auto absent = [](const gates::Figure& f) {
    return !f && f.error() == gates::Missing::absent;
  };
  if (!row.change.empty()) {
    out += row.change;
  } else if (row.run && row.baseline) {
    out += change_text(*row.run, *row.baseline, row.figure);
  } else if (absent(row.baseline)) {
    out += "new";
  } else if (absent(row.run)) {
    out += "gone";
  } else {
    out += kNotReported;
  }
  out += "</td></tr>\n";
}

// "polite 70 % \u2192 60 %, rude 30 % \u2192 40 %": each label of a feedback
// key given as labels in either session, in byte order, with its share in
// the baseline, then in this run (a dash where that session has no label
// counts for the key); empty when neither has any.
std::string label_shares(std::string_view key, const langsmith::Evaluation& run,
                         const langsmith::Evaluation& baseline) {
  std::vector<std::string> labels;
  for (const langsmith::Evaluation* session : {&baseline, &run}) {
    if (!session->FeedbackStats) continue;
    const auto stat = session->FeedbackStats->find(key);
    if (!stat) continue;
    for (const langsmith::LabelCount& value : stat->Values) labels.push_back(value.label);
  }
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());

  std::string out;
  const auto share = [&](const langsmith::Evaluation& session, std::string_view label) {
    const gates::Figure f = gates::read(
        session, {gates::Metric::Kind::feedback_share, std::string(key), std::string(label)});
    if (!f) {
      out += kNotReported;
      return;
    }
    // Whole percents, else one decimal: 70 %, 66.7 %.
    std::string percent = fixed(*f * 100, 1);
    if (percent.starts_with('+')) percent.erase(0, 1);
    if (percent.ends_with(".0")) percent.resize(percent.size() - 2);
    out += percent;
    out += " %";
  };
  for (const std::string& label : labels) {
    if (!out.empty()) out += ", ";
    append_escaped(out, label);
    out += ' ';
    share(baseline, label);
    out += " \u2192 ";
    share(run, label);
  }
  return out;
}

// The row of `metric`, with its value in both sessions.
void append_metric_row(std::string& out, const gates::Metric& metric,
                       const langsmith::Evaluation& run, const langsmith::Evaluation& baseline) {
  const gates::MetricInfo& info = gates::info(metric.kind);
  Row row{metric, gates::read(run, metric), gates::read(baseline, metric),
          info.unit == gates::Unit::count ? Figure::whole : Figure::real, info.per_feedback_key};
  // A key given as labels has no average: its row shows the labels' shares.
  const auto no_average = [](const gates::Figure& f) {
    return !f && f.error() == gates::Missing::no_average;
  };
  if (metric.kind == gates::Metric::Kind::feedback_avg &&
      (no_average(row.run) || no_average(row.baseline))) {
    row.change = label_shares(metric.key, run, baseline);
  }
  append_row(out, row);
}

// The feedback rows: for the keys of both maps merged in their byte order,
// each metric of a feedback key.
void append_feedback_rows(std::string& out, const langsmith::Evaluation& run,
                          const langsmith::Evaluation& baseline) {
  const langsmith::FeedbackStats none;
  const langsmith::FeedbackStats& a = run.FeedbackStats ? *run.FeedbackStats : none;
  const langsmith::FeedbackStats& b = baseline.FeedbackStats ? *baseline.FeedbackStats : none;
  auto ia = a.begin();
  auto ib = b.begin();
  while (ia != a.end() || ib != b.end()) {
    std::string_view key;
    if (ib == b.end() || (ia != a.end() && (*ia).key < (*ib).key)) {
      key = (*ia++).key;
    } else if (ia == a.end() || (*ib).key < (*ia).key) {
      key = (*ib++).key;
    } else {
      key = (*ia++).key;
      ++ib;
    }
    for (const gates::MetricInfo& m : gates::kMetrics) {
      if (m.per_feedback_key && !m.per_label) {
        append_metric_row(out, {m.kind, std::string(key), {}}, run, baseline);
      }
    }
  }
}

void append_baseline(std::string& out, const langsmith::Evaluation& run,
                     std::string_view experiment_url, const langsmith::Baseline& baseline) {
  out += "<h2>Baseline</h2>\n<ul>\n";
  if (!baseline.found) {
    std::string text;
    append_escaped(text, langsmith::baseline_not_found_text(baseline.request));
    append_entry(out, "baseline", "baseline", text);
    out += "</ul>";
    return;
  }
  const langsmith::Evaluation& base = *baseline.found;
  append_entry(out, "baseline", "baseline", link_or_text(baseline.experiment_url, base.Name));
  const std::string comparison = std::string(experiment_url) + "%2C" + base.ID;
  std::string link;
  validateAndWrapLinks(link, comparison);
  append_entry(out, "comparison_url", "comparison_url", link);
  out += "</ul>";
  out += kComparisonTableStart;
  out += "<tr><th>metric</th><th>this run</th><th>baseline</th><th>change</th></tr>";
  out += '\n';
  append_feedback_rows(out, run, base);
  for (const gates::MetricInfo& m : gates::kMetrics) {
    if (!m.per_feedback_key) append_metric_row(out, {m.kind, {}, {}}, run, base);
  }
  out += "</table>";
}

void append_gates(std::string& out, const gates::Results& gates) {
  out += "<h2>Gates</h2>\n<ul>\n";
  for (std::size_t i = 0; i < gates.conditions.size() && i < gates.outcomes.size(); ++i) {
    const gates::Outcome& outcome = gates.outcomes[i];
    std::string value = outcome.held ? "held" : "<strong>failed</strong>";
    std::string figures;
    const auto add = [&figures](std::string_view name, std::string text) {
      figures += figures.empty() ? " (" : ", ";
      figures += name;
      figures += ' ';
      figures += text;
    };
    if (outcome.value) add("this run", gates::format_number(*outcome.value));
    if (outcome.threshold) add("threshold", gates::format_number(*outcome.threshold));
    if (outcome.baseline) add("baseline", gates::format_number(*outcome.baseline));
    if (!figures.empty()) value += figures + ")";
    if (!outcome.held && !outcome.reason.empty()) {
      value += ": ";
      append_escaped(value, outcome.reason);
    }
    append_entry(out, "gate-" + std::to_string(i + 1), gates::print(gates.conditions[i]), value);
  }
  out += "</ul>";
}

}  // namespace

std::string change_text(double value, double baseline, Figure figure) {
  std::string out;
  if (figure == Figure::whole) {
    // Both are 32-bit counts, so the difference is exact.
    const auto difference = static_cast<std::int64_t>(std::llround(value)) - std::llround(baseline);
    out = (difference > 0 ? "+" : "") + grouped(std::to_string(difference));
  } else {
    out = fixed(value - baseline, decimals_for(value, baseline));
  }
  if (baseline != 0) {
    out += " (";
    out += fixed((value - baseline) / std::fabs(baseline) * 100, 1);
    out += "%)";
  }
  return out;
}

std::string comparison_section(const langsmith::Evaluation& run, std::string_view experiment_url,
                               const langsmith::Baseline& baseline, const gates::Results& gates) {
  const bool with_baseline = baseline.request.kind != langsmith::BaselineRequest::Kind::none;
  const bool with_gates = !gates.conditions.empty();
  std::string out;
  if (with_baseline) append_baseline(out, run, experiment_url, baseline);
  if (with_baseline && with_gates) out += '\n';
  if (with_gates) append_gates(out, gates);
  return out;
}

std::string failure_note(std::string_view message) {
  std::string out = "<p><strong>The evaluation command failed:</strong> ";
  append_escaped(out, message);
  out += "</p>";
  return out;
}

}  // namespace report
