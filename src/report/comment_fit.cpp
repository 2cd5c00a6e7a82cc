#include "report/comment_fit.hpp"

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jsonlog/logger.hpp"
#include "report/comparison.hpp"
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

// Where the feedback entries and the table's feedback rows lie.
struct Layout {
  Region entries;                    // the report's feedback entries
  Region rows;                       // the table's ungated feedback rows, one line each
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

// `text` without the byte ranges `cuts` (in order, not overlapping).
std::string without(std::string_view text,
                    std::initializer_list<std::pair<std::size_t, std::size_t>> cuts) {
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

// "N of M feedback <what>".
std::string count_of(std::size_t left_out, std::size_t total, std::string_view what) {
  return std::to_string(left_out) + " of " + std::to_string(total) + " feedback " +
         std::string(what);
}

// The line after a shortened report. `left_out` of `entries` feedback
// entries are missing, and `rows_left_out` of the comparison's `rows`
// feedback rows; nullopt: the whole report is.
std::string closing_line(std::optional<std::size_t> left_out, std::size_t entries,
                         std::string_view link, std::size_t rows_left_out = 0,
                         std::size_t rows = 0) {
  std::string out = "<p>";
  if (left_out && rows_left_out > 0) {
    if (entries > 0) out += count_of(*left_out, entries, "entries of the report and ");
    out += count_of(rows_left_out, rows, "rows of the comparison");
    out += entries == 0 && rows_left_out == 1 ? " is" : " are";
    out += " left out here to stay within GitHub's size limit.";
  } else if (left_out) {
    out += std::to_string(*left_out);
    out += " of ";
    out += std::to_string(entries);
    out += *left_out == 1 ? " feedback entries is" : " feedback entries are";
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
  const std::size_t entries = fitted.entries;
  const Region& e = layout.entries;
  const Region& r = layout.rows;
  const std::size_t entries_length = measure(text.substr(e.begin, e.end - e.begin), unit);

  // The report's feedback entries go first, as many as needed from the end;
  // the closing line goes on a line of its own after the comment.
  if (!e.empty()) {
    const auto closing_length = [&](std::size_t left_out) {
      return 1 + measure(closing_line(left_out, entries, link), unit);
    };
    const auto fit =
        pieces_that_fit(text, e, fitted.full_length - entries_length, limit, unit, closing_length);
    if (fit) {
      const auto [kept, body] = *fit;
      fitted.text = without(text, {{e.cut(kept), e.end}}) + "\n" +
                    closing_line(entries - kept, entries, link);
      fitted.length = body + closing_length(entries - kept);
      fitted.entries_left_out = entries - kept;
      return fitted;
    }
  }

  // The comment without them does not fit either: the table's ungated
  // feedback rows go too, as many as needed from the end, so that the
  // verdict, the gated rows and the session's own metrics stay.
  if (!r.empty()) {
    const std::size_t rows = r.starts.size();
    const std::size_t rows_length = measure(text.substr(r.begin, r.end - r.begin), unit);
    const auto closing_length = [&](std::size_t rows_left_out) {
      return 1 + measure(closing_line(entries, entries, link, rows_left_out, rows), unit);
    };
    const auto fit = pieces_that_fit(text, r, fitted.full_length - entries_length - rows_length,
                                     limit, unit, closing_length);
    if (fit) {
      const auto [kept, body] = *fit;
      // The two regions in the order they stand in the comment.
      const std::pair<std::size_t, std::size_t> entries_cut{e.begin, e.end};
      const std::pair<std::size_t, std::size_t> rows_cut{r.cut(kept), r.end};
      const bool rows_first = r.begin < e.begin;
      fitted.text = (rows_first ? without(text, {rows_cut, entries_cut})
                                : without(text, {entries_cut, rows_cut})) +
                    "\n" + closing_line(entries, entries, link, rows - kept, rows);
      fitted.length = body + closing_length(rows - kept);
      fitted.entries_left_out = entries;
      fitted.rows = rows;
      fitted.rows_left_out = rows - kept;
      return fitted;
    }
  }

  // Not even that fits: the closing line alone, with the link while that
  // fits, and in a report with a verdict under the verdict while that fits.
  fitted.entries_left_out = entries;
  std::string closing = closing_line(std::nullopt, entries, link);
  if (measure(closing, unit) > limit) closing = closing_line(std::nullopt, entries, {});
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
  if (fitted.rows_left_out == 0) {
    jsonlog::info(msg, {{unit_name, length}, {"feedback_entries_left_out", left_out}});
    return;
  }
  const std::string rows_left_out =
      std::to_string(fitted.rows_left_out) + " of " + std::to_string(fitted.rows);
  jsonlog::info(msg, {{unit_name, length},
                      {"feedback_entries_left_out", left_out},
                      {"comparison_rows_left_out", rows_left_out}});
}

}  // namespace report
