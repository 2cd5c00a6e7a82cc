#include "report/json_to_html.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "links/links.hpp"
#include "report/overview.hpp"
#include "util/memory.hpp"

namespace report {
namespace {

// The rank of a key orders the entries of every object, at every depth:
// smaller ranks first, keys absent from the table rank 0. Constant data,
// in place before main runs and never written.
constexpr std::array<std::pair<std::string_view, std::int32_t>, 12> precedence{{
    {"name", 1},
    {"id", 2},
    {"tenant_id", 3},
    {"reference_dataset_id", 4},
    {"experiment_url", 5},
    {"feedback_stats", 6},
    {"test_run_number", 7},
    {"run_count", 8},
    {"latency_p50", 9},
    {"latency_p99", 10},
    {"total_tokens", 11},
    {"total_cost", 12},
}};

std::int32_t rank_of(std::string_view key) {
  for (const auto& [name, rank] : precedence) {
    if (name == key) return rank;
  }
  return 0;
}

constexpr std::string_view evalRootId = "pqx-eval-root";

constexpr std::string_view css_after_root_id =
    " {\n\t\tfont-family: Roboto, \"Helvetica Neue\", Helvetica, Arial, sans-serif;\n"
    "\t\tcolor: #161616 /* n900 */\n\t}\n\t.key {\n\t\tfont-weight: bold;\n\t\t\n\t}\n</style>";

constexpr std::string_view footer = "\n</body>\n</html>\n";
constexpr std::string_view comment_foot = "\n</details>";

// What comes before the report body in each form. The page declares its
// character set first: its texts are UTF-8, and a browser that opens the
// downloaded file would otherwise guess. With an overview, the verdict line
// stands first (the page's first heading, the comment's summary) and the
// page has the overview's style block as well.
std::string page_head(std::string_view pageTitle, const Overview* overview) {
  std::string out = "<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
  out += pageTitle;
  out += "</title>\n<style>\n\t#";
  out += evalRootId;
  out += css_after_root_id;
  out += "\n";
  if (overview != nullptr) out += kOverviewStyle;
  out += "</head>\n<body>\n";
  if (overview != nullptr) {
    out += "<h1>";
    append_escaped(out, overview->verdict, PrepOutputForGithub::no);
    out += "</h1>\n";
  }
  return out;
}

std::string comment_head(std::string_view pageTitle, const Overview* overview) {
  std::string out = "<details>\n<summary>";
  if (overview != nullptr) {
    append_escaped(out, overview->verdict, PrepOutputForGithub::yes);
  } else {
    out += pageTitle;
  }
  out += "</summary>\n";
  return out;
}

// A run of `count` tabs, as one piece of append_pieces().
struct Tabs {
  std::size_t count;
};

constexpr std::size_t piece_size(std::string_view text) { return text.size(); }
constexpr std::size_t piece_size(Tabs tabs) { return tabs.count; }
inline char* put_piece(char* at, std::string_view text) {
  return std::copy(text.begin(), text.end(), at);
}
inline char* put_piece(char* at, Tabs tabs) { return std::fill_n(at, tabs.count, '\t'); }

// Appends the pieces in turn with one check of the room: most of the
// report is short constant pieces around each key and value.
template <class... Pieces>
void append_pieces(std::string& out, const Pieces&... pieces) {
  const std::size_t old = out.size();
  const std::size_t size = old + (piece_size(pieces) + ...);
  out.resize_and_overwrite(size, [&](char* data, std::size_t) {
    char* at = data + old;
    ((at = put_piece(at, pieces)), ...);
    return size;
  });
}

using Member = std::pair<std::string, json::Value>;

using RankedMember = std::pair<std::int32_t, const Member*>;

// The members of `data` in rank order; equal ranks (keys unknown to the
// table) in ascending byte order, so that every rendering of one input
// lists its keys alike. Small objects (a feedback stat has two members)
// are ordered in `small`, without allocating; larger ones in `large`.
std::span<const RankedMember> ordered_members(const json::Object& data,
                                              std::array<RankedMember, 8>& small,
                                              std::vector<RankedMember>& large) {
  RankedMember* members = small.data();
  if (data.size() > small.size()) {
    large.resize(data.size());
    members = large.data();
  }
  RankedMember* end = members;
  for (const Member& member : data) *end++ = RankedMember(rank_of(member.first), &member);
  const auto before = [](const RankedMember& a, const RankedMember& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second->first < b.second->first;
  };
  // The record's writer already emits feedback keys in byte order.
  if (!std::is_sorted(members, end, before)) std::sort(members, end, before);
  return {members, end};
}

// The report body, shared by both forms: with an overview, the overview,
// then the record's report in a <details> block of its own.
void append_body(std::string& out, std::string_view pageTitle, const json::Object& jsonData,
                 const Overview* overview, PrepOutputForGithub form) {
  if (overview != nullptr) {
    append_overview(out, *overview, form);
    out += kAllFiguresStart;
  }
  out += "<div id=\"";
  out += evalRootId;
  out += "\">\n<h1>";
  out += pageTitle;
  out += "</h1>\n";
  traverseData(out, jsonData, 0, form);
  out += "\n</div>";
  if (overview != nullptr) out += comment_foot;
}

// Room for any number that put_number() writes: 17 digits and up to 324
// zeros with the sign and the point.
constexpr std::size_t kNumberRoom = 400;

// Writes the shortest round-trip digits of `value` at `at` in positional
// notation and returns the end.
char* put_number(char* at, double value) {
  char buffer[64];
  if (!std::isfinite(value)) {
    // JSON has no such numbers; written as the platform spells them.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::copy(buffer, result.ptr, at);
  }
  // Shortest round-trip digits with their exponent, e.g. "-1.25e+02".
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const char* p = buffer;
  if (*p == '-') {
    *at++ = '-';
    ++p;
  }
  char digits[32];
  std::size_t digit_count = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[digit_count++] = *p;
  }
  ++p;  // past the 'e'
  if (*p == '+') ++p;
  int exponent = 0;
  std::from_chars(p, result.ptr, exponent);

  // Places before the point: the value is 0.<digits> times 10^point.
  const int point = exponent + 1;
  if (point <= 0) {
    *at++ = '0';
    *at++ = '.';
    at = std::fill_n(at, -point, '0');
    return std::copy_n(digits, digit_count, at);
  }
  const auto places = static_cast<std::size_t>(point);
  if (places >= digit_count) {
    at = std::copy_n(digits, digit_count, at);
    return std::fill_n(at, places - digit_count, '0');
  }
  at = std::copy_n(digits, places, at);
  *at++ = '.';
  return std::copy_n(digits + places, digit_count - places, at);
}

}  // namespace

void append_number(std::string& htmlOutput, double value) {
  char buffer[kNumberRoom];
  htmlOutput.append(buffer, put_number(buffer, value));
}

void append_link(std::string& htmlOutput, std::string_view scheme, std::string_view href,
                 std::string_view text, NewWindow new_window, PrepOutputForGithub form) {
  htmlOutput += "<a href=\"";
  htmlOutput += scheme;
  append_escaped(htmlOutput, href, form);
  htmlOutput += new_window == NewWindow::yes ? "\" target=\"_blank\">" : "\">";
  append_escaped(htmlOutput, text, form);
  htmlOutput += "</a>";
}

void validateAndWrapLinks(std::string& htmlOutput, std::string_view s, PrepOutputForGithub form) {
  if (links::has_script_scheme(s)) {
    append_escaped(htmlOutput, s, form);
  } else if (links::is_request_uri(s)) {
    append_link(htmlOutput, "", s, s, NewWindow::yes, form);
  } else if (links::is_single_address(s)) {
    append_link(htmlOutput, "mailto:", s, s, NewWindow::no, form);
  } else {
    append_escaped(htmlOutput, s, form);
  }
}

namespace {

// One list item's value after the item's opening text, for both kinds of
// list: `gap` stands between that text and a text, number or "Invalid"
// (a blank after an object's key, nothing in an array); a nested list
// starts on a line of its own.
void append_item_value(std::string& htmlOutput, const json::Value& value, std::size_t depth,
                       std::string_view gap, PrepOutputForGithub form) {
  if (const auto* text = std::get_if<std::string>(&value.v)) {
    htmlOutput += gap;
    validateAndWrapLinks(htmlOutput, *text, form);
    htmlOutput += "</li>\n";
  } else if (const auto* number = std::get_if<double>(&value.v)) {
    char buffer[kNumberRoom];
    const std::string_view digits(buffer,
                                  static_cast<std::size_t>(put_number(buffer, *number) - buffer));
    append_pieces(htmlOutput, gap, digits, "</li>\n");
  } else if (const auto* object = std::get_if<json::Object>(&value.v)) {
    htmlOutput += '\n';
    traverseData(htmlOutput, *object, depth + 2, form);
    append_pieces(htmlOutput, "\n", Tabs{depth}, "\t</li>\n");
  } else if (const auto* array = std::get_if<json::Array>(&value.v)) {
    htmlOutput += '\n';
    traverseArray(htmlOutput, *array, depth + 2, form);
    append_pieces(htmlOutput, "\n", Tabs{depth}, "\t</li>\n");
  } else {
    // true, false and null have no text of their own.
    append_pieces(htmlOutput, gap, "Invalid</li>\n");
  }
}

// Whether a text of the tree or a key holds a control character.
bool tree_holds_control_characters(const json::Value& value);

bool tree_holds_control_characters(const json::Object& data) {
  for (const auto& [key, value] : data) {
    if (holds_control_characters(key) || tree_holds_control_characters(value)) return true;
  }
  return false;
}

bool tree_holds_control_characters(const json::Value& value) {
  if (const auto* text = std::get_if<std::string>(&value.v)) {
    return holds_control_characters(*text);
  }
  if (const auto* object = std::get_if<json::Object>(&value.v)) {
    return tree_holds_control_characters(*object);
  }
  if (const auto* array = std::get_if<json::Array>(&value.v)) {
    for (const json::Value& element : *array) {
      if (tree_holds_control_characters(element)) return true;
    }
  }
  return false;
}

}  // namespace

void traverseData(std::string& htmlOutput, const json::Object& data, std::size_t depth,
                  PrepOutputForGithub form) {
  append_pieces(htmlOutput, Tabs{depth}, "<ul>\n");
  std::array<RankedMember, 8> small;
  std::vector<RankedMember> large;
  std::string escaped;
  for (const RankedMember& member : ordered_members(data, small, large)) {
    const auto& [key, value] = *member.second;
    std::string_view shown = key;
    if (needs_escaping(key, form)) {
      escaped.clear();
      append_escaped(escaped, key, form);
      shown = escaped;
    }
    append_pieces(htmlOutput, Tabs{depth}, "\t<li class=\"entry\" id=\"", shown,
                  "\"><span class=\"key\"><strong>", shown, ":</strong></span>");
    append_item_value(htmlOutput, value, depth, " ", form);
  }
  append_pieces(htmlOutput, Tabs{depth}, "</ul>");
}

void traverseArray(std::string& htmlOutput, const json::Array& data, std::size_t depth,
                   PrepOutputForGithub form) {
  append_pieces(htmlOutput, Tabs{depth}, "<ul>\n");
  for (const json::Value& element : data) {
    append_pieces(htmlOutput, Tabs{depth}, "\t<li>");
    append_item_value(htmlOutput, element, depth, "", form);
  }
  append_pieces(htmlOutput, Tabs{depth}, "</ul>");
}

namespace {

// The record read, with `experimentUrl` stored under "experiment_url".
util::Result<json::Object> read_record(std::string_view jsonInput, std::string experimentUrl) {
  auto parsed = json::parse_object(jsonInput);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  json::Object& jsonData = *parsed;

  json::Value url{std::move(experimentUrl)};
  const auto existing = std::find_if(jsonData.begin(), jsonData.end(),
                                     [](const Member& m) { return m.first == "experiment_url"; });
  if (existing != jsonData.end()) {
    existing->second = std::move(url);
  } else {
    jsonData.emplace_back("experiment_url", std::move(url));
  }
  return parsed;
}

std::string page_title(std::string_view experimentName, PrepOutputForGithub form) {
  std::string pageTitle = "Langsmith Experiment Results: ";
  append_escaped(pageTitle, experimentName, form);
  return pageTitle;
}

std::string render(const json::Object& jsonData, std::size_t input_size,
                   std::string_view experimentName, PrepOutputForGithub form,
                   const Overview* overview) {
  const std::string pageTitle = page_title(experimentName, form);
  std::string htmlOutput;
  // Each input byte turns into a few bytes of markup; one generous
  // reservation saves most of the regrowth.
  htmlOutput.reserve(input_size * 8 + 1024);
  util::advise_huge_pages(htmlOutput.data(), htmlOutput.capacity());
  if (form == PrepOutputForGithub::yes) {
    htmlOutput += comment_head(pageTitle, overview);
    append_body(htmlOutput, pageTitle, jsonData, overview, form);
    htmlOutput += comment_foot;
  } else {
    htmlOutput += page_head(pageTitle, overview);
    append_body(htmlOutput, pageTitle, jsonData, overview, form);
    htmlOutput += footer;
  }
  return htmlOutput;
}

}  // namespace

util::Result<std::string> ConvertJSONToHTML(std::string jsonInput, std::string experimentName,
                                            std::string experimentUrl,
                                            PrepOutputForGithub prepOutputForGithub,
                                            const Overview* overview) {
  auto jsonData = read_record(jsonInput, std::move(experimentUrl));
  if (!jsonData) return std::unexpected(std::move(jsonData).error());
  return render(*jsonData, jsonInput.size(), experimentName, prepOutputForGithub, overview);
}

util::Result<RenderedReport> render_report(std::string jsonInput, std::string_view experimentName,
                                           std::string experimentUrl, const Overview* overview) {
  const bool differs = holds_control_characters(experimentName) ||
                       holds_control_characters(experimentUrl) ||
                       (overview != nullptr && holds_control_characters(*overview));
  auto jsonData = read_record(jsonInput, std::move(experimentUrl));
  if (!jsonData) return std::unexpected(std::move(jsonData).error());
  RenderedReport report;
  report.page =
      render(*jsonData, jsonInput.size(), experimentName, PrepOutputForGithub::no, overview);
  if (differs || tree_holds_control_characters(*jsonData)) {
    report.comment =
        render(*jsonData, jsonInput.size(), experimentName, PrepOutputForGithub::yes, overview);
  }
  return report;
}

std::string comment_form(RenderedReport report, std::string_view experimentName,
                         const Overview* overview) {
  if (report.comment) return std::move(*report.comment);
  std::string page = std::move(report.page);
  const std::string pageTitle = page_title(experimentName, PrepOutputForGithub::no);
  const std::string head = page_head(pageTitle, overview);
  if (!page.starts_with(head) || !page.ends_with(footer) ||
      page.size() < head.size() + footer.size()) {
    return page;
  }
  page.replace(page.size() - footer.size(), footer.size(), comment_foot);
  page.replace(0, head.size(), comment_head(pageTitle, overview));
  return page;
}

}  // namespace report
