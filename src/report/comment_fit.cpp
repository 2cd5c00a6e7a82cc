#include "report/comment_fit.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jsonlog/logger.hpp"
#include "report/comparison.hpp"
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

// Where the feedback entries lie in a comment form.
struct Layout {
  std::size_t entries_begin = 0;     // first byte of the first entry
  std::size_t entries_end = 0;       // first byte of the list's close
  std::vector<std::size_t> starts;   // first byte of each entry
  std::string_view experiment_link;  // the experiment_url entry's value
  // The feedback rows of the comparison table, when the report has one:
  // one line each, from the first row's first byte to the first byte of
  // the row after them.
  std::size_t rows_begin = 0;
  std::size_t rows_end = 0;
  std::vector<std::size_t> row_starts;
};

// The comparison table's feedback rows, which follow its heading row.
void find_rows(std::string_view comment, std::size_t from, Layout& layout) {
  const std::size_t table = comment.find(kComparisonTableStart, from);
  if (table == std::string_view::npos) return;
  std::size_t at = comment.find('\n', table + kComparisonTableStart.size());
  if (at == std::string_view::npos) return;
  layout.rows_begin = at + 1;
  while (at != std::string_view::npos && comment.substr(at).starts_with(kFeedbackRowStart)) {
    layout.row_starts.push_back(at + 1);
    at = comment.find('\n', at + 1);
  }
  layout.rows_end = at == std::string_view::npos ? comment.size() : at + 1;
}

Layout find_layout(std::string_view comment) {
  Layout layout;
  if (const std::size_t at = comment.find(kUrlHead); at != std::string_view::npos) {
    const std::size_t begin = at + kUrlHead.size();
    if (const std::size_t end = comment.find(kUrlTail, begin); end != std::string_view::npos) {
      layout.experiment_link = comment.substr(begin, end - begin);
    }
  }

  const std::size_t head = comment.find(kFeedbackHead);
  if (head == std::string_view::npos) {
    find_rows(comment, 0, layout);
    return layout;
  }
  const std::size_t begin = head + kFeedbackHead.size();
  // Both searches start at the line feed that ends the list's opening line.
  const std::size_t close = comment.find(kFeedbackClose, begin - 1);
  if (close == std::string_view::npos) {
    find_rows(comment, 0, layout);
    return layout;
  }
  layout.entries_begin = begin;
  layout.entries_end = close + 1;
  for (std::size_t at = comment.find(kEntryStart, begin - 1);
       at != std::string_view::npos && at < close; at = comment.find(kEntryStart, at + 1)) {
    layout.starts.push_back(at + 1);
  }
  find_rows(comment, close, layout);
  return layout;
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
  fitted.entries = layout.starts.size();
  if (fitted.full_length <= limit) {
    fitted.length = fitted.full_length;
    fitted.text = std::move(comment);
    return fitted;
  }
  fitted.shortened = true;
  const std::string_view text = comment;
  const std::string_view link = layout.experiment_link;
  const std::size_t entries = fitted.entries;

  if (layout.entries_end != 0) {
    const std::string_view after = text.substr(layout.entries_end);
    const std::size_t frame =
        measure(text.substr(0, layout.entries_begin), unit) + measure(after, unit);
    // The closing line goes on a line of its own after the report.
    const auto closing_length = [&](std::size_t left_out) {
      return 1 + measure(closing_line(left_out, entries, link), unit);
    };
    std::vector<std::size_t> lengths;
    lengths.reserve(entries);
    for (std::size_t i = 0; i < entries; ++i) {
      const std::size_t end = i + 1 < entries ? layout.starts[i + 1] : layout.entries_end;
      lengths.push_back(measure(text.substr(layout.starts[i], end - layout.starts[i]), unit));
    }
    // With every entry left out the closing line is at its longest, so the
    // entries that fit in front of that one fit in any case; the actual
    // line may leave room for one or two more.
    if (const std::size_t longest = closing_length(entries); frame + longest <= limit) {
      std::size_t kept = 0;
      std::size_t body = frame;
      while (kept < entries && body + lengths[kept] + longest <= limit) {
        body += lengths[kept++];
      }
      while (kept < entries && body + lengths[kept] + closing_length(entries - kept - 1) <= limit) {
        body += lengths[kept++];
      }
      const std::size_t left_out = entries - kept;
      const std::size_t cut = kept < entries ? layout.starts[kept] : layout.entries_end;
      std::string out;
      out.reserve(cut + after.size() + 512);
      out.append(text.substr(0, cut));
      out.append(after);
      out.push_back('\n');
      out += closing_line(left_out, entries, link);
      fitted.length = body + closing_length(left_out);
      fitted.entries_left_out = left_out;
      fitted.text = std::move(out);
      return fitted;
    }
  }

  // The report without its feedback entries and the comparison whole do
  // not fit: the comparison's feedback rows go too, as many as needed from
  // the end, so that its other rows and the gates stay.
  if (!layout.row_starts.empty()) {
    const std::size_t rows = layout.row_starts.size();
    const std::size_t head_end = layout.entries_end != 0 ? layout.entries_begin : layout.rows_begin;
    const std::size_t middle_begin =
        layout.entries_end != 0 ? layout.entries_end : layout.rows_begin;
    const std::string_view head = text.substr(0, head_end);
    const std::string_view middle = text.substr(middle_begin, layout.rows_begin - middle_begin);
    const std::string_view tail = text.substr(layout.rows_end);
    const std::size_t frame = measure(head, unit) + measure(middle, unit) + measure(tail, unit);
    const auto closing_length = [&](std::size_t rows_left_out) {
      return 1 + measure(closing_line(entries, entries, link, rows_left_out, rows), unit);
    };
    if (const std::size_t longest = closing_length(rows); frame + longest <= limit) {
      std::vector<std::size_t> lengths;
      lengths.reserve(rows);
      for (std::size_t i = 0; i < rows; ++i) {
        const std::size_t end = i + 1 < rows ? layout.row_starts[i + 1] : layout.rows_end;
        lengths.push_back(
            measure(text.substr(layout.row_starts[i], end - layout.row_starts[i]), unit));
      }
      std::size_t kept = 0;
      std::size_t body = frame;
      while (kept < rows && body + lengths[kept] + longest <= limit) body += lengths[kept++];
      while (kept < rows && body + lengths[kept] + closing_length(rows - kept - 1) <= limit) {
        body += lengths[kept++];
      }
      const std::size_t cut = kept < rows ? layout.row_starts[kept] : layout.rows_end;
      std::string out;
      out.reserve(text.size() + 512);
      out.append(head);
      out.append(middle);
      out.append(text.substr(layout.rows_begin, cut - layout.rows_begin));
      out.append(tail);
      out.push_back('\n');
      out += closing_line(entries, entries, link, rows - kept, rows);
      fitted.length = body + closing_length(rows - kept);
      fitted.entries_left_out = entries;
      fitted.rows = rows;
      fitted.rows_left_out = rows - kept;
      fitted.text = std::move(out);
      return fitted;
    }
  }

  // Not even the report without its feedback entries fits: the closing
  // line alone, with the link while that fits.
  fitted.entries_left_out = entries;
  std::string closing = closing_line(std::nullopt, entries, link);
  if (measure(closing, unit) > limit) closing = closing_line(std::nullopt, entries, {});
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
