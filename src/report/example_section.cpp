#include "report/example_section.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <system_error>
#include <vector>

#include "gates/gates.hpp"
#include "json/escape.hpp"
#include "report/json_to_html.hpp"
#include "util/quote.hpp"
#include "util/utf8.hpp"

namespace report {
namespace {

using langsmith::ExampleComparison;
using Measured = ExampleComparison::MeasureComparison;

// `n` with its digits in groups of three separated by a blank: "10 000".
std::string count_text(std::size_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(' ');
    out.push_back(digits[i]);
  }
  return out;
}

// `value` with `decimals` digits after the point and a sign, but none for
// a value that rounds to zero: "+0.030", "-0.125", "0.000".
std::string signed_text(double value, int decimals) {
  char buffer[512];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) return "?";
  std::string text(buffer, result.ptr);
  if (!std::isfinite(value)) return text;
  const bool zero = text.find_first_of("123456789") == std::string::npos;
  if (zero && text.starts_with('-')) text.erase(0, 1);
  if (!zero && value > 0) text.insert(0, 1, '+');
  return text;
}

// As many decimals as show three significant digits of the largest score,
// and at least three.
int decimals_for(const Measured& m) {
  double largest = 0;
  for (const stats::Pair& p : m.pairs) {
    largest = std::max({largest, std::fabs(p.run), std::fabs(p.baseline)});
  }
  if (!(largest > 0) || !std::isfinite(largest)) return 3;
  return std::clamp(2 - static_cast<int>(std::floor(std::log10(largest))), 3, 15);
}

// A probability with two significant digits, small ones as a bound.
std::string p_text(double p) {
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
  while (at < text.size() && chars < kExampleNameChars) {
    const std::size_t length = util::decode_utf8(std::string_view(text).substr(at)).length;
    at += length == 0 ? 1 : length;
    ++chars;
  }
  if (at < text.size()) {
    // The last character gives way to the mark of the cut.
    std::size_t last = at;
    do {
      --last;
    } while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80);
    text.resize(last);
    text += "\xE2\x80\xA6";
  }
  return text;
}

// "\t<li class="entry" id="ID"><span class="key"><strong>KEY:</strong></span> "
void open_entry(std::string& out, std::string_view id, std::string_view key) {
  out += "\t<li class=\"entry\" id=\"";
  append_escaped(out, id);
  out += "\"><span class=\"key\"><strong>";
  append_escaped(out, key);
  out += ":</strong></span> ";
}

std::string examples_line(const ExampleComparison& c) {
  std::size_t in_run = 0, in_baseline = 0;
  for (const auto& e : c.examples) {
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
  if (c.truncated) {
    out += "; covers the first " + count_text(c.examples.size()) + " examples of the dataset";
  }
  return out;
}

// The measure's line as HTML: the verdict (in bold when there is a
// change), then the figures.
void append_measure_line(std::string& html, const Measured& m) {
  const stats::PairedSummary& s = m.summary;
  const int decimals = decimals_for(m);
  const bool changed = s.verdict != stats::Verdict::no_clear_change;
  if (changed) html += "<strong>";
  html += stats::verdict_text(s.verdict);
  if (changed) html += "</strong>";
  std::string out = ": " + count_text(s.n) +
                    (s.n == 1 ? " paired example, " : " paired examples, ") + count_text(s.worse) +
                    " worse, " + count_text(s.better) + " better, " + count_text(s.equal) +
                    " equal; mean change " + signed_text(s.mean_difference, decimals);
  if (s.interval) {
    out += " (95 % interval " + signed_text(s.interval->low, decimals) + " to " +
           signed_text(s.interval->high, decimals) + ")";
  } else {
    out += " (no interval under " + std::to_string(stats::kMinPairs) + " pairs)";
  }
  if (s.sign_test_p) out += "; sign test p " + p_text(*s.sign_test_p) + " for worse";
  append_escaped(html, out);
}

// The pairs of `m` that moved the given way, largest change first (the
// examples' order among equal changes).
std::vector<std::size_t> moved(const Measured& m, bool worse) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < m.pairs.size(); ++i) {
    const double d = m.pairs[i].run - m.pairs[i].baseline;
    if (worse ? d < 0 : d > 0) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::fabs(m.pairs[a].run - m.pairs[a].baseline) >
           std::fabs(m.pairs[b].run - m.pairs[b].baseline);
  });
  return order;
}

void append_list(std::string& out, const ExampleComparison& c, bool worse, std::size_t most) {
  std::string items;
  for (std::size_t k = 0; k < c.measures.size(); ++k) {
    const Measured& m = c.measures[k];
    const std::vector<std::size_t> order = moved(m, worse);
    if (order.empty()) continue;
    open_entry(items, (worse ? "worse-" : "better-") + std::to_string(k + 1),
               measure_name(m.measure));
    items += "\n\t\t<ul>\n";
    for (std::size_t i = 0; i < order.size() && i < most; ++i) {
      const stats::Pair& p = m.pairs[order[i]];
      items += "\t\t\t<li>";
      append_escaped(items, example_name(c.examples[m.examples[order[i]]]));
      items += ": ";
      append_number(items, p.baseline);
      items += " \xE2\x86\x92 ";
      append_number(items, p.run);
      items += "</li>\n";
    }
    if (order.size() > most)
      items += "\t\t\t<li>and " + count_text(order.size() - most) + " more</li>\n";
    items += "\t\t</ul></li>\n";
  }
  if (items.empty()) return;
  out += kExampleListsStart;
  out += worse ? "worse" : "better";
  out += "</h3>\n<ul>\n";
  out += items;
  out += "</ul>\n";
}

}  // namespace

std::string measure_name(const langsmith::Measure& measure) {
  std::string out = gates::print(gates::Metric{gates::Metric::Kind::feedback_avg, measure.key});
  if (measure.label) {
    out += '[';
    json::append_string_literal(out, *measure.label);
    out += ']';
  }
  return out;
}

std::string example_section(const ExampleComparison& c) {
  if (c.state == ExampleComparison::State::none || c.state == ExampleComparison::State::off) {
    return "";
  }
  std::string out(kExampleSectionStart);
  out += "<ul>\n";
  if (c.state != ExampleComparison::State::done) {
    open_entry(out, "per-example", "per-example comparison");
    append_escaped(out, langsmith::unavailable_reason(c.state));
    out += "</li>\n</ul>";
    return out;
  }
  open_entry(out, "examples", "examples");
  append_escaped(out, examples_line(c));
  out += "</li>\n";
  for (std::size_t k = 0; k < c.measures.size(); ++k) {
    open_entry(out, "paired-" + std::to_string(k + 1), measure_name(c.measures[k].measure));
    append_measure_line(out, c.measures[k]);
    out += "</li>\n";
  }
  out += "</ul>\n";
  const std::size_t lists = out.size();
  append_list(out, c, true, kWorseListed);
  append_list(out, c, false, kBetterListed);
  if (out.size() > lists) out += kExampleListsEnd;
  if (out.ends_with('\n')) out.pop_back();
  return out;
}

}  // namespace report
