#include "gates/gates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gates/parser.hpp"

namespace {

using gates::Bound;
using gates::Condition;
using gates::Metric;
using gates::Op;
using K = Metric::Kind;
using B = Bound::Kind;

Condition cond(Metric m, Op op, Bound b) { return Condition{std::move(m), op, b}; }
Metric named(K kind) { return Metric{kind, {}}; }
Metric avg(std::string key) { return Metric{K::feedback_avg, std::move(key)}; }
Metric count(std::string key) { return Metric{K::feedback_count, std::move(key)}; }
Bound num(double v) { return Bound{B::number, v}; }
Bound base() { return Bound{B::baseline, 0}; }
Bound offset(double v) { return Bound{B::baseline_offset, v}; }
Bound percent(double v) { return Bound{B::baseline_percent, v}; }

TEST(GatesParse, ReadsConditions) {
  struct Case {
    std::string text;
    std::vector<Condition> expected;
  };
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = gates::parse(c.text);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(*parsed, c.expected);
  }
}

TEST(GatesParse, RefusesWithTheConditionAndThePiece) {
  struct Case {
    std::string text;
    std::string message;
  };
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
      {"feedback.\"a\xc3\" >= 1",
       R"(invalid QUORVANE_GATES condition 1 "feedback.\"a\xc3\" >= 1": invalid UTF-8 "\xc3" in a quoted key)"},
      {"feedback.\"a\".x >= 1",
       R"(invalid QUORVANE_GATES condition 1 "feedback.\"a\".x >= 1": unexpected ".x" after the quoted key)"},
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
      {"run_count >= 1\n",
       R"(invalid QUORVANE_GATES condition 1 "run_count >= 1\n": unexpected "\n" after "1")"},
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
    const auto parsed = gates::parse(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), c.message);
  }
}

TEST(GatesParse, KeepsWhereTheRefusalLies) {
  struct Case {
    std::string text;
    std::size_t condition, begin, end, offset;
  };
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
    const auto parsed = gates::parse_located(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().condition, c.condition);
    EXPECT_EQ(parsed.error().begin, c.begin);
    EXPECT_EQ(parsed.error().end, c.end);
    EXPECT_EQ(parsed.error().offset, c.offset);
  }
}

TEST(GatesPrint, WritesWhatParseReadsBack) {
  struct Case {
    Condition condition;
    std::string text;
  };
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(gates::print(c.condition), c.text);
    const auto parsed = gates::parse(c.text);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(*parsed, std::vector<Condition>{c.condition});
  }
}

}  // namespace
