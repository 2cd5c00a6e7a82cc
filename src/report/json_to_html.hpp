#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "util/error.hpp"

namespace report {

// Which of the two forms of the report to make.
enum class PrepOutputForGithub : bool {
  no,   // the page: a complete HTML document with a title and a style block
  yes,  // the pull-request comment: a collapsible <details> block
};

// HTML that a report carries besides its entries, each without a line
// feed at its end: a note on a line of its own under the heading, and a
// section after the entries. Both empty: the report alone.
struct ReportAdditions {
  std::string_view top;
  std::string_view after_entries;
};

// Renders the JSON object `jsonInput` as the report, with `experimentUrl`
// stored under the key "experiment_url" and `experimentName` in the title.
// Fails with the JSON reader's error (and no text) when `jsonInput` is not
// a JSON object.
util::Result<std::string> ConvertJSONToHTML(std::string jsonInput, std::string experimentName,
                                            std::string experimentUrl,
                                            PrepOutputForGithub prepOutputForGithub,
                                            const ReportAdditions& additions = {});

// The comment form of a report from its page form (ConvertJSONToHTML's
// result for the same experimentName): the same body in the other frame,
// made in place instead of rendering the record a second time. A text that
// is not such a page is returned unchanged.
std::string convert_page_to_comment(std::string page, std::string_view experimentName);

// The following append to `htmlOutput`, so that a whole report is written
// into one growing buffer.

// The nested list of the object `data`, indented by `depth` tabs, with its
// keys in rank order. Ends with "</ul>" and no line feed.
void traverseData(std::string& htmlOutput, const json::Object& data, std::size_t depth);

// The list of the array `data`, indented by `depth` tabs, in array order.
void traverseArray(std::string& htmlOutput, const json::Array& data, std::size_t depth);

// The text value `s`: a new-window link, a mailto link or the escaped text.
void validateAndWrapLinks(std::string& htmlOutput, std::string_view s);

// `text` with & < > " ' replaced by their character references.
void append_escaped(std::string& htmlOutput, std::string_view text);

// Whether a link opens in a new window.
enum class NewWindow : bool { no, yes };

// `<a href="SCHEME HREF">TEXT</a>` (no blank after the scheme, which is
// written as it is), with `target="_blank"` after the address for a new
// window; `href` and `text` escaped.
void append_link(std::string& htmlOutput, std::string_view scheme, std::string_view href,
                 std::string_view text, NewWindow new_window);

// The shortest decimal digits that read back as `value`, in positional
// notation ("-0", "0.0000001", "1" and 21 zeros; never an exponent).
void append_number(std::string& htmlOutput, double value);

}  // namespace report
