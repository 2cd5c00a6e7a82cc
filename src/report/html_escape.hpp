#pragma once

#include <string>
#include <string_view>

namespace report {

// Which of the two forms of the report to make.
enum class PrepOutputForGithub : bool {
  no,   // the page: a complete HTML document with a title and a style block
  yes,  // the comment form (the pull-request comment and the job summary):
        // a collapsible <details> block
};

// Writes a text from outside (a name, a key, a value, a message) into HTML,
// as element content or as an attribute value: "&", "<", ">", '"' and "'"
// as character references ("&amp;", "&lt;", "&gt;", "&#34;", "&#39;"),
// every other byte as it is. In the comment form every control character
// (U+0000 to U+001F and U+007F) is a character reference as well, a line
// feed "&#10;": GitHub reads a comment as Markdown, in which a blank line
// ends an HTML block, and what followed it there would be rendered as
// Markdown (headings, images, links). So no text can end the comment's
// HTML, or the line or element it stands in. The page writes them as they
// are.
void append_escaped(std::string& htmlOutput, std::string_view text,
                    PrepOutputForGithub form = PrepOutputForGithub::no);

// Whether append_escaped() changes `text` in that form.
bool needs_escaping(std::string_view text, PrepOutputForGithub form = PrepOutputForGithub::no);

// Whether `text` holds a byte that the two forms write differently (a
// control character).
bool holds_control_characters(std::string_view text);

}  // namespace report
