/*
 * Exercises the gate language from text to verdict: a string is parsed into conditions, the
 * conditions are evaluated against the figures of a run and, for relative bounds, of a baseline,
 * and the failed ones are joined into one message. Each test loops over a table of cases, so new
 * behaviour is mostly covered by adding a row. Short builders make the expected conditions, and
 * figures() turns a plain table into the lookup that evaluation calls. The last tests read metrics
 * out of a local record type and hold the tables of metrics and operators against parser, printer
 * and evaluation. The tests share nothing but constants, so they can run in any order.
 */
#include "gates/gates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gates/metrics.hpp"
#include "gates/parser.hpp"

namespace {

// The variable the conditions come from, as refusals name it.
constexpr std::string_view kVariable = "QUORVANE_GATES";

using gates::Bound;
using gates::Condition;
using gates::Metric;
using gates::Op;
using K = Metric::Kind;
using B = Bound::Kind;

// The braces fill Condition by position: metric, operator, bound. The metric comes by value and is
// moved on, so the strings of a temporary are handed over rather than copied.
Condition cond(Metric m, Op op, Bound b) { return Condition{std::move(m), op, b}; }
// For the metrics that take no feedback key: key and label stay empty, which is also what the
// parsed metric must hold to compare equal.
Metric named(K kind) { return Metric{kind, {}, {}}; }
Metric avg(std::string key) { return Metric{K::feedback_avg, std::move(key), {}}; }
Metric count(std::string key) { return Metric{K::feedback_count, std::move(key), {}}; }
// The one builder that fills both strings: the key comes first, then the label, so share("tone",
// "polite") stands for feedback.tone["polite"].
Metric share(std::string key, std::string label) {
  return Metric{K::feedback_share, std::move(key), std::move(label)};
}
// The number in a bound means something different for each kind, so these four builders keep kind
// and number together. A plain bound holds the threshold itself.
Bound num(double v) { return Bound{B::number, v}; }
Bound base() { return Bound{B::baseline, 0}; }
// The sign of the text is folded into the number: "baseline - 0.02" is offset(-0.02), and there is
// no separate field for the operator between the two.
Bound offset(double v) { return Bound{B::baseline_offset, v}; }
// Holds the percentage as written, not a fraction: "baseline + 10%" is percent(10) and "baseline -
// 2.5%" is percent(-2.5).
Bound percent(double v) { return Bound{B::baseline_percent, v}; }

// Texts that must be accepted, each with the exact conditions they yield. The whole vector is
// compared, so a missing, extra or reordered condition fails as well as a wrong field.
TEST(GatesParse, ReadsConditions) {
  struct Case {
    std::string text;
    std::vector<Condition> expected;
  };
  // The suffix ".n" selects the count only when a key stands before it: "feedback.n" is the
  // average of the key n, and "feedback.n.n" is its count. Inside quotes it belongs to the key, so
  // feedback."a.n" is an average again. Quotes also shield ";" and "<=", which would otherwise end
  // the condition or the metric. A number too small for a double, such as 1e-400, becomes 0
  // instead of being refused.
  const std::vector<Case> cases = {
      {"run_count >= 1", {cond(named(K::run_count), Op::at_least, num(1))}},
      {"total_tokens>5", {cond(named(K::total_tokens), Op::above, num(5))}},
      {"total_cost <= 2.5", {cond(named(K::total_cost), Op::at_most, num(2.5))}},
      {"latency_p50 < 1e3", {cond(named(K::latency_p50), Op::below, num(1000))}},
      {" \tlatency_p99\t<=  -0.5E-1 ", {cond(named(K::latency_p99), Op::at_most, num(-0.05))}},
      {"run_count >= 0", {cond(named(K::run_count), Op::at_least, num(0))}},
      {"run_count >= 1e-400", {cond(named(K::run_count), Op::at_least, num(0))}},  // below range
      // Feedback keys, bare and quoted.
      {"feedback.correctness >= 0.8", {cond(avg("correctness"), Op::at_least, num(0.8))}},
      {"feedback.correctness.n >= 10", {cond(count("correctness"), Op::at_least, num(10))}},
      {"feedback.my-key_2 > 0", {cond(avg("my-key_2"), Op::above, num(0))}},
      {"feedback.n >= 1", {cond(avg("n"), Op::at_least, num(1))}},
      {"feedback.n.n >= 1", {cond(count("n"), Op::at_least, num(1))}},
      {"feedback.1 >= 1", {cond(avg("1"), Op::at_least, num(1))}},
      {"feedback.\"my key\" >= 1", {cond(avg("my key"), Op::at_least, num(1))}},
      {"feedback.\"a.b\".n >= 1", {cond(count("a.b"), Op::at_least, num(1))}},
      {"feedback.\"a.n\" >= 1", {cond(avg("a.n"), Op::at_least, num(1))}},
      {"feedback.\"correctness\" >= 1", {cond(avg("correctness"), Op::at_least, num(1))}},
      {R"(feedback."say \"hi\" \\ bye" >= 1)",
       {cond(avg(R"(say "hi" \ bye)"), Op::at_least, num(1))}},
      {"feedback.\"a;b<=c\" >= 1", {cond(avg("a;b<=c"), Op::at_least, num(1))}},
      {"feedback.\"caf\xc3\xa9\" >= 1", {cond(avg("caf\xc3\xa9"), Op::at_least, num(1))}},
      // A label's share.
      {"feedback.tone[\"polite\"] >= 0.6", {cond(share("tone", "polite"), Op::at_least, num(0.6))}},
      {"feedback.\"my tone\"[\"very polite\"]<0.5",
       {cond(share("my tone", "very polite"), Op::below, num(0.5))}},
      {R"(feedback.n["a \"b\" \\ ;<= c"] >= baseline - 5%)",
       {cond(share("n", R"(a "b" \ ;<= c)"), Op::at_least, percent(-5))}},
      {"feedback.tone[\"caf\xc3\xa9\"] > 0",
       {cond(share("tone", "caf\xc3\xa9"), Op::above, num(0))}},
      // Bounds relative to the baseline.
      {"feedback.correctness >= baseline", {cond(avg("correctness"), Op::at_least, base())}},
      {"feedback.correctness >= baseline - 0.02",
       {cond(avg("correctness"), Op::at_least, offset(-0.02))}},
      {"feedback.correctness>=baseline-0.02",
       {cond(avg("correctness"), Op::at_least, offset(-0.02))}},
      {"feedback.correctness >= baseline -0.02",
       {cond(avg("correctness"), Op::at_least, offset(-0.02))}},
      {"latency_p99 <= baseline + 10%", {cond(named(K::latency_p99), Op::at_most, percent(10))}},
      {"latency_p99 <= baseline+10 %", {cond(named(K::latency_p99), Op::at_most, percent(10))}},
      {"latency_p99 <= baseline - 2.5%", {cond(named(K::latency_p99), Op::at_most, percent(-2.5))}},
      {"latency_p99 <= baseline + 0", {cond(named(K::latency_p99), Op::at_most, offset(0))}},
      // Several conditions.
      {"latency_p50 < 1; feedback.x.n > 2 ;total_cost<=baseline",
       {cond(named(K::latency_p50), Op::below, num(1)), cond(count("x"), Op::above, num(2)),
        cond(named(K::total_cost), Op::at_most, base())}},
      // Line breaks are blanks: one condition a line, as a YAML block writes them.
      {"run_count >= 1;\r\nfeedback.x >= 0.5\n",
       {cond(named(K::run_count), Op::at_least, num(1)), cond(avg("x"), Op::at_least, num(0.5))}},
  };
  for (const auto& c : cases) {
    // Adds the text of the case to a failure message; without it a failure in the loop would not
    // tell which row it came from.
    SCOPED_TRACE(c.text);
    const auto parsed = gates::parse(c.text, kVariable);
    // Has to be an ASSERT: it leaves the test before the next line dereferences a result that
    // holds an error. The price is that the rows after a failing one are not run.
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(*parsed, c.expected);
  }
}

// Texts that must be refused, with the full message. A message names the variable, the condition's
// number counted from 1, the condition without surrounding blanks, and then the piece that is at
// fault. Comparing whole strings means that a change of wording in the parser has to be made here
// too.
TEST(GatesParse, RefusesWithTheConditionAndThePiece) {
  struct Case {
    std::string text;
    // Mostly raw strings, so a backslash in them is one that the message itself shows. Messages
    // with a printable non-ASCII letter use ordinary strings, because a raw string would keep \xc3
    // as four characters instead of one byte.
    std::string message;
  };
  // The lexing shows in which piece is blamed. A minus directly before digits is part of the
  // number but a plus is not, so "baseline - -1" reports "- -1" while "baseline - +1" reports only
  // "- +". An unclosed quote swallows a later ";", so the rest of the text counts as condition 1.
  // An unquoted key gets its quoted spelling suggested, with ".n" kept outside the quotes, except
  // for a key with U+2028, which quoting would not make acceptable either.
  const std::vector<Case> cases = {
      {"", "invalid QUORVANE_GATES: no condition"},
      {" \t ", "invalid QUORVANE_GATES: no condition"},
      {"run_count >= 1; latency <= 5",
       R"(invalid QUORVANE_GATES condition 2 "latency <= 5": unknown metric "latency")"},
      // Empty conditions.
      {"run_count >= 1;", R"(invalid QUORVANE_GATES condition 2 "": empty condition after ";")"},
      {"run_count >= 1; ;run_count >= 2",
       R"(invalid QUORVANE_GATES condition 2 "": empty condition before ";")"},
      {";run_count >= 1", R"(invalid QUORVANE_GATES condition 1 "": empty condition before ";")"},
      // Metrics.
      {"latency.p99 <= 5",
       R"(invalid QUORVANE_GATES condition 1 "latency.p99 <= 5": unknown metric "latency.p99")"},
      {"Run_Count >= 1",
       R"(invalid QUORVANE_GATES condition 1 "Run_Count >= 1": unknown metric "Run_Count")"},
      {">= 1", R"(invalid QUORVANE_GATES condition 1 ">= 1": missing metric before ">=")"},
      {"\"run_count\" >= 1",
       R"(invalid QUORVANE_GATES condition 1 "\"run_count\" >= 1": expected a metric, found "\"run_count\"")"},
      {"feedback >= 1",
       R"(invalid QUORVANE_GATES condition 1 "feedback >= 1": missing feedback key after "feedback")"},
      {"feedback. >= 1",
       R"(invalid QUORVANE_GATES condition 1 "feedback. >= 1": missing feedback key after "feedback.")"},
      {"feedback.",
       R"(invalid QUORVANE_GATES condition 1 "feedback.": missing feedback key after "feedback.")"},
      {"feedback..n >= 1",
       R"(invalid QUORVANE_GATES condition 1 "feedback..n >= 1": missing feedback key after "feedback.")"},
      {"feedback.a.b >= 1",
       R"(invalid QUORVANE_GATES condition 1 "feedback.a.b >= 1": the feedback key "a.b" needs double quotes: feedback."a.b")"},
      {"feedback.a.b.n >= 1",
       R"(invalid QUORVANE_GATES condition 1 "feedback.a.b.n >= 1": the feedback key "a.b" needs double quotes: feedback."a.b".n)"},
      {"feedback.a\"b >= 1",
       R"(invalid QUORVANE_GATES condition 1 "feedback.a\"b >= 1": the feedback key "a\"b" needs double quotes: feedback."a\"b")"},
      {"feedback.caf\xc3\xa9 >= 1",
       "invalid QUORVANE_GATES condition 1 \"feedback.caf\xc3\xa9 >= 1\": the feedback key "
       "\"caf\xc3\xa9\" needs double quotes: feedback.\"caf\xc3\xa9\""},
      {"feedback.a\xe2\x80\xa8 >= 1",
       R"(invalid QUORVANE_GATES condition 1 "feedback.a\u2028 >= 1": the feedback key "a\u2028" needs double quotes)"},
      {"feedback.a\xff >= 1",
       R"(invalid QUORVANE_GATES condition 1 "feedback.a\xff >= 1": invalid UTF-8 "\xff" in a feedback key)"},
      {"feedback.my key >= 1",
       R"(invalid QUORVANE_GATES condition 1 "feedback.my key >= 1": expected an operator after "feedback.my", found "key")"},
      {"feedback.\"\" >= 1",
       R"(invalid QUORVANE_GATES condition 1 "feedback.\"\" >= 1": empty feedback key "\"\"")"},
      {"feedback.\"a >= 1; run_count >= 1",
       R"(invalid QUORVANE_GATES condition 1 "feedback.\"a >= 1; run_count >= 1": no closing quote in "\"a >= 1; run_count >= 1")"},
      {"feedback.\"a\\\" >= 1",
       R"(invalid QUORVANE_GATES condition 1 "feedback.\"a\\\" >= 1": no closing quote in "\"a\\\" >= 1")"},
      {"feedback.\"a\\n\" >= 1",
       R"(invalid QUORVANE_GATES condition 1 "feedback.\"a\\n\" >= 1": unknown escape "\\n" in a quoted key)"},
      {"feedback.\"a\tb\" >= 1",
       R"(invalid QUORVANE_GATES condition 1 "feedback.\"a\tb\" >= 1": control character "\t" in a quoted key)"},
      {"feedback.\"a\xc2\x85\" >= 1",
       R"(invalid QUORVANE_GATES condition 1 "feedback.\"a\u0085\" >= 1": control character "\u0085" in a quoted key)"},
      {"feedback.\"a\xe2\x80\xa9\" >= 1",
       R"(invalid QUORVANE_GATES condition 1 "feedback.\"a\u2029\" >= 1": separator "\u2029" in a quoted key)"},
      {"feedback.\"a\xc3\" >= 1",
       R"(invalid QUORVANE_GATES condition 1 "feedback.\"a\xc3\" >= 1": invalid UTF-8 "\xc3" in a quoted key)"},
      {"feedback.\"a\".x >= 1",
       R"(invalid QUORVANE_GATES condition 1 "feedback.\"a\".x >= 1": unexpected ".x" after the quoted key)"},
      // Labels.
      {"feedback.tone[polite] >= 0.5",
       R"(invalid QUORVANE_GATES condition 1 "feedback.tone[polite] >= 0.5": the label "polite" needs double quotes: feedback.tone["polite"])"},
      {"feedback.\"my tone\"[a\"b] >= 0.5",
       R"(invalid QUORVANE_GATES condition 1 "feedback.\"my tone\"[a\"b] >= 0.5": the label "a\"b" needs double quotes: feedback."my tone"["a\"b"])"},
      {"feedback.tone[] >= 0.5",
       R"(invalid QUORVANE_GATES condition 1 "feedback.tone[] >= 0.5": missing label after "[")"},
      {"feedback.tone[ \"a\"] >= 0.5",
       R"(invalid QUORVANE_GATES condition 1 "feedback.tone[ \"a\"] >= 0.5": missing label after "[")"},
      {"feedback.tone[\"\"] >= 0.5",
       R"(invalid QUORVANE_GATES condition 1 "feedback.tone[\"\"] >= 0.5": empty label "\"\"")"},
      {"feedback.tone[\"a\" >= 0.5",
       R"(invalid QUORVANE_GATES condition 1 "feedback.tone[\"a\" >= 0.5": missing "]" after the label)"},
      {"feedback.tone[\"a] >= 0.5",
       R"(invalid QUORVANE_GATES condition 1 "feedback.tone[\"a] >= 0.5": no closing quote in "\"a] >= 0.5")"},
      {"feedback.tone[\"a\\n\"] >= 0.5",
       R"(invalid QUORVANE_GATES condition 1 "feedback.tone[\"a\\n\"] >= 0.5": unknown escape "\\n" in a quoted label)"},
      {"feedback.tone[\"a\"].n >= 1",
       R"(invalid QUORVANE_GATES condition 1 "feedback.tone[\"a\"].n >= 1": unexpected ".n" after the label)"},
      {"feedback.tone.n[\"a\"] >= 1",
       R"(invalid QUORVANE_GATES condition 1 "feedback.tone.n[\"a\"] >= 1": a label cannot follow ".n")"},
      // Operators.
      {"run_count",
       R"(invalid QUORVANE_GATES condition 1 "run_count": missing operator after "run_count")"},
      {"feedback.x.n ;run_count > 1",
       R"(invalid QUORVANE_GATES condition 1 "feedback.x.n": missing operator after "feedback.x.n")"},
      {"run_count == 1",
       R"(invalid QUORVANE_GATES condition 1 "run_count == 1": unknown operator "==")"},
      {"run_count => 1",
       R"(invalid QUORVANE_GATES condition 1 "run_count => 1": unknown operator "=>")"},
      {"run_count 5",
       R"(invalid QUORVANE_GATES condition 1 "run_count 5": expected an operator after "run_count", found "5")"},
      // Values.
      {"run_count >=",
       R"(invalid QUORVANE_GATES condition 1 "run_count >=": missing value after ">=")"},
      {"run_count < ; run_count > 1",
       R"(invalid QUORVANE_GATES condition 1 "run_count <": missing value after "<")"},
      {"run_count >= x",
       R"(invalid QUORVANE_GATES condition 1 "run_count >= x": expected a number or "baseline" after ">=", found "x")"},
      {"run_count >= - 1",
       R"(invalid QUORVANE_GATES condition 1 "run_count >= - 1": expected a number or "baseline" after ">=", found "-")"},
      {"run_count >= +1",
       R"(invalid QUORVANE_GATES condition 1 "run_count >= +1": expected a number or "baseline" after ">=", found "+")"},
      {"run_count >= \"1;2\"; run_count > 1",
       R"(invalid QUORVANE_GATES condition 1 "run_count >= \"1;2\"": expected a number or "baseline" after ">=", found "\"1;2\"")"},
      {"run_count >= 01",
       R"(invalid QUORVANE_GATES condition 1 "run_count >= 01": invalid number "01")"},
      {"run_count >= 1.",
       R"(invalid QUORVANE_GATES condition 1 "run_count >= 1.": invalid number "1.")"},
      {"run_count >= 1.5.3",
       R"(invalid QUORVANE_GATES condition 1 "run_count >= 1.5.3": invalid number "1.5.3")"},
      {"run_count >= 5abc",
       R"(invalid QUORVANE_GATES condition 1 "run_count >= 5abc": invalid number "5abc")"},
      {"run_count >= 1e",
       R"(invalid QUORVANE_GATES condition 1 "run_count >= 1e": invalid number "1e")"},
      {"run_count >= 1e999",
       R"(invalid QUORVANE_GATES condition 1 "run_count >= 1e999": number "1e999" is too large)"},
      {"run_count >= -1e999",
       R"(invalid QUORVANE_GATES condition 1 "run_count >= -1e999": number "-1e999" is too large)"},
      {"run_count >= baseline +",
       R"(invalid QUORVANE_GATES condition 1 "run_count >= baseline +": missing number after "+")"},
      {"run_count >= baseline - -1",
       R"(invalid QUORVANE_GATES condition 1 "run_count >= baseline - -1": two signs in "- -1")"},
      {"run_count >= baseline +-1",
       R"(invalid QUORVANE_GATES condition 1 "run_count >= baseline +-1": two signs in "+-1")"},
      {"run_count >= baseline - +1",
       R"(invalid QUORVANE_GATES condition 1 "run_count >= baseline - +1": two signs in "- +")"},
      {"run_count >= baseline - x",
       R"(invalid QUORVANE_GATES condition 1 "run_count >= baseline - x": expected a number after "-", found "x")"},
      {"run_count >= baseline + 1e999",
       R"(invalid QUORVANE_GATES condition 1 "run_count >= baseline + 1e999": number "1e999" is too large)"},
      // What may follow a value.
      {"run_count >= 1 2",
       R"(invalid QUORVANE_GATES condition 1 "run_count >= 1 2": unexpected "2" after "1")"},
      {"run_count >= 5%",
       R"(invalid QUORVANE_GATES condition 1 "run_count >= 5%": unexpected "%" after "5")"},
      {"run_count >= baseline 5",
       R"(invalid QUORVANE_GATES condition 1 "run_count >= baseline 5": unexpected "5" after "baseline")"},
      {"run_count >= baselinex",
       R"(invalid QUORVANE_GATES condition 1 "run_count >= baselinex": expected a number or "baseline" after ">=", found "baselinex")"},
      {"run_count >= baseline + 1%%",
       R"(invalid QUORVANE_GATES condition 1 "run_count >= baseline + 1%%": unexpected "%" after "%")"},
      {"run_count >= 1 \xc3\xa9",
       "invalid QUORVANE_GATES condition 1 \"run_count >= 1 \xc3\xa9\": unexpected \"\xc3\xa9\" "
       "after \"1\""},
      {"run_count >= 1 \xe2\x80\xa8",
       R"(invalid QUORVANE_GATES condition 1 "run_count >= 1 \u2028": unexpected "\u2028" after "1")"},
      {"run_count >= 1 \x01",
       R"(invalid QUORVANE_GATES condition 1 "run_count >= 1 \x01": unexpected "\x01" after "1")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = gates::parse(c.text, kVariable);
    // Guards the next line: the error may be read only when there is no value.
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), c.message);
  }
}

// Checks the position of a refusal as numbers, so that a caller can point into the original text
// without searching the message for it.
TEST(GatesParse, KeepsWhereTheRefusalLies) {
  struct Case {
    std::string text;
    // The condition counts from 1, and 0 means that the text holds no condition at all. The other
    // three are byte positions in the whole text, not within the condition: begin and end enclose
    // the condition without its blanks, end being one past the last byte, and offset is where the
    // fault lies.
    std::size_t condition, begin, end, offset;
  };
  // In the second row the ";" is byte 14 and two blanks follow, so "latency <= 5" begins at 17
  // and, being 12 bytes long, ends at 29; the fault is its metric, hence offset 17 again. An empty
  // last condition has begin, end and offset all at the end of the text. A missing value is placed
  // at the end of its condition, here 12, not at the ";" after it.
  const std::vector<Case> cases = {
      {"  ", 0, 0, 2, 2},
      {"run_count >= 1;  latency <= 5 ", 2, 17, 29, 17},
      {"run_count >= 1 ; ", 2, 17, 17, 17},
      {"run_count >=  ; x", 1, 0, 12, 12},       // after the operator
      {"feedback.\"a\\q\" >= 1", 1, 0, 19, 11},  // the escape
      {"feedback.\"a;b >= 1", 1, 0, 18, 9},      // the opening quote
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Takes the same arguments as parse(), but its error is checked here for the separate
    // positions.
    const auto parsed = gates::parse_located(c.text, kVariable);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().condition, c.condition);
    EXPECT_EQ(parsed.error().begin, c.begin);
    EXPECT_EQ(parsed.error().end, c.end);
    EXPECT_EQ(parsed.error().offset, c.offset);
  }
}

// Printing is tested in both directions: the text must match exactly, and parsing that text must
// give back the very condition that was printed.
TEST(GatesPrint, WritesWhatParseReadsBack) {
  struct Case {
    Condition condition;
    std::string text;
  };
  // Quotes appear around a key only where the bare form could not be read back, as for "my key" or
  // "0.1", while the labels here are always quoted. Numbers keep all the digits needed to restore
  // the same double, so 0.30000000000000004 is not shortened to 0.3 as format_number() would do.
  // The offset -0.0 prints as "- 0"; since -0.0 equals 0.0 in a comparison, it is the text that
  // shows whether the sign was kept.
  const std::vector<Case> cases = {
      {cond(named(K::run_count), Op::at_least, num(1)), "run_count >= 1"},
      {cond(named(K::total_tokens), Op::above, num(1e21)), "total_tokens > 1e+21"},
      {cond(named(K::total_cost), Op::at_most, num(0.1)), "total_cost <= 0.1"},
      {cond(named(K::latency_p50), Op::below, num(-2.5e-7)), "latency_p50 < -2.5e-7"},
      {cond(named(K::latency_p99), Op::at_most, percent(10)), "latency_p99 <= baseline + 10%"},
      {cond(avg("correctness"), Op::at_least, offset(-0.02)),
       "feedback.correctness >= baseline - 0.02"},
      {cond(avg("x"), Op::at_least, offset(-0.0)), "feedback.x >= baseline - 0"},
      {cond(count("x"), Op::at_least, base()), "feedback.x.n >= baseline"},
      {cond(avg("my key"), Op::above, percent(-5)), "feedback.\"my key\" > baseline - 5%"},
      {cond(count("a.b"), Op::above, num(0)), "feedback.\"a.b\".n > 0"},
      {cond(avg("n"), Op::above, num(0)), "feedback.n > 0"},
      {cond(avg(R"(q"\)"), Op::above, num(0)), R"(feedback."q\"\\" > 0)"},
      {cond(avg("0.1"), Op::above, num(0.30000000000000004)),
       "feedback.\"0.1\" > 0.30000000000000004"},
      {cond(share("tone", "polite"), Op::at_least, num(0.6)), "feedback.tone[\"polite\"] >= 0.6"},
      {cond(share("my key", R"(q"\)"), Op::below, base()),
       R"(feedback."my key"["q\"\\"] < baseline)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(gates::print(c.condition), c.text);
    const auto parsed = gates::parse(c.text, kVariable);
    ASSERT_TRUE(parsed) << parsed.error().message();
    // The comparison is with a vector of one, so a printed text that split into two conditions
    // would fail too.
    EXPECT_EQ(*parsed, std::vector<Condition>{c.condition});
  }
}

// Figures from a table keyed by the metric as the language writes it; a
// metric not in the table is absent.
using FigureTable = std::map<std::string, gates::Figure>;
gates::Figures figures(FigureTable values) {
  // The table is moved into the lambda, so the returned function owns its data and stays valid
  // after the argument is gone. Capturing a reference would leave it dangling, since the callers
  // pass temporaries.
  return [values = std::move(values)](const Metric& m) -> gates::Figure {
    // Looks up by the printed form, so a table key has to be spelled exactly as print() writes it,
    // quotes included: feedback."my key".n is found, feedback.my key.n is not.
    const auto it = values.find(gates::print(m));
    if (it == values.end()) return std::unexpected(gates::Missing::absent);
    return it->second;
  };
}

// Figures that hold a reason instead of a number. They go into tables like any value, which makes
// a metric that is present but has no number differ from one that is not in the table.
const gates::Figure kNotReported = std::unexpected(gates::Missing::not_reported);
const gates::Figure kNoAverage = std::unexpected(gates::Missing::no_average);
const gates::Figure kNoLabels = std::unexpected(gates::Missing::no_labels);

// Sets every operator against a value below, at and above the threshold. Equality is the row that
// tells at_least from above and at_most from below.
TEST(GatesEvaluate, ComparesWithEachOperator) {
  struct Case {
    Op op;
    double value;
    bool held;
    // Written with the opposite operator, so that it states what is true: ">= 2" fails for 1.5
    // with "1.5 < 2". It is empty when the condition held.
    std::string reason;  // the comparison that did not hold
  };
  // The threshold is 2 throughout.
  const std::vector<Case> cases = {
      {Op::at_least, 1.5, false, "1.5 < 2"}, {Op::at_least, 2, true, ""},
      {Op::at_least, 2.5, true, ""},         {Op::above, 1.5, false, "1.5 <= 2"},
      {Op::above, 2, false, "2 <= 2"},       {Op::above, 2.5, true, ""},
      {Op::at_most, 1.5, true, ""},          {Op::at_most, 2, true, ""},
      {Op::at_most, 2.5, false, "2.5 > 2"},  {Op::below, 1.5, true, ""},
      {Op::below, 2, false, "2 >= 2"},       {Op::below, 2.5, false, "2.5 >= 2"},
  };
  for (const auto& c : cases) {
    const Condition condition = cond(named(K::total_cost), c.op, num(2));
    SCOPED_TRACE(gates::print(condition) + " with " + std::to_string(c.value));
    // No baseline is needed for a plain number, so a null pointer is passed, and the outcome must
    // then hold no baseline value while the threshold is still filled in.
    const auto outcomes = gates::evaluate({condition}, figures({{"total_cost", c.value}}), nullptr);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].held, c.held);
    EXPECT_EQ(outcomes[0].value, c.value);
    EXPECT_EQ(outcomes[0].baseline, std::nullopt);
    EXPECT_EQ(outcomes[0].threshold, 2);
    EXPECT_EQ(outcomes[0].reason, c.reason);
  }
}

// Derives the threshold from the baseline for each kind of relative bound, and checks that the
// comparison uses exactly that threshold.
TEST(GatesEvaluate, TakesRelativeBoundsFromTheBaseline) {
  struct Case {
    Bound bound;
    double baseline;
    double threshold;
  };
  // A percentage is taken of the absolute value: for -5% at baseline -2 the threshold is -2 - 0.05
  // * 2 = -2.1. Multiplying -2 by 0.95 would give -1.9, which is stricter than the baseline
  // although the condition allows a drop. With a baseline of 0 a percentage leaves no room at all.
  // The second row writes 0.82 - 0.02 as a subtraction so that the expected value is rounded in
  // the same way as the computed one.
  const std::vector<Case> cases = {
      {base(), 0.82, 0.82},
      {offset(-0.02), 0.82, 0.82 - 0.02},
      {offset(0.5), -1, -0.5},
      {percent(10), 1000, 1100},
      {percent(-5), 1000, 950},
      // A percentage of the baseline's magnitude: "- 5%" stays below a
      // negative baseline and "+ 10%" above it.
      {percent(-5), -2, -2.1},
      {percent(10), -2, -1.8},
      {percent(10), 0, 0},
  };
  for (const auto& c : cases) {
    const Condition condition = cond(avg("x"), Op::at_least, c.bound);
    SCOPED_TRACE(gates::print(condition) + " with baseline " + std::to_string(c.baseline));
    const auto base_figures = figures({{"feedback.x", c.baseline}});
    // Just below the threshold, and at it.
    for (const double value : {std::nextafter(c.threshold, -INFINITY), c.threshold}) {
      // Two values that are neighbours among the doubles leave no slack: the lower one must fail
      // and the upper one must hold, which is possible only if the computed threshold is the
      // expected double itself.
      const auto outcomes =
          gates::evaluate({condition}, figures({{"feedback.x", value}}), &base_figures);
      ASSERT_EQ(outcomes.size(), 1u);
      EXPECT_EQ(outcomes[0].held, value == c.threshold);
      EXPECT_EQ(outcomes[0].baseline, c.baseline);
      // The threshold is optional and is dereferenced below, so the test has to stop here if it is
      // empty.
      ASSERT_TRUE(outcomes[0].threshold);
      EXPECT_DOUBLE_EQ(*outcomes[0].threshold, c.threshold);
    }
  }
}

// Whatever leaves nothing to compare must count as a failed condition with its own reason, never
// as one that held. The condition is "feedback.x >= bound" in each row.
TEST(GatesEvaluate, FailsWhatCannotBeCompared) {
  // Comparing these directly would mislead: infinity >= 1 is true, so a broken figure would pass
  // the gate, and so would any number against a baseline of minus infinity. NaN fails each ordered
  // comparison, but without saying why.
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string what;
    Bound bound;
    FigureTable run;
    // Empty means that there is no baseline experiment, whereas an empty table is a baseline that
    // lacks the metric. The two give different reasons.
    std::optional<FigureTable> baseline;
    std::string reason;
  };
  // The run is looked at first: with the metric missing on both sides, the reason is "not in this
  // run". In the overflow row both inputs are finite, but 1e308 + 1e308 exceeds the largest
  // double, about 1.8e308, so the sum is infinite and is refused as a threshold.
  const std::vector<Case> cases = {
      {"metric missing", num(1), {{"feedback.y", 1}}, std::nullopt, "not in this run"},
      {"metric missing, relative", base(), {}, FigureTable{}, "not in this run"},
      {"no baseline", offset(-1), {{"feedback.x", 1}}, std::nullopt, "no baseline experiment"},
      {"baseline lacks it",
       base(),
       {{"feedback.x", 1}},
       FigureTable{{"feedback.y", 1}},
       "not in the baseline"},
      {"NaN in the run",
       num(1),
       {{"feedback.x", nan}},
       std::nullopt,
       "not a finite number in this run"},
      {"inf in the run",
       num(1),
       {{"feedback.x", inf}},
       std::nullopt,
       "not a finite number in this run"},
      {"inf in the baseline",
       base(),
       {{"feedback.x", 1}},
       FigureTable{{"feedback.x", -inf}},
       "not a finite number in the baseline"},
      {"threshold overflows",
       offset(1e308),
       {{"feedback.x", 1}},
       FigureTable{{"feedback.x", 1e308}},
       "the threshold is not a finite number"},
      // What the service did not report is missing, never 0.
      {"not reported",
       num(1),
       {{"feedback.x", kNotReported}},
       std::nullopt,
       "not reported by LangSmith"},
      {"feedback given as labels",
       num(1),
       {{"feedback.x", kNoAverage}},
       std::nullopt,
       "no average (categorical feedback)"},
      {"feedback given as scores",
       num(1),
       {{"feedback.x", kNoLabels}},
       std::nullopt,
       "no labels (numeric feedback)"},
      {"not reported for the baseline",
       base(),
       {{"feedback.x", 1}},
       FigureTable{{"feedback.x", kNotReported}},
       "not reported by LangSmith for the baseline"},
      {"the baseline's feedback given as labels",
       base(),
       {{"feedback.x", 1}},
       FigureTable{{"feedback.x", kNoAverage}},
       "no average in the baseline (categorical feedback)"},
      {"the baseline's feedback given as scores",
       base(),
       {{"feedback.x", 1}},
       FigureTable{{"feedback.x", kNoLabels}},
       "no labels in the baseline (numeric feedback)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Kept in a named variable because evaluate() receives its address and the object has to
    // outlive the call. Without a baseline it is an empty function, which is harmless as a null
    // pointer is passed in its place.
    const auto base_figures = c.baseline ? figures(*c.baseline) : gates::Figures();
    const auto outcomes = gates::evaluate({cond(avg("x"), Op::at_least, c.bound)}, figures(c.run),
                                          c.baseline ? &base_figures : nullptr);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].held);
    EXPECT_EQ(outcomes[0].reason, c.reason);
  }
}

// Runs the whole path, from the text of the gates to the one line a user reads. Conditions that
// held are left out, and the message is empty when all of them did.
TEST(GatesFailureMessage, NamesEveryFailedConditionInOrder) {
  struct Case {
    std::string gates;
    FigureTable run;
    std::optional<FigureTable> baseline;
    std::string message;
  };
  // The run_count of 0.1 + 0.2 is chosen for its rounding: it is 0.30000000000000004, just above
  // the 0.3 of the baseline, though both show as 0.3 at fifteen digits.
  const FigureTable run = {{"feedback.correctness", 0.71},
                           {"latency_p99", 1200},
                           {"total_cost", 2.5},
                           {"feedback.\"my key\".n", 3},
                           {"run_count", 0.1 + 0.2}};
  // Leaves out total_cost on purpose, which the run does have, so that a bound relative to it has
  // nothing to refer to.
  const FigureTable baseline = {
      {"feedback.correctness", 0.82}, {"latency_p99", 1000}, {"run_count", 0.3}};
  // An entry has one of two shapes. With numbers it reads metric, value, opposite operator,
  // threshold, then the bound as written and its baseline: 0.82 - 0.02 gives "0.71 < 0.8 (>=
  // baseline - 0.02, baseline 0.82)". Without them it is the metric, a colon, the reason and the
  // bound. In the last row the literal is split before "b" because a hex escape takes every hex
  // digit that follows, and \xAEb would no longer be a single byte.
  const std::vector<Case> cases = {
      {"total_cost <= 2.5; feedback.correctness >= 0.5", run, baseline, ""},
      {"feedback.correctness >= baseline - 0.02; latency_p99 <= baseline + 10%; total_cost <= 3",
       run, baseline,
       "gate failed: feedback.correctness 0.71 < 0.8 (>= baseline - 0.02, baseline 0.82); "
       "latency_p99 1200 > 1100 (<= baseline + 10%, baseline 1000)"},
      {"total_cost < 2.5; feedback.\"my key\".n >= baseline", run, std::nullopt,
       "gate failed: total_cost 2.5 >= 2.5 (< 2.5); "
       "feedback.\"my key\".n: no baseline experiment (>= baseline)"},
      {"feedback.style >= 0.5; total_cost > baseline", run, baseline,
       "gate failed: feedback.style: not in this run (>= 0.5); "
       "total_cost: not in the baseline (> baseline)"},
      // A session read without its statistics holds none of them.
      {"run_count <= 100; latency_p99 <= 5; total_cost <= 1",
       {{"run_count", kNotReported}, {"latency_p99", kNotReported}, {"total_cost", kNotReported}},
       std::nullopt,
       "gate failed: run_count: not reported by LangSmith (<= 100); "
       "latency_p99: not reported by LangSmith (<= 5); "
       "total_cost: not reported by LangSmith (<= 1)"},
      {"feedback.tone >= 0.5; feedback.tone[\"polite\"] >= 0.5",
       {{"feedback.tone", kNoAverage}, {"feedback.tone[\"polite\"]", 0.7}},
       std::nullopt,
       "gate failed: feedback.tone: no average (categorical feedback) (>= 0.5)"},
      // Values that round alike are shown in full.
      {"run_count <= baseline", run, baseline,
       "gate failed: run_count 0.30000000000000004 > 0.3 (<= baseline, baseline 0.3)"},
      // A key that would turn the line around is shown escaped, as in the
      // refusals.
      {"feedback.\"a\xE2\x80\xAE"
       "b\" >= 1",
       run, baseline, "gate failed: feedback.\"a\\u202eb\": not in this run (>= 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gates);
    const auto conditions = gates::parse(c.gates, kVariable);
    ASSERT_TRUE(conditions) << conditions.error().message();
    const auto base_figures = c.baseline ? figures(*c.baseline) : gates::Figures();
    const auto outcomes =
        gates::evaluate(*conditions, figures(c.run), c.baseline ? &base_figures : nullptr);
    // Takes both lists because an outcome does not stand alone here: the metric and the bound come
    // from the condition at the same index, so the two must keep the same order and length.
    EXPECT_EQ(gates::failure_message(*conditions, outcomes), c.message);
  }
}

// Numbers meant for reading, unlike those of print(): rounding to fifteen significant digits hides
// the noise of binary arithmetic, at the cost of no longer restoring the same double.
TEST(GatesFormatNumber, ShowsFifteenSignificantDigitsAtMost) {
  // 123456789012345678 keeps fifteen digits and is filled up with zeros, giving
  // 123456789012346000. The largest double would round up to 1.79769313486232e308, which is beyond
  // the range, so it keeps its full digits.
  const std::vector<std::pair<double, std::string>> cases = {
      {0.82 - 0.02, "0.8"},
      {0.1 + 0.2, "0.3"},
      {1100.0000000000002, "1100"},
      {1250, "1250"},
      {-0.5, "-0.5"},
      {123456789012345678.0, "123456789012346000"},
      {1e21, "1e+21"},
      {2.5e-7, "2.5e-7"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},  // no rounding beyond the range
      {std::numeric_limits<double>::infinity(), "inf"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(gates::format_number(value), text);
}

// A record with the fields of a LangSmith session, as the metrics read it.
struct Label {
  std::string label;
  int count = 0;
};
// One feedback key. Numeric feedback has an average in Avg, categorical feedback has counts for
// its labels in Values, and an entry may have neither.
struct FeedbackEntry {
  int N = 0;
  std::optional<double> Avg = {};
  std::vector<Label> Values = {};
};
// Offers only the lookup that the metric reader needs. The transparent std::less<> lets the map be
// searched with a string_view without building a string.
struct FeedbackMap {
  std::map<std::string, FeedbackEntry, std::less<>> entries;
  // Returns null for an unknown key. The pointer leads into the map, so it is valid only as long
  // as the entry is.
  const FeedbackEntry* find(std::string_view key) const {
    const auto it = entries.find(key);
    return it == entries.end() ? nullptr : &it->second;
  }
};
// The metric readers accept this local type because they go by member names, so the names and the
// find() of the feedback have to match what the readers use. An empty field means that the value
// was not reported, which is not the same as 0.
struct Record {
  std::optional<int> RunCount;
  std::optional<long long> TotalTokens;
  std::optional<double> TotalCost;
  std::optional<double> LatencyP50;
  std::optional<double> LatencyP99;
  std::optional<FeedbackMap> FeedbackStats;
};

// Every metric of the table: its name parses back to it, and a record
// gives its value through the table's reader, or why it has none.
TEST(GatesMetrics, EachMetricOfTheTableIsNamedAndRead) {
  // The entries are picked for the reasons they lead to. The token count does not fit a 32-bit
  // int. "tone" has labels but no average, "unscored" has a count and nothing else, and "silent"
  // has a label with a total of 0, where a share would be a division by zero.
  Record record{7,
                3'000'000'000,
                0.25,
                1.5,
                std::nullopt,
                FeedbackMap{{{"correctness", {40, 0.8}},
                             {"tone", {10, std::nullopt, {{"polite", 7}, {"rude", 3}}}},
                             {"unscored", {2}},
                             {"silent", {0, std::nullopt, {{"x", 0}}}}}}};
  struct Case {
    Metric metric;
    const char* name;
    gates::Figure value;
    gates::Better better;
    gates::Unit unit;
  };
  const gates::Figure absent = std::unexpected(gates::Missing::absent);
  // The share of "polite" is 7 of 10, so 0.7. A label that never occurred, "kind", has the share
  // 0, since the key does have labels; on "correctness", which has only scores, the same question
  // gives kNoLabels. The key "style" is in no entry and so is absent, not merely unreported.
  const Case cases[] = {
      {named(K::run_count), "run_count", 7, gates::Better::neither, gates::Unit::count},
      {named(K::total_tokens), "total_tokens", 3e9, gates::Better::lower, gates::Unit::count},
      {named(K::total_cost), "total_cost", 0.25, gates::Better::lower, gates::Unit::dollars},
      {named(K::latency_p50), "latency_p50", 1.5, gates::Better::lower, gates::Unit::seconds},
      {named(K::latency_p99), "latency_p99", kNotReported, gates::Better::lower,
       gates::Unit::seconds},
      {avg("correctness"), "feedback.correctness", 0.8, gates::Better::higher, gates::Unit::score},
      {count("correctness"), "feedback.correctness.n", 40, gates::Better::neither,
       gates::Unit::count},
      {avg("style"), "feedback.style", absent, gates::Better::higher, gates::Unit::score},
      {count("style"), "feedback.style.n", absent, gates::Better::neither, gates::Unit::count},
      {avg("tone"), "feedback.tone", kNoAverage, gates::Better::higher, gates::Unit::score},
      {avg("unscored"), "feedback.unscored", kNotReported, gates::Better::higher,
       gates::Unit::score},
      {share("tone", "polite"), "feedback.tone[\"polite\"]", 0.7, gates::Better::neither,
       gates::Unit::share},
      {share("tone", "kind"), "feedback.tone[\"kind\"]", 0, gates::Better::neither,
       gates::Unit::share},
      {share("correctness", "x"), "feedback.correctness[\"x\"]", kNoLabels, gates::Better::neither,
       gates::Unit::share},
      {share("unscored", "x"), "feedback.unscored[\"x\"]", kNotReported, gates::Better::neither,
       gates::Unit::share},
      {share("silent", "x"), "feedback.silent[\"x\"]", kNotReported, gates::Better::neither,
       gates::Unit::share},
      {share("style", "x"), "feedback.style[\"x\"]", absent, gates::Better::neither,
       gates::Unit::share},
  };
  // The rows below cover eight kinds of metric. A kind added to the table fails here until this
  // number is changed, a reminder to give it a row of its own.
  ASSERT_EQ(std::size(gates::kMetrics), 8u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gates::print(c.metric), c.name);
    // A metric alone is not a condition, so a harmless comparison is appended to make the name
    // parse.
    const auto parsed = gates::parse(std::string(c.name) + " >= 0", kVariable);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->at(0).metric, c.metric);
    EXPECT_EQ(gates::figure(record, c.metric), c.value);
    // read() gives the same number as figure() but drops the reason: each kind of missing value
    // becomes an empty optional.
    EXPECT_EQ(gates::read(record, c.metric),
              c.value ? std::optional<double>(*c.value) : std::nullopt);
    EXPECT_EQ(gates::info(c.metric.kind).better, c.better);
    EXPECT_EQ(gates::info(c.metric.kind).unit, c.unit);
  }
  // Comes after the loop because the rows above need the feedback. Losing the whole map makes a
  // key absent, whereas an empty field such as LatencyP99 is reported as kNotReported.
  record.FeedbackStats.reset();
  EXPECT_EQ(gates::figure(record, avg("correctness")), absent) << "no feedback at all";
}

// Each operator of the table as the lexer reads it, the printer writes it
// and the evaluation applies it, with its negation in a failure.
TEST(GatesMetrics, EachOperatorOfTheTableIsReadPrintedAndApplied) {
  struct Case {
    const char* text;
    Op op;
    bool holds_below, holds_equal, holds_above;  // for 1 against the threshold 2, 1, 0
    const char* failure;                         // 1 against the threshold 2 or 0
  };
  const Case cases[] = {
      {">=", Op::at_least, false, true, true, "1 < 2"},
      {">", Op::above, false, false, true, "1 <= 2"},
      {"<=", Op::at_most, true, true, false, "1 > 0"},
      {"<", Op::below, true, false, false, "1 >= 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(gates::print(c.op), c.text);
    const auto parsed = gates::parse(std::string("run_count ") + c.text + " 1", kVariable);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->at(0).op, c.op);
    // Gives 1 for whichever metric is asked, so that only the operator and the threshold decide
    // the outcome.
    const gates::Figures one = [](const Metric&) { return gates::Figure(1); };
    // The thresholds run 2, 1, 0, which puts the fixed value below, at and above them, in the
    // order of the three holds_ fields.
    const std::vector<Condition> conditions = {cond(named(K::run_count), c.op, num(2)),
                                               cond(named(K::run_count), c.op, num(1)),
                                               cond(named(K::run_count), c.op, num(0))};
    const auto outcomes = gates::evaluate(conditions, one, nullptr);
    EXPECT_EQ(outcomes[0].held, c.holds_below);
    EXPECT_EQ(outcomes[1].held, c.holds_equal);
    EXPECT_EQ(outcomes[2].held, c.holds_above);
    // Each operator fails at exactly one of the two outer thresholds, so if the first outcome
    // held, the last one is the failure: "<=" holds for 1 against 2 and fails against 0 with "1 >
    // 0".
    const gates::Outcome& failed = outcomes[0].held ? outcomes[2] : outcomes[0];
    EXPECT_EQ(failed.reason, c.failure);
  }
}

}  // namespace
