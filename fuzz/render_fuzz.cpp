// The renderer, both forms.
//
// The input is the JSON text, optionally followed by a NUL byte and the
// experiment URL, and another NUL byte and the experiment name.
//
// Properties:
// - rendering fails exactly when the reader fails on the text or finds a
//   top-level value other than an object (or null), with the reader's own
//   text for a syntax error and a mismatch otherwise;
// - the output is the form's fixed frame around the report body;
// - it holds only the renderer's own tags, properly nested, with only
//   their own attributes;
// - no text or attribute value holds a raw < > " ' or an & that does not
//   begin one of the renderer's character references;
// - the comment form holds no control character of the texts: every line
//   feed is followed by tabs and a tag, every tab by another or a tag, and
//   no other control byte stands raw (they are character references);
// - every link's text equals its href (after "mailto:" for address links),
//   and no href has a scheme that runs script (javascript, vbscript, data),
//   read the way a browser reads an href;
// - the top-level list has one entry per top-level key, experiment_url
//   included;
// - valid UTF-8 in, valid UTF-8 out;
// - both forms rendered at once (render_report), the comment made from the
//   page where it can be (comment_form), are the two forms byte for byte;
// - the comment shortened to a limit taken from the input (fit_comment, in
//   characters or bytes, never below the closing line alone) stays within
//   it, reports its own length, is the comment itself when that fits, and
//   is otherwise well-formed by the rules above: the report with all its
//   top-level entries and a closing paragraph after it, or that paragraph
//   alone.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "json/value.hpp"
#include "report/comment_fit.hpp"
#include "report/json_to_html.hpp"

namespace {

constexpr std::string_view kCss =
    "\n\t#pqx-eval-root {\n\t\tfont-family: Roboto, \"Helvetica Neue\", Helvetica, Arial, "
    "sans-serif;\n\t\tcolor: #161616 /* n900 */\n\t}\n\t.key {\n\t\tfont-weight: "
    "bold;\n\t\t\n\t}\n";

std::string escaped(std::string_view text, bool comment = false) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (comment && (byte < 0x20 || byte == 0x7f)) {
      out += "&#" + std::to_string(byte) + ";";
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

constexpr std::string_view kReferences[] = {"&amp;", "&lt;", "&gt;", "&#34;", "&#39;"};

std::string unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool replaced = false;
    if (text[i] == '&') {
      constexpr std::string_view plain = "&<>\"'";
      for (std::size_t r = 0; r < 5; ++r) {
        if (text.substr(i).starts_with(kReferences[r])) {
          out += plain[r];
          i += kReferences[r].size() - 1;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i];
  }
  return out;
}

// A numeric reference to a control character, as the comment form writes
// them: "&#10;".
bool control_reference(std::string_view text) {
  const std::size_t end = text.find(';');
  if (!text.starts_with("&#") || end == std::string_view::npos || end < 3 || end > 5) return false;
  int n = 0;
  for (const char c : text.substr(2, end - 2)) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return n < 0x20 || n == 0x7f;
}

// Text as it may stand in content or in a quoted attribute value. The
// shortened comment's own closing words hold apostrophes ("GitHub's").
void check_text(std::string_view text, const std::string& html, bool apostrophes = false) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    FUZZ_CHECK(c != '<' && c != '>' && c != '"' && (apostrophes || c != '\''), std::string(text));
    if (c == '&') {
      const bool reference =
          control_reference(text.substr(i)) ||
          std::any_of(std::begin(kReferences), std::end(kReferences),
                      [&](std::string_view r) { return text.substr(i).starts_with(r); });
      FUZZ_CHECK(reference, std::string(text.substr(i, 12)) + " in " + html.substr(0, 400));
    }
  }
}

// The scheme of an href as a browser's URL parser finds it (lower case),
// or empty: leading and trailing C0 controls and blanks are dropped, tabs
// and line breaks removed anywhere.
std::string browser_scheme(std::string_view href) {
  std::string s;
  for (char c : href) {
    if (c != '\t' && c != '\n' && c != '\r') s += c;
  }
  auto is_c0_or_blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!s.empty() && is_c0_or_blank(s.front())) s.erase(s.begin());
  while (!s.empty() && is_c0_or_blank(s.back())) s.pop_back();
  std::string scheme;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool alpha = c >= 'a' && c <= 'z';
    if (c == ':' && i > 0) return scheme;
    if (!(alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))) {
      return {};
    }
    scheme += c;
  }
  return {};
}

struct Tag {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::size_t content = 0;  // where its content begins
  std::size_t entries = 0;  // for a list: its entry items
};

// A shortened comment adds one paragraph at the top level, which may hold
// the experiment's link.
bool allowed_in(std::string_view name, std::string_view parent, bool shortened) {
  if (shortened && name == "p") return parent.empty();
  if (shortened && name == "a" && parent == "p") return true;
  struct Rule {
    std::string_view name, parents;
  };
  static constexpr Rule rules[] = {
      {"html", ""},      {"head", "html"},       {"title", "head"},
      {"style", "head"}, {"meta", "head"},       {"body", "html"},
      {"details", ""},   {"summary", "details"}, {"div", "body details"},
      {"h1", "div"},     {"ul", "div li"},       {"li", "ul"},
      {"span", "li"},    {"strong", "span"},     {"a", "li"},
  };
  for (const auto& rule : rules) {
    if (rule.name != name) continue;
    if (parent.empty()) return rule.parents.empty();
    std::string_view parents = rule.parents;
    while (!parents.empty()) {
      const std::string_view p = parents.substr(0, parents.find(' '));
      if (p == parent) return true;
      parents.remove_prefix(std::min(parents.size(), p.size() + 1));
    }
    return false;
  }
  return false;
}

bool allowed_attribute(std::string_view tag, std::string_view attribute) {
  if (tag == "li") return attribute == "class" || attribute == "id";
  if (tag == "span") return attribute == "class";
  if (tag == "div") return attribute == "id";
  if (tag == "a") return attribute == "href" || attribute == "target";
  if (tag == "meta") return attribute == "charset";
  return false;
}

// Checks the markup; gives the number of entries of the top-level list.
// A shortened comment may end with a paragraph after the report, or be
// that paragraph alone (no list).
std::size_t check_markup(const std::string& html, bool shortened = false) {
  std::vector<Tag> open;
  std::size_t paragraphs = 0;
  std::size_t top_entries = 0;
  std::size_t top_lists = 0;
  std::size_t i = 0;
  auto lower_name = [&](std::size_t& k) {
    const std::size_t start = k;
    while (k < html.size() &&
           ((html[k] >= 'a' && html[k] <= 'z') || (html[k] >= '0' && html[k] <= '9')))
      ++k;
    return html.substr(start, k - start);
  };
  while (i < html.size()) {
    if (html[i] != '<') {
      const std::size_t end = std::min(html.find('<', i), html.size());
      check_text(std::string_view(html).substr(i, end - i), html,
                 !open.empty() && open.back().name == "p");
      i = end;
      continue;
    }
    if (i + 1 < html.size() && html[i + 1] == '/') {
      std::size_t k = i + 2;
      const std::string name = lower_name(k);
      FUZZ_CHECK(k < html.size() && html[k] == '>', html.substr(i, 80));
      FUZZ_CHECK(!open.empty() && open.back().name == name, html.substr(i, 80));
      const Tag tag = open.back();
      open.pop_back();
      if (name == "a") {
        std::string href, target;
        for (const auto& [attr, value] : tag.attributes) (attr == "href" ? href : target) = value;
        const std::string text = html.substr(tag.content, i - tag.content);
        if (!target.empty()) {
          FUZZ_CHECK(target == "_blank" && href == text, href + " | " + text);
        } else {
          FUZZ_CHECK(href == "mailto:" + text, href + " | " + text);
        }
        const std::string scheme = browser_scheme(unescaped(href));
        FUZZ_CHECK(scheme != "javascript" && scheme != "vbscript" && scheme != "data", href);
      }
      if (name == "ul" && !open.empty() && open.back().name == "div") {
        top_entries = tag.entries;
        ++top_lists;
      }
      i = k + 1;
      continue;
    }
    std::size_t k = i + 1;
    Tag tag;
    tag.name = lower_name(k);
    FUZZ_CHECK(allowed_in(tag.name, open.empty() ? "" : open.back().name, shortened),
               html.substr(i, 80));
    if (tag.name == "p") ++paragraphs;
    while (k < html.size() && html[k] == ' ') {
      ++k;
      const std::string attr = lower_name(k);
      FUZZ_CHECK(allowed_attribute(tag.name, attr), html.substr(i, 80));
      FUZZ_CHECK(html.substr(k, 2) == "=\"", html.substr(i, 80));
      k += 2;
      const std::size_t close = html.find('"', k);
      FUZZ_CHECK(close != std::string::npos, html.substr(i, 80));
      const std::string value = html.substr(k, close - k);
      check_text(value, html);
      tag.attributes.emplace_back(attr, value);
      k = close + 1;
    }
    FUZZ_CHECK(k < html.size() && html[k] == '>', html.substr(i, 80));
    tag.content = k + 1;
    if (tag.name == "a") {
      FUZZ_CHECK(!tag.attributes.empty() && tag.attributes[0].first == "href", html.substr(i, 80));
    }
    if (tag.name == "li" && !tag.attributes.empty()) open.back().entries++;
    if (tag.name == "style") {
      // The style block is the renderer's own literal.
      FUZZ_CHECK(html.substr(tag.content, kCss.size()) == kCss, html.substr(tag.content, 200));
      tag.content += kCss.size();
      k += kCss.size();
    }
    // An element without content or end tag.
    if (tag.name != "meta") open.push_back(std::move(tag));
    i = k + 1;
  }
  FUZZ_CHECK(open.empty(), open.empty() ? "" : open.back().name);
  if (!shortened) {
    FUZZ_CHECK(top_lists == 1, html.substr(0, 400));
  } else {
    // The paragraph comes last, on a line of its own after the report.
    const std::size_t at = html.find("<p>");
    FUZZ_CHECK(paragraphs == 1 && html.ends_with("</p>"), html.substr(0, 400));
    FUZZ_CHECK(
        at == 0 ? top_lists == 0 : top_lists == 1 && html.substr(0, at).ends_with("</details>\n"),
        html.substr(0, 400));
  }
  return top_entries;
}

// No text of the comment form holds a control character: the line feeds
// and tabs are the markup's own, at the starts of lines.
void check_no_control_characters(const std::string& html) {
  for (std::size_t i = 0; i < html.size(); ++i) {
    const auto c = static_cast<unsigned char>(html[i]);
    if (c == '\n' || c == '\t') {
      const std::size_t next = html.find_first_not_of('\t', i + 1);
      FUZZ_CHECK(next != std::string::npos && html[next] == '<', html.substr(i, 80));
      FUZZ_CHECK(c == '\n' || html[i - 1] == '\n' || html[i - 1] == '\t', html.substr(i, 80));
    } else {
      FUZZ_CHECK(c >= 0x20 && c != 0x7f, html.substr(i, 80));
    }
  }
}

// FNV-1a: a limit that changes with every input.
std::uint64_t fnv1a(std::string_view data) {
  std::uint64_t h = 14695981039346656037u;
  for (const unsigned char c : data) h = (h ^ c) * 1099511628211u;
  return h;
}

// The shortest a shortened comment gets: the closing line alone, without
// the experiment's link (ASCII, so as many characters as bytes).
constexpr std::string_view kClosingAlone =
    "<p>The report is left out here: it exceeds GitHub's size limit. The whole report is in "
    "summary.html among the CI job's artifacts.</p>";

void check_fitted(const std::string& comment, std::size_t keys, std::string_view input) {
  const std::uint64_t h = fnv1a(input);
  const auto unit = (h & 1) != 0 ? report::Measure::code_points : report::Measure::bytes;
  const std::size_t full = report::measure(comment, unit);
  // From the closing line alone to a little beyond the whole comment.
  const std::size_t limit = kClosingAlone.size() + static_cast<std::size_t>((h >> 1) % (full + 16));
  const report::FittedComment fitted = report::fit_comment(comment, limit, unit);
  const std::string detail = "limit " + std::to_string(limit) + ": " + fitted.text.substr(0, 400);
  FUZZ_CHECK(fitted.full_length == full, detail);
  FUZZ_CHECK(fitted.length == report::measure(fitted.text, unit), detail);
  FUZZ_CHECK(fitted.length <= limit, detail);
  FUZZ_CHECK(fitted.shortened == (full > limit), detail);
  if (!fitted.shortened) {
    FUZZ_CHECK(fitted.text == comment, detail);
    return;
  }
  const std::size_t entries = check_markup(fitted.text, true);
  if (!fitted.text.starts_with("<p>")) FUZZ_CHECK(entries == keys, detail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t first_nul = input.find('\0');
  const std::string_view json_text = input.substr(0, first_nul);
  std::string_view url, name;
  if (first_nul != std::string_view::npos) {
    const std::string_view after = input.substr(first_nul + 1);
    const std::size_t second_nul = after.find('\0');
    url = after.substr(0, second_nul);
    if (second_nul != std::string_view::npos) name = after.substr(second_nul + 1);
  }

  const auto tree = json::parse(json_text);
  const bool renders = tree && (tree->is_object() || tree->is_null());
  std::size_t keys = 0;
  if (tree && tree->is_object()) {
    const auto& object = std::get<json::Object>(tree->v);
    keys = object.size();
    if (std::none_of(object.begin(), object.end(),
                     [](const auto& m) { return m.first == "experiment_url"; })) {
      ++keys;
    }
  } else if (renders) {
    keys = 1;
  }

  std::string page, comment;
  for (const auto form : {report::PrepOutputForGithub::no, report::PrepOutputForGithub::yes}) {
    const std::string title =
        "Langsmith Experiment Results: " + escaped(name, form == report::PrepOutputForGithub::yes);
    const std::string body_head = "<div id=\"pqx-eval-root\">\n<h1>" + title + "</h1>\n<ul>\n";
    const auto html = report::ConvertJSONToHTML(std::string(json_text), std::string(name),
                                                std::string(url), form);
    FUZZ_CHECK(html.has_value() == renders, json_text);
    if (!html) {
      const std::string& message = html.error().message();
      if (!tree && fuzz::is_syntax_error(tree.error().message())) {
        FUZZ_CHECK(message == tree.error().message(), message + " | " + tree.error().message());
      } else if (!tree) {
        FUZZ_CHECK(message.starts_with("json: cannot decode "), message);
      } else {
        FUZZ_CHECK(message.starts_with("json: cannot decode ") &&
                       message.ends_with(" into value of type object"),
                   message);
      }
      continue;
    }
    const std::string& out = *html;
    if (form == report::PrepOutputForGithub::no) {
      const std::string head =
          "<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + title + "</title>\n<style>";
      FUZZ_CHECK(
          out.starts_with(head + std::string(kCss) + "</style>\n</head>\n<body>\n" + body_head),
          out.substr(0, 400));
      FUZZ_CHECK(out.ends_with("</ul>\n</div>\n</body>\n</html>\n"),
                 out.substr(out.size() - std::min<std::size_t>(out.size(), 200)));
    } else {
      FUZZ_CHECK(out.starts_with("<details>\n<summary>" + title + "</summary>\n" + body_head),
                 out.substr(0, 400));
      FUZZ_CHECK(out.ends_with("</ul>\n</div>\n</details>"),
                 out.substr(out.size() - std::min<std::size_t>(out.size(), 200)));
      check_no_control_characters(out);
    }
    FUZZ_CHECK(check_markup(out) == keys, out);
    if (fuzz::valid_utf8(url) && fuzz::valid_utf8(name)) FUZZ_CHECK(fuzz::valid_utf8(out), out);
    (form == report::PrepOutputForGithub::no ? page : comment) = out;
  }
  if (!renders) return 0;

  auto both = report::render_report(std::string(json_text), name, std::string(url), nullptr);
  FUZZ_CHECK(both.has_value() && both->page == page, page.substr(0, 400));
  FUZZ_CHECK(report::comment_form(std::move(*both), name, nullptr) == comment,
             comment.substr(0, 400));
  check_fitted(comment, keys, input);
  return 0;
}
