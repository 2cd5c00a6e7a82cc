/*
 * Pins the exact bytes of the HTML report built from a JSON record, along with the number, link
 * and escaping helpers beneath it. The helpers in the anonymous namespace turn a failed conversion
 * into a test failure plus an empty string, so the tests themselves can compare plain strings. One
 * example record and its expected body serve the comment form, the page form and the form with an
 * overview, so a change to the body's markup shows up in all of them. Later tests cover key order,
 * reader errors and control characters, the one kind of text the two forms write differently. The
 * combined renderer is checked against separate conversions of the same input.
 */
#include "report/json_to_html.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "report/overview.hpp"
#include "support/expected_style.hpp"

namespace {

using report::ConvertJSONToHTML;
using report::PrepOutputForGithub;

// The id attributes of a rendering, in document order.
std::vector<std::string> ids(const std::string& html) {
  // Outside text can't produce a false match: its double quotes are written as &#34;, so this
  // marker with its raw quote comes from the markup alone. For the same reason the next raw quote
  // ends the value.
  static constexpr std::string_view marker = "id=\"";
  std::vector<std::string> found;
  // The search resumes at the start of the value just read, so an empty id still moves the loop
  // forward.
  for (std::size_t at = html.find(marker); at != std::string::npos; at = html.find(marker, at)) {
    at += marker.size();
    const std::size_t end = html.find('"', at);
    found.push_back(html.substr(at, end - at));
  }
  return found;
}

// Uses EXPECT rather than ASSERT because a fatal assertion needs a function returning void. After
// a failure the caller gets an empty string and its own comparison fails too. The streamed message
// is evaluated only on failure, so error() isn't reached for a successful result.
std::string render(const std::string& json, PrepOutputForGithub form,
                   const std::string& name = "demo", const std::string& url = "/compare") {
  // Passes no overview, so callers get the plain report, headed by the experiment name.
  auto html = ConvertJSONToHTML(json, name, url, form);
  EXPECT_TRUE(html.has_value()) << html.error().message();
  return html.value_or("");
}

// Runs the reader and the tree writer without the surrounding heading, name or URL, so no
// experiment_url entry is added here. The final 0 is the starting depth: the outer <ul> has no
// tabs, its items have one, and a nested list's <ul> has two.
std::string traverse(const std::string& json) {
  auto object = json::parse_object(json);
  EXPECT_TRUE(object.has_value()) << object.error().message();
  std::string out;
  if (object) report::traverseData(out, *object, 0);
  return out;
}

// The keys are deliberately not in output order: the report lists flag, name, experiment_url,
// feedback_stats, total_cost. There is no experiment_url here; that entry comes from the url
// argument. The boolean shows up as "Invalid", since booleans have no text of their own.
const std::string kExample =
    R"({"total_cost":0.25,"name":"demo","flag":true,"feedback_stats":{"correctness":{"n":2}}})";

// Lines 3 to 20 of the report, the same in both forms.
const std::string kExampleBody =
    "<div id=\"pqx-eval-root\">\n"
    "<h1>Langsmith Experiment Results: demo</h1>\n"
    "<ul>\n"
    "\t<li class=\"entry\" id=\"flag\"><span class=\"key\"><strong>flag:</strong></span> "
    "Invalid</li>\n"
    "\t<li class=\"entry\" id=\"name\"><span class=\"key\"><strong>name:</strong></span> "
    "demo</li>\n"
    "\t<li class=\"entry\" id=\"experiment_url\"><span "
    "class=\"key\"><strong>experiment_url:</strong></span> "
    "<a href=\"/compare\" target=\"_blank\">/compare</a></li>\n"
    "\t<li class=\"entry\" id=\"feedback_stats\"><span "
    "class=\"key\"><strong>feedback_stats:</strong></span>\n"
    "\t\t<ul>\n"
    "\t\t\t<li class=\"entry\" id=\"correctness\"><span "
    "class=\"key\"><strong>correctness:</strong></span>\n"
    "\t\t\t\t<ul>\n"
    "\t\t\t\t\t<li class=\"entry\" id=\"n\"><span class=\"key\"><strong>n:</strong></span> 2</li>\n"
    "\t\t\t\t</ul>\n"
    "\t\t\t</li>\n"
    "\t\t</ul>\n"
    "\t</li>\n"
    "\t<li class=\"entry\" id=\"total_cost\"><span "
    "class=\"key\"><strong>total_cost:</strong></span> 0.25</li>\n"
    "</ul>\n"
    "</div>";

// The expected text ends at </details> with no line feed, unlike the page form, which ends with
// one after </html>. The body constant has no final line feed either, so both tests add it
// themselves.
TEST(ConvertJSONToHTML, CommentFormOfTheExample) {
  const std::string expected =
      "<details>\n"
      "<summary>Langsmith Experiment Results: demo</summary>\n" +
      kExampleBody +
      "\n"
      "</details>";
  EXPECT_EQ(render(kExample, PrepOutputForGithub::yes), expected);
}

TEST(ConvertJSONToHTML, PageFormOfTheExample) {
  // The adjacent literals merge first and are then joined to a std::string; two bare literals
  // can't be added with +. The style text supplies its own final line feed, as </head> follows
  // directly.
  const std::string expected =
      "<html>\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<title>Langsmith Experiment Results: demo</title>\n" +
      std::string(testsupport::kPageStyle) +
      "</head>\n"
      "<body>\n" +
      kExampleBody +
      "\n"
      "</body>\n"
      "</html>\n";
  EXPECT_EQ(render(kExample, PrepOutputForGithub::no), expected);
}

// Covers what a value can be, both as an object member and as an array element. Array elements get
// a bare <li>, while members carry a class, an id and a bold key. Empty containers still write an
// opening and closing <ul>, and an empty string leaves nothing after the key's space. true, false
// and null come out as "Invalid". The input lists its keys in reverse, and t before k, to show
// that sorting applies inside array elements too.
TEST(TraverseData, NestsObjectsAndArraysOfEveryKind) {
  const std::string expected =
      "<ul>\n"
      "\t<li class=\"entry\" id=\"empty_arr\"><span "
      "class=\"key\"><strong>empty_arr:</strong></span>\n"
      "\t\t<ul>\n"
      "\t\t</ul>\n"
      "\t</li>\n"
      "\t<li class=\"entry\" id=\"empty_obj\"><span "
      "class=\"key\"><strong>empty_obj:</strong></span>\n"
      "\t\t<ul>\n"
      "\t\t</ul>\n"
      "\t</li>\n"
      "\t<li class=\"entry\" id=\"list\"><span class=\"key\"><strong>list:</strong></span>\n"
      "\t\t<ul>\n"
      "\t\t\t<li><a href=\"/a\" target=\"_blank\">/a</a></li>\n"
      "\t\t\t<li>x</li>\n"
      "\t\t\t<li>1.5</li>\n"
      "\t\t\t<li>\n"
      "\t\t\t\t<ul>\n"
      "\t\t\t\t\t<li class=\"entry\" id=\"k\"><span class=\"key\"><strong>k:</strong></span> "
      "v</li>\n"
      "\t\t\t\t\t<li class=\"entry\" id=\"t\"><span class=\"key\"><strong>t:</strong></span> "
      "</li>\n"
      "\t\t\t\t</ul>\n"
      "\t\t\t</li>\n"
      "\t\t\t<li>\n"
      "\t\t\t\t<ul>\n"
      "\t\t\t\t\t<li>2</li>\n"
      "\t\t\t\t\t<li>\n"
      "\t\t\t\t\t\t<ul>\n"
      "\t\t\t\t\t\t</ul>\n"
      "\t\t\t\t\t</li>\n"
      "\t\t\t\t</ul>\n"
      "\t\t\t</li>\n"
      "\t\t\t<li>Invalid</li>\n"
      "\t\t\t<li>Invalid</li>\n"
      "\t\t\t<li>Invalid</li>\n"
      "\t\t</ul>\n"
      "\t</li>\n"
      "\t<li class=\"entry\" id=\"z\"><span class=\"key\"><strong>z:</strong></span> Invalid</li>\n"
      "</ul>";
  EXPECT_EQ(traverse(R"({"list":["/a","x",1.5,{"t":"","k":"v"},[2,[]],true,false,null],)"
                     R"("z":null,"empty_obj":{},"empty_arr":[]})"),
            expected);
}

// Numbers go through a double, not through the source text. So 3.0 loses its fraction, 1E-7 loses
// its exponent, and 12345678901234567890 becomes 12345678901234567000: the 17 digits needed to
// identify the double, padded with zeros to its magnitude. The sign of -0 survives.
TEST(TraverseData, WritesNumbersFromTheReaderPositionally) {
  const std::string expected =
      "<ul>\n"
      "\t<li class=\"entry\" id=\"x\"><span class=\"key\"><strong>x:</strong></span>\n"
      "\t\t<ul>\n"
      "\t\t\t<li>3</li>\n"
      "\t\t\t<li>0.0000001</li>\n"
      "\t\t\t<li>1000000000000000000000</li>\n"
      "\t\t\t<li>-0</li>\n"
      "\t\t\t<li>12345678901234567000</li>\n"
      "\t\t\t<li>0.1</li>\n"
      "\t\t</ul>\n"
      "\t</li>\n"
      "</ul>";
  EXPECT_EQ(traverse(R"({"x":[3.0,1E-7,1e21,-0,12345678901234567890,0.1]})"), expected);
}

// The digits are the fewest that read back as the same double, written without an exponent. The
// extremes show how long this gets: 5e-324 needs 323 zeros after the point before its 5, and the
// largest double is 17 digits followed by 292 zeros, 309 digits in all.
TEST(AppendNumber, ShortestDigitsInPlainNotation) {
  struct Case {
    double value;
    std::string expected;
  };
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {3.0, "3"},
      {0.25, "0.25"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {100000.0, "100000"},
      {1e-7, "0.0000001"},
      {-1.25e-3, "-0.00125"},
      {1e21, "1" + std::string(21, '0')},
      {12345678901234567890.0, "12345678901234567000"},
      {2147483647.0, "2147483647"},
      {-2147483648.0, "-2147483648"},
      {0.30000000000000004, "0.30000000000000004"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // Starting from a non-empty string proves that the number is appended and that earlier output
    // stays in place.
    std::string out = "<";
    report::append_number(out, c.value);
    EXPECT_EQ(out, "<" + c.expected);
  }
}

// Neighbouring rows mark the boundaries. "Error: timeout" has a scheme, so its space is accepted,
// while "a b" has none and stays text. "x:%zz" links because what follows the scheme isn't
// decoded, but "/a%zz" is a path with a bad escape. "12:30" fails since a scheme can't begin with
// a digit. A bare address gets a mailto link without a target, whereas text already starting with
// mailto: is linked like other URLs.
TEST(ValidateAndWrapLinks, ChoosesLinkMailtoOrPlainText) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Escaping applies to the href as well as the visible text, and also to text that isn't linked.
  // For an address with a display name, the whole text goes into the mailto link, not just the
  // part in angle brackets.
  const Case cases[] = {
      {"/compare", "<a href=\"/compare\" target=\"_blank\">/compare</a>"},
      {"*", "<a href=\"*\" target=\"_blank\">*</a>"},
      {"Error: timeout", "<a href=\"Error: timeout\" target=\"_blank\">Error: timeout</a>"},
      {"x:%zz", "<a href=\"x:%zz\" target=\"_blank\">x:%zz</a>"},
      {"https://x/?q=<b>&c='d'",
       "<a href=\"https://x/?q=&lt;b&gt;&amp;c=&#39;d&#39;\" target=\"_blank\">"
       "https://x/?q=&lt;b&gt;&amp;c=&#39;d&#39;</a>"},
      {"mailto:a@b", "<a href=\"mailto:a@b\" target=\"_blank\">mailto:a@b</a>"},
      {"a@b", "<a href=\"mailto:a@b\">a@b</a>"},
      {"John \"J\" Doe <j@d>",
       "<a href=\"mailto:John &#34;J&#34; Doe &lt;j@d&gt;\">John &#34;J&#34; Doe &lt;j@d&gt;</a>"},
      {"12:30", "12:30"},
      {"a b", "a b"},
      {"line\nfeed", "line\nfeed"},
      {"/a%zz", "/a%zz"},
      {"http://a b/", "http://a b/"},
      {"", ""},
      // Script schemes pass the request-URI rule but never become links.
      {"javascript:alert('x')", "javascript:alert(&#39;x&#39;)"},
      {"JavaScript://x/%0aalert(1)", "JavaScript://x/%0aalert(1)"},
      {"vbscript:msgbox", "vbscript:msgbox"},
      {"data:text/html,<script>alert(1)</script>",
       "data:text/html,&lt;script&gt;alert(1)&lt;/script&gt;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out;
    report::validateAndWrapLinks(out, c.text);
    EXPECT_EQ(out, c.expected);
  }
}

// Sends the special characters through the name, a key, a value and the URL together. A second
// pass of escaping would turn a&amp;b into a&amp;amp;b and fail the comparison. The quote in the
// key matters most in the id attribute, where a raw one would end the value early. The record's
// own "/old" must give way to the url argument.
TEST(ConvertJSONToHTML, EscapesNameKeysValuesAndUrlOnce) {
  const std::string json = R"({"<k\"'&>":"<b>\"x\" & 'y'","experiment_url":"/old"})";
  const std::string body =
      "<div id=\"pqx-eval-root\">\n"
      "<h1>Langsmith Experiment Results: a&amp;b</h1>\n"
      "<ul>\n"
      "\t<li class=\"entry\" id=\"&lt;k&#34;&#39;&amp;&gt;\"><span class=\"key\">"
      "<strong>&lt;k&#34;&#39;&amp;&gt;:</strong></span> &lt;b&gt;&#34;x&#34; &amp; "
      "&#39;y&#39;</li>\n"
      "\t<li class=\"entry\" id=\"experiment_url\"><span "
      "class=\"key\"><strong>experiment_url:</strong></span> "
      "<a href=\"https://x/?a=1&amp;b=2\" target=\"_blank\">https://x/?a=1&amp;b=2</a></li>\n"
      "</ul>\n"
      "</div>";
  EXPECT_EQ(render(json, PrepOutputForGithub::yes, "a&b", "https://x/?a=1&b=2"),
            "<details>\n<summary>Langsmith Experiment Results: a&amp;b</summary>\n" + body +
                "\n</details>");
  // The page is searched for its title and body rather than compared whole, because its fixed head
  // is already pinned by the page test of the example.
  const std::string page = render(json, PrepOutputForGithub::no, "a&b", "https://x/?a=1&b=2");
  EXPECT_NE(page.find("<title>Langsmith Experiment Results: a&amp;b</title>\n"), std::string::npos);
  EXPECT_NE(page.find(body), std::string::npos);
}

// An empty url argument still overrides the record: the entry remains, with nothing after the
// key's space, instead of falling back to the old link. The id list also shows that the entry is
// replaced and not duplicated.
TEST(ConvertJSONToHTML, EmptyExperimentUrlReplacesTheInputsValue) {
  const std::string html =
      render(R"({"experiment_url":"https://old/"})", PrepOutputForGithub::yes, "demo", "");
  EXPECT_NE(html.find("\t<li class=\"entry\" id=\"experiment_url\"><span class=\"key\">"
                      "<strong>experiment_url:</strong></span> </li>\n"),
            std::string::npos);
  EXPECT_EQ(html.find("old"), std::string::npos);
  EXPECT_EQ(ids(html), (std::vector<std::string>{"pqx-eval-root", "experiment_url"}));
}

// Keys without a rank come first, in byte order: A (0x41), _ (0x5f), a (0x61), z (0x7a), then é,
// whose UTF-8 form starts with 0xc3. Ranked keys follow in their fixed order. The rule holds
// inside feedback_stats as well, where "name" is a metric yet still sorts after "A" and "b"
// because of its rank.
TEST(ConvertJSONToHTML, OrdersKeysByRankThenBytesAtEveryDepth) {
  const std::string json =
      R"({"total_cost":1,"\u00e9":1,"zeta":1,"name":"n","Alpha":1,"alpha":1,"_x":1,"id":"i",)"
      R"("feedback_stats":{"name":{"n":1,"avg":0.5},"b":{"avg":1,"n":2},"A":null},)"
      R"("run_count":3,"tenant_id":"t","latency_p99":1,"reference_dataset_id":"r",)"
      R"("latency_p50":1,"total_tokens":1,"test_run_number":1})";
  // Document order is depth first, so the entries below feedback_stats appear before
  // test_run_number. avg precedes n in both metrics although one of them lists n first in the
  // input.
  const std::vector<std::string> expected = {"pqx-eval-root",
                                             "Alpha",
                                             "_x",
                                             "alpha",
                                             "zeta",
                                             "\xc3\xa9",
                                             "name",
                                             "id",
                                             "tenant_id",
                                             "reference_dataset_id",
                                             "experiment_url",
                                             "feedback_stats",
                                             "A",
                                             "b",
                                             "avg",
                                             "n",
                                             "name",
                                             "avg",
                                             "n",
                                             "test_run_number",
                                             "run_count",
                                             "latency_p50",
                                             "latency_p99",
                                             "total_tokens",
                                             "total_cost"};
  const std::string comment = render(json, PrepOutputForGithub::yes);
  const std::string page = render(json, PrepOutputForGithub::no);
  EXPECT_EQ(ids(comment), expected);
  EXPECT_EQ(ids(page), expected);
  // A null metric is written as a leaf on its own line, which is why "A" has no ids beneath it in
  // the list above.
  EXPECT_NE(comment.find("<strong>A:</strong></span> Invalid</li>\n"), std::string::npos);
}

// The reader's message must arrive unchanged in both forms. The rows separate malformed text from
// well-formed JSON of the wrong type; for a number, the message also quotes the literal. In the
// last row the input holds a real 0x01 byte, while the message spells it as the four characters
// \x01.
TEST(ConvertJSONToHTML, ReturnsTheReadersErrorForNonObjects) {
  struct Case {
    std::string input, want;
  };
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {"[1,2]", "json: cannot decode array into value of type object"},
      {"\"text\"", "json: cannot decode string into value of type object"},
      {"42", "json: cannot decode number 42 into value of type object"},
      {"true", "json: cannot decode bool into value of type object"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"{\"a\":\"\x01\"}", "invalid character '\\x01' in string literal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    for (auto form : {PrepOutputForGithub::no, PrepOutputForGithub::yes}) {
      const auto html = ConvertJSONToHTML(c.input, "demo", "/compare", form);
      // Fatal on purpose: the next line reads error(), which requires that the conversion failed.
      ASSERT_FALSE(html.has_value());
      EXPECT_EQ(html.error().message(), c.want);
    }
  }
}

// null is the exception among non-object inputs: it succeeds, and the url argument still adds its
// entry to the otherwise empty list.
TEST(ConvertJSONToHTML, TopLevelNullRendersAsAnEmptyObject) {
  EXPECT_EQ(ids(render("null", PrepOutputForGithub::yes)),
            (std::vector<std::string>{"pqx-eval-root", "experiment_url"}));
}

// An overview as the run makes one for a comparison or gates: plain texts,
// which each form escapes as it writes them.
report::Overview overview(const std::string& verdict, const std::string& metric) {
  // Holds one failed gate row and one link, the least that makes both the table and the link
  // paragraph appear. The gate text has a raw ">" so that escaping shows in the expected output,
  // as &gt;= 0.8.
  report::Overview o;
  o.verdict = verdict;
  o.table.gate_columns = true;
  report::Table::Row row;
  row.mark = report::Table::Row::Mark::failed;
  row.metric = metric;
  row.run = "0.700";
  row.gate = ">= 0.8";
  o.table.rows.push_back(row);
  o.links.push_back({"Experiment", "/compare", ""});
  return o;
}

// With an overview, the verdict heads the report and the record's report
// follows the overview in a <details> block of its own, in both forms.
TEST(ConvertJSONToHTML, WithAnOverviewTheVerdictComesFirst) {
  // The verdict replaces the usual heading: the outer <summary> in the comment form, an <h1> in
  // the page. The page's <title> keeps the experiment name. The metric m<1> checks escaping inside
  // table cells.
  const report::Overview o = overview("\xe2\x9d\x8c 1 of 1 gate failed \xc2\xb7 demo", "m<1>");
  // Shared by both forms, which differ only in what surrounds it. The record's body is the same
  // constant as in the tests without an overview, including its own <h1>, now folded under "All
  // figures".
  const std::string below =
      "<table class=\"comparison\">\n"
      "<tr><th></th><th align=\"left\">metric</th><th align=\"right\">this run</th><th "
      "align=\"left\">gate</th></tr>\n"
      "<tr><td class=\"failed\">\xe2\x9d\x8c</td><td>m&lt;1&gt;</td><td "
      "align=\"right\">0.700</td><td>&gt;= 0.8</td></tr>\n"
      "</table>\n"
      "<p><a href=\"/compare\" target=\"_blank\">Experiment</a></p>\n"
      "<details>\n"
      "<summary>All figures</summary>\n" +
      kExampleBody + "\n</details>";
  EXPECT_EQ(ConvertJSONToHTML(kExample, "demo", "/compare", PrepOutputForGithub::yes, &o).value(),
            "<details>\n<summary>\xe2\x9d\x8c 1 of 1 gate failed \xc2\xb7 demo</summary>\n" +
                below + "\n</details>");
  // The overview's style rules come directly after the page's own style, and the comment form has
  // neither.
  EXPECT_EQ(ConvertJSONToHTML(kExample, "demo", "/compare", PrepOutputForGithub::no, &o).value(),
            "<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Langsmith Experiment Results: "
            "demo</title>\n" +
                std::string(testsupport::kPageStyle) + std::string(report::kOverviewStyle) +
                "</head>\n<body>\n<h1>\xe2\x9d\x8c 1 of 1 gate failed \xc2\xb7 demo</h1>\n" +
                below + "\n</body>\n</html>\n");
}

// The run renders the record once: the comment is made from the page where
// that gives the comment form byte for byte, and rendered beside the page
// where outside text holds a control character (which only the comment form
// writes as a character reference).
TEST(RenderReport, GivesThePageAndTheCommentForm) {
  struct Case {
    std::string json, name, url;
    std::optional<report::Overview> overview;
    bool rendered_twice;
  };
  // Control characters are placed in turn in the name, a value, a nested key, an array element, a
  // table cell and the verdict, since one in any of these must trigger the second rendering.
  // Inside the raw strings, \n and \t are JSON escapes that become real characters once read.
  // Names and values that look like the page's closing tags or a <details> tag check that the
  // outside text isn't mistaken for markup.
  const std::vector<Case> cases = {
      {kExample, "demo", "https://smith.example/o/t", std::nullopt, false},
      {R"({"<k\"'&>":"<b>\"x\" & 'y'","experiment_url":"/old"})", "a&b<\"'>", "https://x/?a=1&b=2",
       std::nullopt, false},
      {"{}", "", "", std::nullopt, false},
      {"null", "</body>\n</html>\n", "x", std::nullopt, true},
      {R"({"name":"\n</body>\n</html>\n","feedback_stats":{"k":{"n":1,"avg":0.5}}})", "<details>",
       "", std::nullopt, true},
      {R"({"feedback_stats":{"a\tb":{"n":1}}})", "demo", "/c", std::nullopt, true},
      {R"({"a":["x","\u007f"]})", "demo", "/c", std::nullopt, true},
      {kExample, "demo", "/c", overview("\xe2\x9d\x8c 1 of 1 gate failed \xc2\xb7 demo", "m<1>"),
       false},
      {kExample, "demo", "/c", overview("\xe2\x9d\x8c 1 of 1 gate failed \xc2\xb7 demo", "k\n"),
       true},
      {kExample, "demo", "/c", overview("\xe2\x9d\x8c 1 of 1 gate failed \xc2\xb7 d\r", "m"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json + " " + c.name);
    // Points into the case itself, which outlives the loop body; null stands for a report without
    // an overview.
    const report::Overview* shown = c.overview ? &*c.overview : nullptr;
    auto rendered = report::render_report(c.json, c.name, c.url, shown);
    ASSERT_TRUE(rendered) << rendered.error().message();
    // A filled comment means that it was rendered separately; an empty one means comment_form has
    // to derive it from the page.
    EXPECT_EQ(rendered->comment.has_value(), c.rendered_twice);
    EXPECT_EQ(rendered->page,
              ConvertJSONToHTML(c.json, c.name, c.url, PrepOutputForGithub::no, shown).value());
    // Must stay the last check, since the result is moved from here. Whichever way the comment was
    // obtained, it has to equal a direct conversion.
    EXPECT_EQ(report::comment_form(std::move(*rendered), c.name, shown),
              ConvertJSONToHTML(c.json, c.name, c.url, PrepOutputForGithub::yes, shown).value());
  }
}

// In the comment form (comment and job summary) no outside text can hold a
// line break or any other control character: GitHub would end the HTML
// block at a blank line and render the rest as Markdown. The page keeps
// them as they are.
TEST(ConvertJSONToHTML, TheCommentFormWritesControlCharactersAsReferences) {
  // The j delimiter is needed because the image link contains )" and would end an ordinary raw
  // string there. The reader decodes the JSON escapes, so the converter sees real control
  // characters.
  const std::string json =
      R"j({"a\n\n# b":"x\r\n\ty\u001f\u007f","feedback_stats":{"\n\n![x](http://elsewhere/p.png)":)j"
      R"({"n":1}}})";
  const std::string comment = render(json, PrepOutputForGithub::yes, "n\n\nm");
  EXPECT_NE(comment.find("<summary>Langsmith Experiment Results: n&#10;&#10;m</summary>"),
            std::string::npos);
  EXPECT_NE(comment.find("<li class=\"entry\" id=\"a&#10;&#10;# b\"><span class=\"key\"><strong>a"
                         "&#10;&#10;# b:</strong></span> x&#13;&#10;&#9;y&#31;&#127;</li>\n"),
            std::string::npos)
      << comment;
  EXPECT_NE(comment.find("<strong>&#10;&#10;![x](http://elsewhere/p.png):</strong>"),
            std::string::npos);
  // Line feeds and tabs are the markup's own, every line starts with markup.
  for (std::size_t at = comment.find('\n'); at != std::string::npos;
       at = comment.find('\n', at + 1)) {
    // Skips the indentation and looks at the first character of the line. A raw "\n\n# b" would
    // put a line feed there, then a "#", and fail. Running off the end would mean that the comment
    // ends in a line feed or tabs, so that case stops the test before the index is used.
    const std::size_t text = comment.find_first_not_of('\t', at + 1);
    ASSERT_NE(text, std::string::npos);
    EXPECT_EQ(comment[text], '<') << comment.substr(at, 40);
  }
  // Line feed and tab are left out because the markup itself uses them; the loop above covers
  // those two. DEL lies outside this range and is checked separately.
  for (unsigned c = 0; c < 0x20; ++c) {
    if (c != '\n' && c != '\t') {
      EXPECT_EQ(comment.find(static_cast<char>(c)), std::string::npos);
    }
  }
  EXPECT_EQ(comment.find('\x7f'), std::string::npos);

  const std::string page = render(json, PrepOutputForGithub::no, "n\n\nm");
  EXPECT_NE(page.find("<title>Langsmith Experiment Results: n\n\nm</title>"), std::string::npos);
  EXPECT_NE(page.find("<strong>a\n\n# b:</strong></span> x\r\n\ty\x1f\x7f</li>"),
            std::string::npos);
}

// Both forms write the same five references for markup characters and differ only in control
// characters, which the comment form writes as decimal references: 0x0b becomes &#11; and 0x7f
// becomes &#127;.
TEST(AppendEscaped, WritesTheFiveCharactersAndInTheCommentFormControlCharacters) {
  struct Case {
    std::string text, page, comment;
  };
  // The row of control characters passes its length, 9, because it begins with a NUL, where
  // construction from a plain literal would stop and give an empty string.
  const Case cases[] = {
      {"plain \xc3\xa9", "plain \xc3\xa9", "plain \xc3\xa9"},
      {"<a href='x'>&\"", "&lt;a href=&#39;x&#39;&gt;&amp;&#34;",
       "&lt;a href=&#39;x&#39;&gt;&amp;&#34;"},
      {std::string("\0\x01\t\n\x0b\r\x1f \x7f", 9), std::string("\0\x01\t\n\x0b\r\x1f \x7f", 9),
       "&#0;&#1;&#9;&#10;&#11;&#13;&#31; &#127;"},
      // C1 controls stay: a reference to one names a windows-1252 character.
      {"\xc2\x85\xc2\x9f", "\xc2\x85\xc2\x9f", "\xc2\x85\xc2\x9f"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    std::string page, comment;
    report::append_escaped(page, c.text, PrepOutputForGithub::no);
    report::append_escaped(comment, c.text, PrepOutputForGithub::yes);
    EXPECT_EQ(page, c.page);
    EXPECT_EQ(comment, c.comment);
    // Ties the predicate to the escaper: it must be true exactly when the two forms differ. If
    // escaping ever covers another character, the predicate has to follow, or text it calls free
    // of control characters would differ between the forms.
    EXPECT_EQ(report::holds_control_characters(c.text), page != comment);
  }
}

}  // namespace
