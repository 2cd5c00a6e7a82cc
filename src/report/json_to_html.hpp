#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "report/html_escape.hpp"
#include "util/error.hpp"

namespace report {

struct Overview;

// Renders the JSON object `jsonInput` as the report, with `experimentUrl`
// stored under the key "experiment_url" and `experimentName` in the title.
// With an overview (report/overview.hpp) the verdict line heads the report
// (the page's first heading, the comment's summary), the overview follows,
// and the record's report comes after it in a <details> block of its own
// ("All figures"). Fails with the JSON reader's error (and no text) when
// `jsonInput` is not a JSON object.
util::Result<std::string> ConvertJSONToHTML(std::string jsonInput, std::string experimentName,
                                            std::string experimentUrl,
                                            PrepOutputForGithub prepOutputForGithub,
                                            const Overview* overview = nullptr);

// Both forms of one report, from one reading of `jsonInput`: the page, and
// the comment form where it is not the page's body in the other frame
// (outside text holds a control character, which only the comment form
// writes as a character reference).
struct RenderedReport {
  std::string page;
  std::optional<std::string> comment;
};

// As ConvertJSONToHTML(), for the page form; with the comment form beside
// it where comment_form() could not make it from the page.
util::Result<RenderedReport> render_report(std::string jsonInput, std::string_view experimentName,
                                           std::string experimentUrl, const Overview* overview);

// The comment form of a rendered report (the same experimentName and
// overview): made in place from the page, which has the same body in the
// other frame, instead of rendering the record a second time.
std::string comment_form(RenderedReport report, std::string_view experimentName,
                         const Overview* overview);

// Marks the record's report within the report of a run with an overview:
// its <details> block starts with this line.
inline constexpr std::string_view kAllFiguresStart =
    "\n<details>\n<summary>All figures</summary>\n";

// The following append to `htmlOutput`, so that a whole report is written
// into one growing buffer; `form` says how outside text is escaped
// (append_escaped()).

// The nested list of the object `data`, indented by `depth` tabs, with its
// keys in rank order. Ends with "</ul>" and no line feed.
void traverseData(std::string& htmlOutput, const json::Object& data, std::size_t depth,
                  PrepOutputForGithub form = PrepOutputForGithub::no);

// The list of the array `data`, indented by `depth` tabs, in array order.
void traverseArray(std::string& htmlOutput, const json::Array& data, std::size_t depth,
                   PrepOutputForGithub form = PrepOutputForGithub::no);

// The text value `s`: a new-window link, a mailto link or the escaped text.
void validateAndWrapLinks(std::string& htmlOutput, std::string_view s,
                          PrepOutputForGithub form = PrepOutputForGithub::no);

// Whether a link opens in a new window.
enum class NewWindow : bool { no, yes };

// `<a href="SCHEME HREF">TEXT</a>` (no blank after the scheme, which is
// written as it is), with `target="_blank"` after the address for a new
// window; `href` and `text` escaped.
void append_link(std::string& htmlOutput, std::string_view scheme, std::string_view href,
                 std::string_view text, NewWindow new_window,
                 PrepOutputForGithub form = PrepOutputForGithub::no);

// The shortest decimal digits that read back as `value`, in positional
// notation ("-0", "0.0000001", "1" and 21 zeros; never an exponent).
void append_number(std::string& htmlOutput, double value);

}  // namespace report
