/*
 * Turns the per-example comparison of two sessions into a section of the report. example_lines()
 * does all the counting, choosing and wording and returns plain text; append_examples() only lays
 * that text out as HTML and escapes it, so the same lines can be written in more than one output
 * form. holds_control_characters() checks the same text fields that append_examples() writes. In
 * each pair, a run value below the baseline is worse and one above it is better; for the share of
 * a label the same two directions are worded as lower and higher.
 */
#include "report/example_section.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "gates/gates.hpp"
#include "report/figures.hpp"
#include "util/quote.hpp"
#include "util/utf8.hpp"

namespace report {
namespace {

using langsmith::ExampleComparison;
using Measured = ExampleComparison::MeasureComparison;

std::string count_text(std::size_t n) {
  return figure_text(static_cast<double>(n), gates::Unit::count);
}

// A difference of scores, signed: "+0.030", "−0.125", "0.000".
std::string difference(double d) { return difference_text(d, 0, gates::Unit::score); }

// A probability with two significant digits, small ones as a bound.
std::string p_text(double p) {
  // "%.2g" changes to exponent notation below 0.0001, so the bound also keeps that out of the
  // text. Above it, 0.0312 gives "= 0.031" and 0.5 gives "= 0.5".
  if (p < 0.0001) return "< 0.0001";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2g", p);
  return std::string("= ") + buffer;
}

// An example as the lists name it: its name, else its id, as server text
// is shown (no control characters), cut to kExampleNameChars characters.
std::string example_name(const langsmith::ExampleScores::Example& example) {
  std::string text = util::shown(example.name.empty() ? example.id : example.name);
  std::size_t at = 0, chars = 0;
  // Steps over whole characters, so that a cut never splits one. A decoded length of zero still
  // advances by a byte, or the loop would not end.
  while (at < text.size() && chars < kExampleNameChars) {
    const std::size_t length = util::decode_utf8(std::string_view(text).substr(at)).length;
    at += length == 0 ? 1 : length;
    ++chars;
  }
  if (at < text.size()) {
    // The last character gives way to the mark of the cut.
    std::size_t last = at;
    // Backs up over continuation bytes to the start of the last character that fitted. With a
    // limit of 5, "abcdefg" becomes "abcd" and the ellipsis, again 5 characters. The limit must be
    // at least 1, because last is lowered before it is tested.
    do {
      --last;
    } while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80);
    text.resize(last);
    text += "\xE2\x80\xA6";
  }
  return text;
}

std::string examples_text(const ExampleComparison& c) {
  std::size_t in_run = 0, in_baseline = 0;
  for (const auto& e : c.examples) {
    // Index 0 holds this run's count and index 1 the baseline's. An example with runs in both
    // sessions adds one to both sums.
    in_run += e.runs[0] > 0;
    in_baseline += e.runs[1] > 0;
  }
  std::string out = count_text(in_run) + " in this run, " + count_text(in_baseline) +
                    " in the baseline; " + count_text(c.new_examples) + " new, " +
                    count_text(c.dropped_examples) + " dropped";
  if (c.errored_runs > 0 || c.baseline_errored_runs > 0) {
    out += "; errored runs left out: " + count_text(c.errored_runs) + " of this run, " +
           count_text(c.baseline_errored_runs) + " of the baseline";
  }
  // When truncated, the counts above speak only for the examples that were read, so the text says
  // how far they reach.
  if (c.truncated) {
    out += "; covers the first " + count_text(c.examples.size()) + " examples of the dataset";
  }
  return out;
}

// A label's share is neither better nor worse for being higher: its
// changes are said as lower and higher.
std::string figures_text(const stats::PairedSummary& s, bool share) {
  std::string out = count_text(s.n) + (s.n == 1 ? " paired example, " : " paired examples, ") +
                    count_text(s.worse) + (share ? " lower, " : " worse, ") + count_text(s.better) +
                    (share ? " higher, " : " better, ") + count_text(s.equal) +
                    " equal; mean change " + difference(s.mean_difference);
  // The interval and the p-value are each optional; a missing interval is explained in the text,
  // while a missing p-value is just left out.
  if (s.interval) {
    out += " (95 % interval " + difference(s.interval->low) + " to " +
           difference(s.interval->high) + ")";
  } else {
    out += " (no interval under " + std::to_string(stats::kMinPairs) + " pairs)";
  }
  if (s.sign_test_p) {
    out += "; sign test p " + p_text(*s.sign_test_p) + (share ? " for lower" : " for worse");
  }
  return out;
}

// The examples of `m` that moved the given way, largest change first (the
// examples' order among equal changes).
ExampleLines::List moved(const ExampleComparison& c, const Measured& m, bool worse,
                         std::size_t most) {
  // Holds positions in m.pairs, not in c.examples; m.examples maps one to the other when the name
  // is looked up below. Pairs without a change enter neither direction's list.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < m.pairs.size(); ++i) {
    const double d = m.pairs[i].run - m.pairs[i].baseline;
    if (worse ? d < 0 : d > 0) order.push_back(i);
  }
  const auto change = [&](std::size_t i) {
    return std::fabs(m.pairs[i].run - m.pairs[i].baseline);
  };
  const std::size_t shown = std::min(most, order.size());
  // Only the part to be shown is sorted. partial_sort does not keep the order of equal elements,
  // hence the comparison by index: changes of -0.2, -0.5 and -0.2 with most = 2 list the second,
  // then the first, and leave more at 1.
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(shown), order.end(),
                    [&](std::size_t a, std::size_t b) {
                      return change(a) > change(b) || (change(a) == change(b) && a < b);
                    });
  ExampleLines::List list;
  list.metric = measure_name(m.measure);
  for (std::size_t i = 0; i < shown; ++i) {
    const stats::Pair& p = m.pairs[order[i]];
    list.items.push_back(example_name(c.examples[m.examples[order[i]]]) + ": " +
                         figure_text(p.baseline, gates::Unit::score) + " \xE2\x86\x92 " +
                         figure_text(p.run, gates::Unit::score));
  }
  list.more = order.size() - shown;
  return list;
}

// "\t<li class="entry" id="ID"><span class="key"><strong>KEY:</strong></span>"
void open_entry(std::string& out, std::string_view id, std::string_view key,
                PrepOutputForGithub form) {
  // The list item is left open, and the caller has to close it after adding its own content.
  out += "\t<li class=\"entry\" id=\"";
  append_escaped(out, id, form);
  out += "\"><span class=\"key\"><strong>";
  append_escaped(out, key, form);
  out += ":</strong></span>";
}

void append_lists(std::string& out, const std::vector<ExampleLines::List>& lists,
                  std::string_view way, PrepOutputForGithub form) {
  if (lists.empty()) return;
  // The constant has to end inside an open h3 heading, which is closed below. way is written
  // unescaped and also begins the entry ids, as in "worse-1", so it must be a plain fixed word.
  out += kExampleListsStart.substr(1);
  out += way;
  out += "</h3>\n<ul>\n";
  for (std::size_t k = 0; k < lists.size(); ++k) {
    const ExampleLines::List& list = lists[k];
    open_entry(out, std::string(way) + "-" + std::to_string(k + 1), list.metric, form);
    out += "\n\t\t<ul>\n";
    for (const std::string& item : list.items) {
      out += "\t\t\t<li>";
      append_escaped(out, item, form);
      out += "</li>\n";
    }
    // This line is outside list.items, so it does not count towards the number of examples listed.
    if (list.more > 0) out += "\t\t\t<li>and " + count_text(list.more) + " more</li>\n";
    out += "\t\t</ul></li>\n";
  }
  out += "</ul>\n";
}

}  // namespace

std::string measure_name(const langsmith::Measure& measure) {
  // A measure without a label is the key's average; with one, it is that label's share. Printing
  // through gates::print() gives it the same name as in the comparison table.
  if (!measure.label)
    return gates::print(gates::Metric{gates::Metric::Kind::feedback_avg, measure.key});
  return gates::print(
      gates::Metric{gates::Metric::Kind::feedback_share, measure.key, *measure.label});
}

ExampleLines example_lines(const ExampleComparison& c) {
  ExampleLines lines;
  // In these two states shown stays false, and append_examples() then writes nothing, not even the
  // heading. Other states short of done give a section that holds only the reason.
  if (c.state == ExampleComparison::State::none || c.state == ExampleComparison::State::off) {
    return lines;
  }
  lines.shown = true;
  if (c.state != ExampleComparison::State::done) {
    lines.unavailable = langsmith::unavailable_reason(c.state);
    return lines;
  }
  lines.examples = examples_text(c);
  for (const Measured& m : c.measures) {
    const bool share = m.measure.label.has_value();
    lines.measures.push_back(
        {measure_name(m.measure), m.summary.verdict, share, figures_text(m.summary, share)});
    // The lists name the examples that got worse or better: by a score.
    if (share) continue;
    // A measure gets a list only if its summary counts a change that way, so append_lists() meets
    // no entry without a reason to be there.
    if (m.summary.worse > 0) lines.worse.push_back(moved(c, m, true, kWorseListed));
    if (m.summary.better > 0) lines.better.push_back(moved(c, m, false, kBetterListed));
  }
  return lines;
}

void append_examples(std::string& out, const ExampleLines& lines, PrepOutputForGithub form) {
  if (!lines.shown) return;
  if (!out.empty() && out.back() != '\n') out += '\n';
  out += "<h2>Per example</h2>\n<ul>\n";
  // A reason replaces the whole section body, and this path closes the list itself before it
  // returns.
  if (!lines.unavailable.empty()) {
    open_entry(out, "per-example", "per-example comparison", form);
    out += ' ';
    append_escaped(out, lines.unavailable, form);
    out += "</li>\n</ul>";
    return;
  }
  open_entry(out, "examples", "examples", form);
  out += ' ';
  append_escaped(out, lines.examples, form);
  out += "</li>\n";
  for (std::size_t k = 0; k < lines.measures.size(); ++k) {
    const ExampleLines::Measure& m = lines.measures[k];
    open_entry(out, "paired-" + std::to_string(k + 1), m.metric, form);
    // The verdict in bold when there is a change.
    const bool changed = m.verdict != stats::Verdict::no_clear_change;
    out += changed ? " <strong>" : " ";
    // Only worse and better are reworded for a share; its other verdicts keep their usual text.
    // The conditions are tried in order, so a score takes the first branch whatever its verdict.
    out += !m.share                              ? stats::verdict_text(m.verdict)
           : m.verdict == stats::Verdict::worse  ? "lower"
           : m.verdict == stats::Verdict::better ? "higher"
                                                 : stats::verdict_text(m.verdict);
    out += changed ? "</strong>: " : ": ";
    append_escaped(out, m.figures, form);
    out += "</li>\n";
  }
  out += "</ul>";
  // Without lists the section ends right after "</ul>", with no line feed. Otherwise one is added
  // first, because append_lists() expects to start on a new line.
  if (lines.worse.empty() && lines.better.empty()) return;
  out += '\n';
  append_lists(out, lines.worse, "worse", form);
  append_lists(out, lines.better, "better", form);
  out += kExampleListsEnd.substr(1);
}

// Covers the reason, the examples line, the measures and both sets of lists. A text field added to
// ExampleLines has to be added here too, or its control characters go unnoticed.
bool holds_control_characters(const ExampleLines& lines) {
  if (holds_control_characters(lines.unavailable) || holds_control_characters(lines.examples)) {
    return true;
  }
  for (const auto& m : lines.measures) {
    if (holds_control_characters(m.metric) || holds_control_characters(m.figures)) return true;
  }
  for (const auto* lists : {&lines.worse, &lines.better}) {
    for (const auto& list : *lists) {
      if (holds_control_characters(list.metric)) return true;
      for (const auto& item : list.items) {
        if (holds_control_characters(item)) return true;
      }
    }
  }
  return false;
}

}  // namespace report
