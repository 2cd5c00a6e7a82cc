#include "report/comment_fit.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jsonlog/logger.hpp"
#include "report/comparison.hpp"
#include "report/example_section.hpp"
#include "report/json_to_html.hpp"
#include "util/utf8.hpp"

namespace report {
namespace {

// Lines of the renderer's comment form that the shortening cuts at. Every
// "<" in that form is markup (text is escaped), so these can only be the
// renderer's own: the top-level feedback_stats entry and the opening of its
// list, the list's items three tabs deep, the list's close two tabs deep,
// and the top-level experiment_url entry.
constexpr std::string_view kFeedbackHead =
    "\n\t<li class=\"entry\" id=\"feedback_stats\"><span class=\"key\"><strong>"
    "feedback_stats:</strong></span>\n\t\t<ul>\n";
constexpr std::string_view kEntryStart = "\n\t\t\t<li ";
constexpr std::string_view kFeedbackClose = "\n\t\t</ul>\n";
constexpr std::string_view kUrlHead =
    "\n\t<li class=\"entry\" id=\"experiment_url\"><span class=\"key\"><strong>"
    "experiment_url:</strong></span> ";
constexpr std::string_view kUrlTail = "</li>\n";

// Pieces of a comment form that can be left out one by one from the end:
// each from its start to the next one's, the last up to `end`.
struct Region {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::vector<std::size_t> starts;

  bool empty() const { return starts.empty(); }
  // Where the text is cut when the first `kept` pieces stay.
  std::size_t cut(std::size_t kept) const { return kept < starts.size() ? starts[kept] : end; }
};

// Where the pieces that can be left out lie.
struct Layout {
  Region entries;                    // the report's feedback entries
  Region rows;                       // the table's ungated feedback rows, one line each
  Region example_lists;              // the per-example lists of examples, one piece
  Region example_lines;              // the per-example lines of the measures, one each
  std::string_view experiment_link;  // the experiment_url entry's value
  std::string_view verdict_head;     // "<details>\n<summary>VERDICT</summary>\n", with a verdict
};

// The table's ungated feedback rows: together, after its heading row and
// the gated rows.
Region find_rows(std::string_view comment) {
  Region rows;
  const std::size_t table = comment.find(kComparisonTableStart);
  if (table == std::string_view::npos) return rows;
  std::size_t at = comment.find('\n', table + kComparisonTableStart.size());
  constexpr std::string_view kTableEnd = "\n</table>";
  while (at != std::string_view::npos && !comment.substr(at).starts_with(kFeedbackRowStart) &&
         !comment.substr(at).starts_with(kTableEnd)) {
    at = comment.find('\n', at + 1);
  }
  while (at != std::string_view::npos && comment.substr(at).starts_with(kFeedbackRowStart)) {
    rows.starts.push_back(at + 1);
    at = comment.find('\n', at + 1);
  }
  if (!rows.empty()) {
    rows.begin = rows.starts.front();
    rows.end = at == std::string_view::npos ? comment.size() : at + 1;
  }
  return rows;
}

Region find_entries(std::string_view comment) {
  Region entries;
  const std::size_t head = comment.find(kFeedbackHead);
  if (head == std::string_view::npos) return entries;
  const std::size_t begin = head + kFeedbackHead.size();
  // Both searches start at the line feed that ends the list's opening line.
  const std::size_t close = comment.find(kFeedbackClose, begin - 1);
  if (close == std::string_view::npos) return entries;
  entries.begin = begin;
  entries.end = close + 1;
  for (std::size_t at = comment.find(kEntryStart, begin - 1);
       at != std::string_view::npos && at < close; at = comment.find(kEntryStart, at + 1)) {
    entries.starts.push_back(at + 1);
  }
  return entries;
}

// The per-example section's lines and its lists, which stand above the
// record's report.
void find_examples(std::string_view comment, Layout& layout) {
  const std::size_t report = comment.find(kAllFiguresStart);
  const std::string_view overview = comment.substr(0, report);
  for (std::size_t at = overview.find(kExampleLineStart); at != std::string_view::npos;
       at = overview.find(kExampleLineStart, at + 1)) {
    layout.example_lines.starts.push_back(at + 1);
  }
  if (!layout.example_lines.empty()) {
    constexpr std::string_view kLastLineEnd = "</li>\n</ul>";
    const std::size_t end = overview.find(kLastLineEnd, layout.example_lines.starts.back());
    if (end == std::string_view::npos) {
      layout.example_lines = {};
    } else {
      layout.example_lines.begin = layout.example_lines.starts.front();
      layout.example_lines.end = end + kLastLineEnd.size() - 5;  // before "</ul>"
    }
  }
  // From the line feed before the lists, so that no blank line is left.
  const std::size_t lists = overview.find(kExampleListsStart);
  const std::size_t lists_end = overview.find(kExampleListsEnd, lists);
  if (lists != std::string_view::npos && lists_end != std::string_view::npos) {
    layout.example_lists.begin = lists;
    layout.example_lists.end = lists_end + kExampleListsEnd.size();
    layout.example_lists.starts = {lists};
  }
}

Layout find_layout(std::string_view comment) {
  Layout layout;
  if (const std::size_t at = comment.find(kUrlHead); at != std::string_view::npos) {
    const std::size_t begin = at + kUrlHead.size();
    if (const std::size_t end = comment.find(kUrlTail, begin); end != std::string_view::npos) {
      layout.experiment_link = comment.substr(begin, end - begin);
    }
  }
  layout.entries = find_entries(comment);
  layout.rows = find_rows(comment);
  find_examples(comment, layout);
  constexpr std::string_view kSummaryOpen = "<details>\n<summary>";
  constexpr std::string_view kSummaryClose = "</summary>\n";
  if (comment.starts_with(kSummaryOpen) &&
      comment.find(kAllFiguresStart) != std::string_view::npos) {
    const std::size_t close = comment.find(kSummaryClose);
    if (close != std::string_view::npos) {
      layout.verdict_head = comment.substr(0, close + kSummaryClose.size());
    }
  }
  return layout;
}

// `text` without the byte ranges `cuts` (not overlapping).
std::string without(std::string_view text, std::vector<std::pair<std::size_t, std::size_t>> cuts) {
  std::sort(cuts.begin(), cuts.end());
  std::string out;
  out.reserve(text.size() + 512);
  std::size_t from = 0;
  for (const auto& [begin, end] : cuts) {
    if (begin >= end) continue;
    out.append(text.substr(from, begin - from));
    from = end;
  }
  out.append(text.substr(from));
  return out;
}

// How many of the pieces of `region` stay, and the length they bring, when
// the rest of the comment is `frame` long and the closing line after
// leaving out n pieces is `closing(n)` long. Nothing when not even none of
// them fits.
template <class Closing>
std::optional<std::pair<std::size_t, std::size_t>> pieces_that_fit(std::string_view text,
                                                                   const Region& region,
                                                                   std::size_t frame,
                                                                   std::size_t limit, Measure unit,
                                                                   const Closing& closing) {
  const std::size_t count = region.starts.size();
  // With every piece left out the closing line is at its longest, so the
  // pieces that fit in front of that one fit in any case; the actual line
  // may leave room for one or two more.
  const std::size_t longest = closing(count);
  if (frame + longest > limit) return std::nullopt;
  std::vector<std::size_t> lengths;
  lengths.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    lengths.push_back(
        measure(text.substr(region.starts[i], region.cut(i + 1) - region.starts[i]), unit));
  }
  std::size_t kept = 0;
  std::size_t body = frame;
  while (kept < count && body + lengths[kept] + longest <= limit) body += lengths[kept++];
  while (kept < count && body + lengths[kept] + closing(count - kept - 1) <= limit) {
    body += lengths[kept++];
  }
  return std::pair{kept, body};
}

// What a shortened comment leaves out, in the order in which it goes:
// the report's feedback entries, the per-example lists of examples, the
// table's feedback rows and the per-example lines. Each counts how many of
// its pieces are left out, of how many.
enum Stage : std::size_t { kEntries, kLists, kRows, kLines, kStages };

struct LeftOut {
  std::size_t count[kStages] = {0, 0, 0, 0};
  std::size_t total[kStages] = {0, 0, 0, 0};
};

// The line after a shortened report: what is left out; nullopt: the whole
// report is.
std::string closing_line(const std::optional<LeftOut>& left_out, std::string_view link) {
  std::string out = "<p>";
  if (left_out) {
    const LeftOut& l = *left_out;
    std::vector<std::string> parts;
    bool one = false;  // a single thing is left out
    for (std::size_t s = 0; s < kStages; ++s) {
      if (l.total[s] == 0 || (s != kEntries && l.count[s] == 0)) continue;
      if (s == kLists) {
        parts.emplace_back("the lists of examples that changed");
        continue;
      }
      one = l.count[s] == 1;
      std::string part = std::to_string(l.count[s]) + " of " + std::to_string(l.total[s]);
      part += s == kEntries ? " feedback entries"
              : s == kRows  ? " feedback rows of the comparison"
                            : " lines of the per-example comparison";
      parts.push_back(std::move(part));
    }
    // The entries are named as those of the report beside anything else.
    if (parts.size() > 1 && l.total[kEntries] > 0) parts[0] += " of the report";
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) out += i + 1 == parts.size() ? " and " : ", ";
      out += parts[i];
    }
    if (!parts.empty() && out[3] == 't') out[3] = 'T';
    out += parts.size() == 1 && one ? " is" : " are";
    out += " left out here to stay within GitHub's size limit.";
  } else {
    out += "The report is left out here: it exceeds GitHub's size limit.";
  }
  out += " The whole report is in summary.html among the CI job's artifacts";
  if (!link.empty()) {
    out += " and at ";
    out += link;
  }
  out += ".</p>";
  return out;
}

}  // namespace

std::size_t measure(std::string_view text, Measure unit) {
  if (unit == Measure::bytes) return text.size();
  std::size_t count = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    const std::size_t len = util::decode_utf8({p, static_cast<std::size_t>(end - p)}).length;
    p += len == 0 ? 1 : len;  // an invalid byte travels as one U+FFFD
    ++count;
  }
  return count;
}

FittedComment fit_comment(std::string comment, std::size_t limit, Measure unit) {
  FittedComment fitted;
  fitted.full_length = measure(comment, unit);
  const Layout layout = find_layout(comment);
  fitted.entries = layout.entries.starts.size();
  if (fitted.full_length <= limit) {
    fitted.length = fitted.full_length;
    fitted.text = std::move(comment);
    return fitted;
  }
  fitted.shortened = true;
  const std::string_view text = comment;
  const std::string_view link = layout.experiment_link;
  const Region* regions[kStages] = {&layout.entries, &layout.example_lists, &layout.rows,
                                    &layout.example_lines};
  LeftOut left_out;
  std::size_t removed = 0;  // the length of the stages before the current one
  std::vector<std::pair<std::size_t, std::size_t>> cuts;
  for (std::size_t s = 0; s < kStages; ++s) {
    const Region& r = *regions[s];
    left_out.total[s] = r.starts.size();
    if (r.empty()) continue;
    // Every stage before this one is left out whole; of this one, as many
    // pieces as needed from the end. The closing line goes on a line of its
    // own after the comment.
    const auto closing_length = [&](std::size_t n) {
      LeftOut l = left_out;
      l.count[s] = n;
      return 1 + measure(closing_line(l, link), unit);
    };
    const std::size_t length = measure(text.substr(r.begin, r.end - r.begin), unit);
    const auto fit = pieces_that_fit(text, r, fitted.full_length - removed - length, limit, unit,
                                     closing_length);
    if (fit) {
      const auto [kept, body] = *fit;
      left_out.count[s] = r.starts.size() - kept;
      cuts.emplace_back(r.cut(kept), r.end);
      fitted.text = without(text, cuts) + "\n" + closing_line(left_out, link);
      fitted.length = body + closing_length(left_out.count[s]);
      fitted.entries_left_out = left_out.count[kEntries];
      fitted.rows = left_out.count[kRows] > 0 ? left_out.total[kRows] : 0;
      fitted.rows_left_out = left_out.count[kRows];
      fitted.example_lists_left_out = left_out.count[kLists] > 0;
      fitted.example_lines = left_out.count[kLines] > 0 ? left_out.total[kLines] : 0;
      fitted.example_lines_left_out = left_out.count[kLines];
      return fitted;
    }
    left_out.count[s] = r.starts.size();
    removed += length;
    cuts.emplace_back(r.begin, r.end);
  }

  // Not even that fits: the closing line alone, with the link while that
  // fits, and in a report with a verdict under the verdict while that fits.
  fitted.entries_left_out = fitted.entries;
  std::string closing = closing_line(std::nullopt, link);
  if (measure(closing, unit) > limit) closing = closing_line(std::nullopt, {});
  if (!layout.verdict_head.empty()) {
    std::string with_verdict = std::string(layout.verdict_head) + closing + "\n</details>";
    if (measure(with_verdict, unit) <= limit) closing = std::move(with_verdict);
  }
  fitted.length = measure(closing, unit);
  fitted.text = std::move(closing);
  return fitted;
}

void log_if_shortened(std::string_view what, const FittedComment& fitted, Measure unit) {
  if (!fitted.shortened) return;
  const std::string msg = std::string(what) + " shortened to fit GitHub's size limit";
  const std::string length =
      std::to_string(fitted.length) + " of " + std::to_string(fitted.full_length);
  const std::string left_out =
      std::to_string(fitted.entries_left_out) + " of " + std::to_string(fitted.entries);
  const std::string_view unit_name = unit == Measure::bytes ? "bytes" : "characters";
  std::vector<jsonlog::Attr> attrs = {{unit_name, length}, {"feedback_entries_left_out", left_out}};
  const std::string rows_left_out =
      std::to_string(fitted.rows_left_out) + " of " + std::to_string(fitted.rows);
  const std::string lines_left_out =
      std::to_string(fitted.example_lines_left_out) + " of " + std::to_string(fitted.example_lines);
  if (fitted.example_lists_left_out) attrs.push_back({"example_lists_left_out", "all"});
  if (fitted.rows_left_out > 0) attrs.push_back({"comparison_rows_left_out", rows_left_out});
  if (fitted.example_lines_left_out > 0) {
    attrs.push_back({"example_lines_left_out", lines_left_out});
  }
  jsonlog::log(jsonlog::Level::Info, msg, attrs);
}

}  // namespace report
