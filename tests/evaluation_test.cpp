/*
 * Checks how lists of session records are read from JSON and written back, and the ordered
 * feedback map and key sorting they rest on. The first tests are tables of literal input and
 * expected record, text or error message; the later ones build random or damaged input and compare
 * against a second source: the record that was written, a simple model, a stable sort, the generic
 * JSON parser or the full decoder. The partial decoders are thus held to what decode_evaluations
 * returns, which the tables pin down. Each random test has its own generator with a literal seed,
 * so tests share no changing state and may run in any order.
 */
#include "langsmith/evaluation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "langsmith/key_order.hpp"

namespace langsmith {

// Failure messages show records as their JSON text, and what the text
// cannot show: the statistics not reported and the label counts.
void PrintTo(const Evaluation& e, std::ostream* os) {
  // A record holding a NaN or an infinity has no JSON text, so the writer's error message is
  // printed in angle brackets instead. The function has to stay in the namespace of Evaluation,
  // because GoogleTest finds PrintTo by argument-dependent lookup.
  auto text = convertEvalToJSON(e);
  *os << (text ? *text : "<" + text.error().message() + ">");
  // The text writes 0 for a statistic of 0 and for an absent one alike, so two unequal records
  // could print the same. Each absent one therefore adds a marker after the JSON, such as
  // -run_count.
  const std::pair<const char*, bool> reported[] = {
      {"total_cost", e.TotalCost.has_value()},   {"total_tokens", e.TotalTokens.has_value()},
      {"latency_p50", e.LatencyP50.has_value()}, {"latency_p99", e.LatencyP99.has_value()},
      {"run_count", e.RunCount.has_value()},
  };
  for (const auto& [key, has] : reported) {
    if (!has) *os << " -" << key;
  }
  // An absent map already shows as null in the text, and the loop below must not dereference an
  // empty optional.
  if (!e.FeedbackStats) return;
  for (const auto& [key, stat] : *e.FeedbackStats) {
    if (!stat.Avg) *os << " -" << key << ".avg";
    // A stat under tone with 7 counted for polite adds tone[polite]=7.
    for (const auto& value : stat.Values)
      *os << " " << key << "[" << value.label << "]=" << value.count;
  }
}

}  // namespace langsmith

namespace {

using langsmith::Evaluation;
using langsmith::FeedbackStat;
using langsmith::FeedbackStats;

// The text of a default record. The writer test also derives the empty-map text from it by cutting
// the last five characters, null and the closing brace, so feedback_stats has to stay the last key
// and stay null here.
const std::string kZeroText =
    R"({"id":"","name":"","reference_dataset_id":"","tenant_id":"","test_run_number":0,)"
    R"("total_cost":0,"total_tokens":0,"latency_p50":0,"latency_p99":0,"run_count":0,)"
    R"("feedback_stats":null})";

// Lets a case name only the fields that differ from a default record. The callable must take its
// argument by reference, or its edits would be lost. Because whole records are compared, the
// fields a case leaves out are checked too: they have to keep their defaults.
Evaluation with(auto change) {
  Evaluation e;
  change(e);
  return e;
}

// The record as its text reads back: a statistic not reported as 0, the
// feedback entries without their label counts.
Evaluation as_written(Evaluation e) {
  // A reported value passes through value_or unchanged, while an absent one becomes a present 0.
  // The parameter is a copy, so the record of the calling test keeps its absent fields.
  e.TotalCost = e.TotalCost.value_or(0);
  e.TotalTokens = e.TotalTokens.value_or(0);
  e.LatencyP50 = e.LatencyP50.value_or(0);
  e.LatencyP99 = e.LatencyP99.value_or(0);
  e.RunCount = e.RunCount.value_or(0);
  // An absent map is written as null and reads back as absent, so it is left alone. An empty map
  // stays present, since {} reads back as a map without entries.
  if (e.FeedbackStats) {
    FeedbackStats stats;
    for (const auto& [key, stat] : *e.FeedbackStats) {
      // Giving only N and Avg leaves the label counts empty: {10, no average, polite 7} becomes
      // {10, 0}. The entries go into a separate map that replaces the old one after the loop, so
      // the map being iterated does not change.
      stats.insert_or_assign(key, {stat.N, stat.Avg.value_or(0)});
    }
    e.FeedbackStats = std::move(stats);
  }
  return e;
}

// Covers input that decodes. Lists are compared as a whole, so the number and order of sessions
// matter: [{}, null] yields two default records because a null element still takes its place,
// while a null top level yields an empty list.
TEST(DecodeEvaluations, RecordsFromSessionObjects) {
  struct Case {
    std::string name;
    std::string json;
    std::vector<Evaluation> expected;
  };
  // Among the cost texts, "+007.50" gives 7.5 although a JSON number allows neither a plus sign
  // nor leading zeros, so the quoted form is the looser one. The longest cost text spells out the
  // exact value of the double nearest to 0.1 and must therefore compare equal to 0.1.
  const std::vector<Case> cases = {
      {"null top level", " null ", {}},
      {"empty array", "[]", {}},
      {"empty object and null element", "[{}, null]", {Evaluation{}, Evaluation{}}},
      {"all fields",
       R"([{"id":"s1","name":"exp","reference_dataset_id":"d1","tenant_id":"t1",
            "test_run_number":2147483647,"total_cost":0.25,"total_tokens":-2147483648,
            "latency_p50":1.5,"latency_p99":1e-400,"run_count":-0,
            "feedback_stats":{"correctness":{"n":3,"avg":0.6666666666666666}}}])",
       {with([](Evaluation& e) {
         e.ID = "s1";
         e.Name = "exp";
         e.ReferenceDatasetID = "d1";
         e.TenantID = "t1";
         // 2147483647 is the largest value an int32 holds; one more is a mismatch in the error
         // table below.
         e.TestRunNumber = INT32_MAX;
         e.TotalCost = 0.25;
         e.TotalTokens = INT32_MIN;
         e.LatencyP50 = 1.5;
         // 1e-400 is far below the smallest positive double, about 4.9e-324, and reads as 0
         // instead of failing. A number too large for a double, such as -1e309, is refused.
         e.LatencyP99 = 0;
         e.RunCount = 0;
         e.FeedbackStats = FeedbackStats{{"correctness", {3, 0.6666666666666666}}};
       })}},
      {"keys in another case",
       R"([{"Id":"a","NAME":"n","Tenant_Id":"t","RUN_COUNT":4,"Total_Co\u017Ft":2,
            "TOTAL_TO\u212AENS":9,"Feedback_Stats":{"x":{"N":1,"AVG":2}}}])",
       {with([](Evaluation& e) {
         // Key folding reaches beyond ASCII: U+017F, the long s, matches s in total_cost, and
         // U+212A, the Kelvin sign, matches k in total_tokens. The member names inside a feedback
         // entry, N and AVG here, fold as well.
         e.ID = "a";
         e.Name = "n";
         e.TenantID = "t";
         e.RunCount = 4;
         e.TotalCost = 2;
         e.TotalTokens = 9;
         e.FeedbackStats = FeedbackStats{{"x", {1, 2}}};
       })}},
      {"escaped keys match after resolving",
       R"([{"\u0069d":"esc","NA\u004De":"n"}])",
       {with([](Evaluation& e) {
         e.ID = "esc";
         e.Name = "n";
       })}},
      {"exact key beats an earlier folded one",
       R"([{"ID":"folded","id":"exact","Id":"last"}])",
       {with([](Evaluation& e) { e.ID = "last"; })}},
      {"unknown keys skipped whatever they hold",
       R"([{"extra":{"id":"no","a":[1,{"b":[]}]},"id":"yes","more":[[{}]],"t":true,"n":null}])",
       {with([](Evaluation& e) { e.ID = "yes"; })}},
      {"null keeps the value before it",
       R"([{"name":"kept","name":null,"run_count":3,"run_count":null,"total_cost":null}])",
       {with([](Evaluation& e) {
         // A null does not touch the field, so the earlier "kept" and 3 remain. total_cost had no
         // value before its null and stays absent.
         e.Name = "kept";
         e.RunCount = 3;
       })}},
      // The service leaves the statistics out unless asked for them, and
      // sends null for those it has not computed: they are not reported,
      // which is not 0.
      {"statistics absent or null are not reported",
       R"([{"id":"s"},{"run_count":null,"total_tokens":null,"total_cost":null,
            "latency_p50":null,"latency_p99":null,"feedback_stats":{"k":{"n":2,"avg":null}}},
           {"run_count":0,"total_tokens":0,"total_cost":"0","latency_p50":0,"latency_p99":0}])",
       {with([](Evaluation& e) { e.ID = "s"; }), with([](Evaluation& e) {
          e.FeedbackStats = FeedbackStats{{"k", {2, std::nullopt}}};
        }),
        with([](Evaluation& e) {
          // Explicit zeros make all five statistics present, unlike the nulls of the session
          // before. The quoted cost "0" counts as reported too.
          e.RunCount = 0;
          e.TotalTokens = 0;
          e.TotalCost = 0;
          e.LatencyP50 = 0;
          e.LatencyP99 = 0;
        })}},
      // Costs are decimal texts in the service's description; older answers
      // carry numbers. A text reads as the same digits unquoted would.
      {"costs as decimal texts",
       R"([{"total_cost":"0.0123"},{"total_cost":"+007.50"},{"total_cost":".5"},
           {"total_cost":"-5."},{"total_cost":"-0"},{"Total_Cost":"\u0031\u0032"},
           {"total_cost":"0.1000000000000000055511151231257827021181583404541015625"}])",
       {with([](Evaluation& e) { e.TotalCost = 0.0123; }),
        with([](Evaluation& e) { e.TotalCost = 7.5; }),
        with([](Evaluation& e) { e.TotalCost = 0.5; }),
        with([](Evaluation& e) { e.TotalCost = -5.0; }),
        with([](Evaluation& e) { e.TotalCost = -0.0; }),
        with([](Evaluation& e) { e.TotalCost = 12; }),
        with([](Evaluation& e) { e.TotalCost = 0.1; })}},
      {"tokens beyond 32 bits",
       R"([{"total_tokens":3000000000},{"total_tokens":9223372036854775807},
           {"total_tokens":-9223372036854775808}])",
       {with([](Evaluation& e) { e.TotalTokens = 3'000'000'000; }),
        with([](Evaluation& e) { e.TotalTokens = INT64_MAX; }),
        with([](Evaluation& e) { e.TotalTokens = INT64_MIN; })}},
      // Feedback given as labels has counts per label and no average.
      {"label counts",
       R"([{"feedback_stats":{"tone":{"n":10,"avg":null,"values":{"rude":3,"polite":7}},
                             "score":{"n":2,"avg":0.5,"values":{}},
                             "again":{"values":{"b":1,"a":2,"b":4},"VALUES":{"c":null}},
                             "gone":{"values":{"a":1},"values":null}}}])",
       {with([](Evaluation& e) {
         // In "again" the repeated label b keeps its last count, 4, the second object, found under
         // the folded key VALUES, adds to the first instead of replacing it, and the null count of
         // c becomes 0. In "gone" a null after the object clears the labels again, unlike the null
         // after a plain field.
         e.FeedbackStats =
             FeedbackStats{{"tone", {10, std::nullopt, {{"polite", 7}, {"rude", 3}}}},
                           {"score", {2, 0.5}},
                           {"again", {0, std::nullopt, {{"a", 2}, {"b", 4}, {"c", 0}}}},
                           {"gone", {}}};
       })}},
      {"feedback map: empty, null entry, extra members, repeated names",
       R"([{"feedback_stats":{}},
           {"feedback_stats":{"b":{"n":1,"avg":null,"extra":[1]},"a":null,"b":{"avg":0.5}}}])",
       {with([](Evaluation& e) { e.FeedbackStats = FeedbackStats{}; }), with([](Evaluation& e) {
          // A name repeated within the map starts from a fresh stat: the second b has only an
          // average, so N is 0 and not the 1 of the first b. The null entry a is kept as a default
          // stat and not dropped.
          e.FeedbackStats = FeedbackStats{{"a", {}}, {"b", {0, 0.5}}};
        })}},
      {"feedback null after an object makes the map absent",
       R"([{"feedback_stats":{"a":{"n":1}},"feedback_stats":null}])",
       {Evaluation{}}},
      {"a second feedback object merges",
       R"([{"feedback_stats":{"a":{"n":1},"b":{"n":2}},"feedback_stats":{"b":{"n":3},"c":{}}}])",
       {with([](Evaluation& e) {
         // A repeated feedback_stats object adds to the map built so far: a survives from the
         // first object, b takes the later stat with 3, and c is new.
         e.FeedbackStats = FeedbackStats{{"a", {1}}, {"b", {3}}, {"c", {}}};
       })}},
      {"texts with escapes and invalid UTF-8",
       "[{\"name\":\"a\\u003cb\\\"\\n\\ud800\xff\"}]",
       {with([](Evaluation& e) { e.Name = "a<b\"\n\xEF\xBF\xBD\xEF\xBF\xBD"; })}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = langsmith::decode_evaluations(c.json);
    // The assertion has to come before the result is dereferenced. It also leaves the test, so
    // cases after a failed decode do not run, while a mere mismatch in the next check lets the
    // loop go on. The streamed error is evaluated only on failure, when there is one to read.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.expected);
  }
}

// Covers input that fails. A syntax error gives the parser's bare message; a mismatch starts with
// "json: cannot decode" and names the JSON kind, the path from Evaluation down and the wanted
// type. Known fields appear in the path under their own spelling, so a key AVG is reported as avg.
TEST(DecodeEvaluations, MismatchesAndSyntaxErrors) {
  struct Case {
    std::string json;
    std::string error;
  };
  // Integer fields go by how the number is written: 5.0 and 1e3 are refused although their values
  // are whole, and the message quotes the number as it stood. The limits are tried one step
  // outside, as with 2147483648 for int32. Four hundred nines exceed the double range, so that
  // cost text fails like one that is no decimal. The number of 2001 digits is quoted up to 1024
  // characters, a 1 and 1023 zeros, followed by an ellipsis.
  const std::vector<Case> cases = {
      {"", "unexpected end of JSON input"},
      {"<html></html>", "invalid character '<' looking for beginning of value"},
      {"{}", "json: cannot decode object into value of type list of Evaluation"},
      {"\"x\"", "json: cannot decode string into value of type list of Evaluation"},
      {"7", "json: cannot decode number 7 into value of type list of Evaluation"},
      {"[5.0]", "json: cannot decode number 5.0 into value of type Evaluation"},
      {"[[]]", "json: cannot decode array into value of type Evaluation"},
      {"[true]", "json: cannot decode bool into value of type Evaluation"},
      {R"([{"test_run_number":2147483648}])",
       "json: cannot decode number 2147483648 into Evaluation.test_run_number of type int32"},
      {R"([{"test_run_number":-2147483649}])",
       "json: cannot decode number -2147483649 into Evaluation.test_run_number of type int32"},
      {R"([{"test_run_number":5.0}])",
       "json: cannot decode number 5.0 into Evaluation.test_run_number of type int32"},
      {R"([{"run_count":1e3}])",
       "json: cannot decode number 1e3 into Evaluation.run_count of type int32"},
      {R"([{"total_tokens":"12"}])",
       "json: cannot decode string into Evaluation.total_tokens of type int64"},
      {R"([{"total_tokens":9223372036854775808}])",
       "json: cannot decode number 9223372036854775808 into Evaluation.total_tokens of type int64"},
      {R"([{"total_tokens":-9223372036854775809}])",
       "json: cannot decode number -9223372036854775809 into Evaluation.total_tokens of type "
       "int64"},
      {R"([{"total_tokens":1.0}])",
       "json: cannot decode number 1.0 into Evaluation.total_tokens of type int64"},
      // A text that is not a decimal fails as every text did before.
      {R"([{"total_cost":"abc"}])",
       "json: cannot decode string into Evaluation.total_cost of type float64"},
      {R"([{"total_cost":""}])",
       "json: cannot decode string into Evaluation.total_cost of type float64"},
      {R"([{"total_cost":"+"}])",
       "json: cannot decode string into Evaluation.total_cost of type float64"},
      {R"([{"total_cost":"-."}])",
       "json: cannot decode string into Evaluation.total_cost of type float64"},
      {R"([{"total_cost":"1e5"}])",
       "json: cannot decode string into Evaluation.total_cost of type float64"},
      {R"([{"total_cost":" 1"}])",
       "json: cannot decode string into Evaluation.total_cost of type float64"},
      {R"([{"total_cost":"1.2.3"}])",
       "json: cannot decode string into Evaluation.total_cost of type float64"},
      {R"([{"total_cost":"--1"}])",
       "json: cannot decode string into Evaluation.total_cost of type float64"},
      {R"([{"total_cost":")" + std::string(400, '9') + R"("}])",
       "json: cannot decode string into Evaluation.total_cost of type float64"},
      {R"([{"total_cost":true}])",
       "json: cannot decode bool into Evaluation.total_cost of type float64"},
      {R"([{"total_cost":{"amount":"1"}}])",
       "json: cannot decode object into Evaluation.total_cost of type float64"},
      {R"([{"feedback_stats":{"c":{"values":[1]}}}])",
       "json: cannot decode array into Evaluation.feedback_stats.c.values of type map of int32"},
      {R"([{"feedback_stats":{"c":{"values":{"a\n":"x"}}}}])",
       "json: cannot decode string into Evaluation.feedback_stats.c.values.a\\n of type int32"},
      {R"([{"feedback_stats":{"c":{"values":{"a":1.5}}}}])",
       "json: cannot decode number 1.5 into Evaluation.feedback_stats.c.values.a of type int32"},
      {R"([{"latency_p99":-1e309}])",
       "json: cannot decode number -1e309 into Evaluation.latency_p99 of type float64"},
      {R"([{"latency_p50":false}])",
       "json: cannot decode bool into Evaluation.latency_p50 of type float64"},
      {R"([{"id":12}])", "json: cannot decode number 12 into Evaluation.id of type string"},
      {R"([{"name":{"a":1}}])", "json: cannot decode object into Evaluation.name of type string"},
      {R"([{"tenant_id":["t"]}])",
       "json: cannot decode array into Evaluation.tenant_id of type string"},
      {R"([{"reference_dataset_id":true}])",
       "json: cannot decode bool into Evaluation.reference_dataset_id of type string"},
      {R"([{"feedback_stats":[]}])",
       "json: cannot decode array into Evaluation.feedback_stats of type map of FeedbackStat"},
      {R"([{"feedback_stats":3}])",
       "json: cannot decode number 3 into Evaluation.feedback_stats of type map of FeedbackStat"},
      {R"([{"feedback_stats":{"c":"x"}}])",
       "json: cannot decode string into Evaluation.feedback_stats.c of type FeedbackStat"},
      {R"([{"feedback_stats":{"c":{"n":1.5}}}])",
       "json: cannot decode number 1.5 into Evaluation.feedback_stats.c.n of type int32"},
      {R"([{"feedback_stats":{"c":{"AVG":"high"}}}])",
       "json: cannot decode string into Evaluation.feedback_stats.c.avg of type float64"},
      // What the answer holds is shown as every message shows outside text.
      {R"([{"feedback_stats":{"a\u001b[2J\n\u202eb":{"n":"x"}}}])",
       "json: cannot decode string into Evaluation.feedback_stats.a\\x1b[2J\\n\\u202eb.n of type "
       "int32"},
      {R"([{"run_count":1)" + std::string(2000, '0') + "}]",
       "json: cannot decode number 1" + std::string(1023, '0') +
           "\u2026 into Evaluation.run_count of type int32"},
      // The first mismatch in document order wins, and decoding goes on to
      // the end, where a syntax error beats it.
      {R"([{"run_count":1.5,"name":1},{"id":true}])",
       "json: cannot decode number 1.5 into Evaluation.run_count of type int32"},
      {R"([{"id":true},{"run_count":1.5}])",
       "json: cannot decode bool into Evaluation.id of type string"},
      {R"([{"run_count":1.5},{"id":}])", "invalid character '}' looking for beginning of value"},
      {R"([{"run_count":1.5}] x)", "invalid character 'x' after top-level value"},
      {R"([{"feedback_stats":{"c":[1,2}}])", "invalid character '}' after array element"},
      {R"([{"extra":{"a":1,}}])",
       "invalid character '}' looking for beginning of object key string"},
      {R"([{"id":"a"}})", "invalid character '}' after array element"},
      {R"([{"id":"a"})", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = langsmith::decode_evaluations(c.json);
    ASSERT_FALSE(got.has_value());
    // Messages are compared in full, so a change to the wording, a field path or a type name has
    // to be made in the table as well.
    EXPECT_EQ(got.error().message(), c.error);
  }
}

TEST(ConvertEvalToJSON, WritesElevenKeysInFieldOrder) {
  struct Case {
    std::string name;
    Evaluation record;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"zero record", Evaluation{}, kZeroText},
      {"empty map", with([](Evaluation& e) { e.FeedbackStats = FeedbackStats{}; }),
       kZeroText.substr(0, kZeroText.size() - 5) + "{}}"},
      {"all fields", with([](Evaluation& e) {
         // Only what JSON requires is escaped: the quotes and the line break are, while <, > and &
         // are written as they are.
         e.ID = "s<1>";
         e.Name = "a \"b\"\n&";
         e.ReferenceDatasetID = "d";
         e.TenantID = "t";
         e.TestRunNumber = -7;
         // 1e21 and 0.0000001 come out in exponent form, as 1e+21 and 1e-7, whereas 100000 stays
         // in plain digits. The sign of a negative zero is kept, as -0.
         e.TotalCost = 1e21;
         e.TotalTokens = INT32_MIN;
         e.LatencyP50 = 0.0000001;
         e.LatencyP99 = -0.0;
         e.RunCount = INT32_MAX;
         // The entries are given as b, a, A and written as A, a, b, because the map orders names
         // by their bytes and capitals come before small letters.
         e.FeedbackStats = FeedbackStats{{"b", {1, 0.5}}, {"a", {2, 100000}}, {"A", {-3, 0.1}}};
       }),
       R"({"id":"s<1>","name":"a \"b\"\n&","reference_dataset_id":"d","tenant_id":"t",)"
       R"("test_run_number":-7,"total_cost":1e+21,"total_tokens":-2147483648,)"
       R"("latency_p50":1e-7,"latency_p99":-0,"run_count":2147483647,)"
       R"("feedback_stats":{"A":{"n":-3,"avg":0.1},"a":{"n":2,"avg":100000},"b":{"n":1,"avg":0.5}}})"},
      // The page shows what was not reported as it always did: 0.
      {"not reported, tokens beyond 32 bits, label counts", with([](Evaluation& e) {
         // 3000000000 does not fit an int32, so the total must stay 64 bits wide on its way out
         // and back.
         e.TotalTokens = 3'000'000'000;
         e.FeedbackStats = FeedbackStats{{"tone", {10, std::nullopt, {{"polite", 7}}}}};
       }),
       R"({"id":"","name":"","reference_dataset_id":"","tenant_id":"","test_run_number":0,)"
       R"("total_cost":0,"total_tokens":3000000000,"latency_p50":0,"latency_p99":0,)"
       R"("run_count":0,"feedback_stats":{"tone":{"n":10,"avg":0}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = langsmith::convertEvalToJSON(c.record);
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text, c.text);
    // Read back as a session, the text gives the same record, as written.
    auto back = langsmith::decode_evaluations("[" + *text + "]");
    ASSERT_TRUE(back.has_value()) << back.error().message();
    // Calling front() on an empty vector is undefined, so the size has to be asserted first.
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ(back->front(), as_written(c.record));
  }
}

TEST(ConvertEvalToJSON, FiguresRoundTripExactlyAndNonFiniteOnesFail) {
  // 0.1 and 2/3 have no finite binary form, so their text needs enough digits to lead back to the
  // same double. The smallest subnormal and the largest finite value mark the ends of the positive
  // range. The comparison below allows no tolerance.
  const double figures[] = {0.1,
                            100000,
                            0.0000001,
                            1e21,
                            123456.789e-300,
                            std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::max(),
                            2.0 / 3.0};
  for (double f : figures) {
    SCOPED_TRACE(f);
    const Evaluation e = with([&](Evaluation& r) {
      // Writing f in one field and -f in another covers both signs in one pass.
      r.TotalCost = f;
      r.LatencyP50 = -f;
    });
    auto text = langsmith::convertEvalToJSON(e);
    ASSERT_TRUE(text.has_value());
    // The text is read with the generic parser and not with decode_evaluations, so the writer is
    // checked here apart from the record decoder.
    auto tree = json::parse_object(*text);
    ASSERT_TRUE(tree.has_value()) << *text;
    EXPECT_EQ(std::get<double>(json::find_member(*tree, "total_cost")->v), f);
    EXPECT_EQ(std::get<double>(json::find_member(*tree, "latency_p50")->v), -f);
  }

  struct Bad {
    Evaluation record;
    std::string error;
  };
  // JSON has no form for NaN or the infinities, so the whole conversion fails and no partial text
  // is returned. The last case hides the NaN in a feedback average, which shows that nested
  // figures are checked as well as the record's own.
  const std::vector<Bad> bad = {
      {with([](Evaluation& e) { e.TotalCost = std::nan(""); }), "json: unsupported value: NaN"},
      {with([](Evaluation& e) { e.LatencyP50 = HUGE_VAL; }), "json: unsupported value: +Inf"},
      {with([](Evaluation& e) { e.LatencyP99 = -HUGE_VAL; }), "json: unsupported value: -Inf"},
      {with([](Evaluation& e) {
         e.FeedbackStats = FeedbackStats{{"k", {1, std::nan("")}}};
       }),
       "json: unsupported value: NaN"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.error);
    auto text = langsmith::convertEvalToJSON(b.record);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().message(), b.error);
  }
}

TEST(FeedbackStats, LookupOrderAndReplacement) {
  // The name a appears twice, and the later stat {4, 4} must win, just as with insert_or_assign.
  // The two calls below cover both paths of that method: ab is added, and B, already there, is
  // replaced.
  FeedbackStats stats{{"b", {1, 1}}, {"a", {2, 2}}, {"B", {3, 3}}, {"a", {4, 4}}};
  stats.insert_or_assign("ab", {5, 5});
  stats.insert_or_assign("B", {6, 6});
  std::vector<std::string> keys;
  for (const auto& [key, stat] : stats) keys.emplace_back(key);
  // Byte order puts B (0x42) before a (0x61), and a before ab because a prefix comes before its
  // extensions. Four keys remain from the six stats given.
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "ab", "b"}));
  ASSERT_NE(stats.find("a"), std::nullopt);
  EXPECT_EQ(*stats.find("a"), (FeedbackStat{4, 4}));
  EXPECT_EQ(*stats.find("B"), (FeedbackStat{6, 6}));
  EXPECT_EQ(stats.find("c"), std::nullopt);
  EXPECT_EQ(stats.find(""), std::nullopt);
  // A copy owns its entries: changing a in the copy must leave the original at {4, 4}.
  FeedbackStats copy = stats;
  copy.insert_or_assign("a", {0, 0});
  EXPECT_EQ(*stats.find("a"), (FeedbackStat{4, 4}));
  EXPECT_FALSE(copy == stats);

  // Label counts and an average not reported go with their key, and a
  // replacement drops them or puts others in their place.
  const FeedbackStat labelled{10, std::nullopt, {{"polite", 7}, {"rude", 3}}};
  // "tone" sorts after the entries present and "mood", added next, lands before it, so the labels
  // of tone have to stay with their key when its position shifts.
  stats.insert_or_assign("tone", labelled);
  stats.insert_or_assign("mood", {2, std::nullopt, {{"calm", 2}}});
  EXPECT_EQ(*stats.find("tone"), labelled);
  EXPECT_EQ(*stats.find("mood"), (FeedbackStat{2, std::nullopt, {{"calm", 2}}}));
  // A snapshot taken before the replacements. It must still show the old labels after mood has
  // lost its labels and tone has received others in the original.
  FeedbackStats before = stats;
  stats.insert_or_assign("mood", {3, 0.5});
  stats.insert_or_assign("tone", {10, std::nullopt, {{"kind", 10}}});
  EXPECT_EQ(*stats.find("mood"), (FeedbackStat{3, 0.5}));
  EXPECT_EQ(*stats.find("tone"), (FeedbackStat{10, std::nullopt, {{"kind", 10}}}));
  EXPECT_EQ(*before.find("tone"), labelled);
  EXPECT_FALSE(before == stats);
  // Putting the old stats back must make the maps equal again: equality depends on the contents
  // alone and not on the replacements made in between.
  stats.insert_or_assign("tone", labelled);
  stats.insert_or_assign("mood", {2, std::nullopt, {{"calm", 2}}});
  EXPECT_TRUE(before == stats);
}

// Random records survive writing and reading unchanged.
TEST(ConvertEvalToJSON, RandomRecordsRoundTrip) {
  // Records are compared directly, without as_written, because nothing gets lost here: each
  // statistic and each average is set, and no label counts are added.
  std::mt19937_64 rng(42);
  // Builds texts of zero to seven pieces. The pieces include characters JSON must escape,
  // multi-byte UTF-8 and a zero byte, the last built with an explicit length because a plain
  // literal would end at it. The empty text occurs as well, also as a feedback name.
  auto text = [&] {
    static const std::string alphabet[] = {
        "a",  "Z", "_", " ",        "\"",           "\\",
        "\n", "<", "&", "\xC3\xA9", "\xE2\x84\xAA", std::string(1, '\0')};
    std::string s;
    for (auto n = rng() % 8; n > 0; --n) s += alphabet[rng() % std::size(alphabet)];
    return s;
  };
  // Random bits reach all magnitudes, subnormals included, where a uniform draw would hardly leave
  // the large ones. NaN and infinity are swapped for 0.5, since the writer would refuse the
  // record. The bits are copied with memcpy because reading them through a cast pointer would be
  // undefined.
  auto figure = [&] {
    double d;
    const std::uint64_t bits = rng();
    std::memcpy(&d, &bits, sizeof d);
    return std::isfinite(d) ? d : 0.5;
  };
  std::vector<Evaluation> records;
  std::string list = "[";
  for (int i = 0; i < 200; ++i) {
    Evaluation e;
    e.ID = text();
    e.Name = text();
    e.ReferenceDatasetID = text();
    e.TenantID = text();
    e.TestRunNumber = static_cast<std::int32_t>(rng());
    e.TotalCost = figure();
    e.TotalTokens = static_cast<std::int32_t>(rng());
    e.LatencyP50 = figure();
    e.LatencyP99 = figure();
    e.RunCount = static_cast<std::int32_t>(rng());
    // About one record in three has no map. The loop count can also be 0, which leaves a present
    // but empty map, and the two must read back as different things.
    if (rng() % 3 != 0) {
      e.FeedbackStats.emplace();
      for (auto n = rng() % 40; n > 0; --n) {
        e.FeedbackStats->insert_or_assign(text(), {static_cast<std::int32_t>(rng()), figure()});
      }
    }
    auto written = langsmith::convertEvalToJSON(e);
    ASSERT_TRUE(written.has_value());
    // The comma goes before each record but the first. The text has to be taken before the record
    // is moved into the list below.
    list += (i ? "," : "") + *written;
    records.push_back(std::move(e));
  }
  list += "]";
  auto back = langsmith::decode_evaluations(list);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, records);
}

}  // namespace

namespace {

// Large feedback maps with repeated names, in sessions that share their
// keys in different orders: the map holds each name once, with its last
// stat, in byte order.
TEST(DecodeEvaluations, LargeFeedbackMapsMatchAModel) {
  std::mt19937 rng(5);
  std::vector<std::string> names;
  // Drawing 300 names from 250 possible ones guarantees at least 50 repeats. The two names added
  // below test that Metric and metric stay separate: feedback names, unlike field names, are not
  // folded.
  for (int i = 0; i < 300; ++i) names.push_back("metric_" + std::to_string(rng() % 250) + "_score");
  names.push_back("Metric");
  names.push_back("metric");
  std::string json = "[";
  std::vector<std::vector<std::pair<std::string, FeedbackStat>>> expected;
  for (int s = 0; s < 6; ++s) {
    std::shuffle(names.begin(), names.end(), rng);
    // The last session uses only half of the shuffled names, 151 of 302, so its key set differs
    // from those before it and not just the order.
    const std::size_t count = s == 5 ? names.size() / 2 : names.size();
    json += s ? ",{\"feedback_stats\":{" : "{\"feedback_stats\":{";
    std::vector<std::pair<std::string, FeedbackStat>> model;
    for (std::size_t i = 0; i < count; ++i) {
      // Eighths are exact in binary and need at most three decimals, so the six that
      // std::to_string prints lose nothing: 13 / 8.0 is written as 1.625000 and reads back the
      // same. The index also makes each stat differ within a session, which shows which repeat has
      // won.
      const FeedbackStat stat{static_cast<std::int32_t>(i), i / 8.0};
      json += (i ? ",\"" : "\"") + names[i] + "\":{\"n\":" + std::to_string(stat.N) +
              ",\"avg\":" + std::to_string(*stat.Avg) + "}";
      // The model is a plain list searched from the front, in which a repeated name overwrites its
      // earlier stat.
      auto it =
          std::find_if(model.begin(), model.end(), [&](auto& m) { return m.first == names[i]; });
      if (it != model.end()) {
        it->second = stat;
      } else {
        model.emplace_back(names[i], stat);
      }
    }
    json += "}}";
    // std::string compares its characters as unsigned bytes, which is the order the map must have.
    // Names are unique by now, so an unstable sort gives one result.
    std::sort(model.begin(), model.end(), [](auto& a, auto& b) { return a.first < b.first; });
    expected.push_back(std::move(model));
  }
  json += "]";
  auto got = langsmith::decode_evaluations(json);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), expected.size());
  for (std::size_t s = 0; s < expected.size(); ++s) {
    SCOPED_TRACE(s);
    ASSERT_TRUE((*got)[s].FeedbackStats.has_value());
    // Iteration is checked as a whole for order and for repeats. The lookups below are checked on
    // their own, since find could miss a key that iteration still shows.
    std::vector<std::pair<std::string, FeedbackStat>> entries;
    for (const auto& [key, stat] : *(*got)[s].FeedbackStats) entries.emplace_back(key, stat);
    EXPECT_EQ(entries, expected[s]);
    for (const auto& [key, stat] : expected[s]) {
      ASSERT_NE((*got)[s].FeedbackStats->find(key), std::nullopt);
      EXPECT_EQ(*(*got)[s].FeedbackStats->find(key), stat);
    }
  }
}

}  // namespace

namespace {

// Damaged answers (bytes changed, cut, inserted): the tree and the record
// decoder see the same syntax, so they fail with the same syntax error, and
// where the text is well-formed the decoder either succeeds or reports a
// mismatch. Run under the sanitizers, this also checks every read stays in
// bounds.
TEST(DecodeEvaluations, DamagedTextsFailAlikeInBothReaders) {
  // The sample mixes an escape, a folded key, an exponent, a null feedback entry, an unknown
  // member and a null session, so that random damage falls on many different paths of the decoder.
  const std::string sample =
      R"([{"id":"s\u00e9","name":"n\"x","TENANT_ID":"t","test_run_number":3,"total_cost":1.5e-3,)"
      R"("feedback_stats":{"k":{"n":2,"avg":0.5},"j":null},"extra":[true,false,null,{}]},null])";
  // The edits draw from bytes that mean something to a JSON reader: brackets, quotes, the
  // backslash, and parts of escapes, numbers and literals. To these come a zero byte, 0xC3, which
  // starts a two-byte UTF-8 sequence, and 0xFF, which no UTF-8 text contains.
  const std::string bytes = std::string("{}[]\",:\\u0009e-+.tfn ", 22) + '\0' + "\xC3\xFF";
  std::mt19937 rng(314);
  for (int i = 0; i < 4000; ++i) {
    std::string text = sample;
    for (auto edits = 1 + rng() % 3; edits > 0; --edits) {
      // The position may equal the size, so an insertion can append. Adding 1 also keeps the
      // modulus from being 0 once a cut has emptied the text. The replacement below must skip that
      // end position.
      const std::size_t at = rng() % (text.size() + 1);
      switch (rng() % 3) {
        case 0:
          text.insert(at, 1, bytes[rng() % bytes.size()]);
          break;
        case 1:
          if (at < text.size()) text[at] = bytes[rng() % bytes.size()];
          break;
        default:
          text.resize(at);
          break;
      }
    }
    SCOPED_TRACE(text);
    const auto tree = json::parse(text);
    const auto records = langsmith::decode_evaluations(text);
    // The tree, too, can meet a number beyond the double range.
    const bool syntax_error = !tree && tree.error().message().rfind("json: ", 0) != 0;
    // rfind with position 0 tests for a prefix. When the tree fails with a "json: " message the
    // text is well-formed, so it goes to the second branch, where the record decoder may still
    // succeed, for instance if the number sits in a member it skips.
    if (syntax_error) {
      ASSERT_FALSE(records.has_value());
      EXPECT_EQ(records.error().message(), tree.error().message());
    } else if (!records) {
      EXPECT_EQ(records.error().message().rfind("json: cannot decode ", 0), 0u)
          << records.error().message();
    }
  }
}

// Only the first session is kept; every later one is still checked, so the
// verdict, the error text, the first record and the count match the full
// decode for damaged texts of three sessions with the faults in any of them.
TEST(DecodeFirstEvaluation, AgreesWithTheFullDecode) {
  // These place the fault on purpose: in a later session, in a nested feedback entry, under a
  // folded key, or as a mismatch followed by a syntax error, where the syntax error must win. They
  // also cover lists without any session.
  const std::vector<std::string> fixed = {
      "null",
      "[]",
      "[{},{},{}]",
      "[null,{\"id\":\"x\"}]",
      R"([{"id":"a"},{"id":7}])",
      R"([{"id":"a"},{"feedback_stats":{"k":{"n":2147483648}}},{"id":7}])",
      R"([{"id":"a"},{"Feedback_Stats":{"k":{"AVG":1e400}}}])",
      R"([{"id":"a"},{"feedback_stats":{"k":"x"}}])",
      R"([{"id":"a"},{"feedback_stats":[]}])",
      R"([{"id":"a"},{"id":7},{"id":})",
      R"([{"id":"a"},[]])",
      R"({"id":"a"})",
  };
  const std::string sample =
      R"([{"id":"s","feedback_stats":{"k":{"n":2,"avg":0.5}}},)"
      R"({"ID":"t","run_count":3,"feedback_stats":{"j":{"n":1,"avg":1.5},"k":null}},)"
      R"({"name":"n\"x","test_run_number":4,"feedback_stats":null,"extra":[true,{}]}])";
  const std::string bytes = std::string("{}[]\",:\\u0009e-+.tfn9 ", 23) + '\0' + "\xC3\xFF";
  std::vector<std::string> texts = fixed;
  std::mt19937 rng(2718);
  for (int i = 0; i < 3000; ++i) {
    std::string text = sample;
    // One or two edits and no cuts, so many texts keep all three sessions. A replacement drawn at
    // the end position does nothing, and a few texts therefore stay as they were.
    for (auto edits = 1 + rng() % 2; edits > 0; --edits) {
      const std::size_t at = rng() % (text.size() + 1);
      if (rng() % 2 == 0) {
        text.insert(at, 1, bytes[rng() % bytes.size()]);
      } else if (at < text.size()) {
        text[at] = bytes[rng() % bytes.size()];
      }
    }
    texts.push_back(std::move(text));
  }
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const auto all = langsmith::decode_evaluations(text);
    const auto first = langsmith::decode_first_evaluation(text);
    // Both results must agree on success before either is opened: the lines below read the errors
    // of both or the values of both.
    ASSERT_EQ(first.has_value(), all.has_value());
    if (!all) {
      EXPECT_EQ(first.error().message(), all.error().message());
      continue;
    }
    EXPECT_EQ(first->count, all->size());
    // With no sessions, as for null or [], the first record is a default one, so only the count of
    // 0 tells this from a list holding one empty session.
    EXPECT_EQ(first->first, all->empty() ? Evaluation{} : all->front());
  }
}

// Each session is handed over in turn, one at a time; the verdict, the
// error text, the sessions and their count match the full decode, for
// damaged texts as well.
TEST(DecodeEachEvaluation, AgreesWithTheFullDecode) {
  const std::string sample =
      R"([{"id":"s","name":"main-1","feedback_stats":{"k":{"n":2,"avg":0.5}}},null,)"
      R"({"ID":"t","NAME":"main-2","run_count":3,"feedback_stats":{"j":{"n":1}}}])";
  const std::string bytes = std::string("{}[]\",:e-+.tfn9 ", 17) + '\0' + "\xC3";
  // The null element in the sample counts as a session, so the undamaged text must hand over three
  // records, the middle one a default record.
  std::vector<std::string> texts = {"null", "[]", sample, R"([{"id":"a"},{"id":7}])", "{}"};
  std::mt19937 rng(1618);
  for (int i = 0; i < 2000; ++i) {
    std::string text = sample;
    const std::size_t at = rng() % (text.size() + 1);
    text.insert(at, 1, bytes[rng() % bytes.size()]);
    texts.push_back(std::move(text));
  }
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const auto all = langsmith::decode_evaluations(text);
    std::vector<Evaluation> handed;
    // The callback receives each session as an rvalue and moves it into the list, which keeps the
    // order of the calls.
    const auto count = langsmith::decode_each_evaluation(
        text, [&handed](Evaluation&& session) { handed.push_back(std::move(session)); });
    ASSERT_EQ(count.has_value(), all.has_value());
    // A failed decode is compared by its message alone. Sessions may already have been handed over
    // when a later one fails, and this test makes no statement about them.
    if (!all) {
      EXPECT_EQ(count.error().message(), all.error().message());
      continue;
    }
    EXPECT_EQ(*count, all->size());
    EXPECT_EQ(handed, *all);
  }
}

}  // namespace

namespace {

// Byte order of keys sharing prefixes, zero bytes, non-ASCII bytes and
// repeats, compared with a plain stable sort; also through the cache, with
// sets that repeat, shrink and gain a new key.
TEST(KeyOrder, MatchesAStableSortOfTheBytes) {
  std::mt19937 rng(99);
  // The explicit length keeps the zero byte and what follows it. 0x7F and 0xFF show whether bytes
  // are compared as unsigned: as signed characters 0xFF would be -1 and sort before all the
  // others.
  const std::string alphabet("ab\0\x7f\xff_", 6);
  auto random_key = [&] {
    // A third of the keys share 27 leading characters, so their order is decided only after a long
    // common part. The others may be empty.
    std::string k = (rng() % 3 == 0) ? "shared_prefix_of_many_keys_" : "";
    for (auto n = rng() % 20; n > 0; --n) k += alphabet[rng() % alphabet.size()];
    return k;
  };
  // The reference result is a list of indices, with equal keys in the order given: for b, a, b it
  // is 1, 0, 2.
  auto expected_order = [](const std::vector<std::string_view>& keys) {
    std::vector<std::size_t> order(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return order;
  };
  // One cache serves all rounds, while each round's strings are destroyed at its end. Its answers
  // must therefore depend on the keys passed in and not on views kept from an earlier round.
  langsmith::KeyOrderCache cache;
  std::vector<std::string> pool;
  for (int i = 0; i < 400; ++i) pool.push_back(random_key());
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> owned;
    // Every fifth round has at most 9 keys, possibly none; the others have 64 to 363. Drawing from
    // only 100 pool entries in two rounds of three makes repeats frequent and lets key sets
    // overlap between rounds.
    const std::size_t n = round % 5 == 0 ? rng() % 10 : 64 + rng() % 300;
    for (std::size_t i = 0; i < n; ++i) owned.push_back(pool[rng() % (round % 3 == 0 ? 400 : 100)]);
    // No pool key ends in w, so this suffix guarantees a key that no draw from the pool could have
    // supplied.
    if (round % 7 == 0) owned.push_back(random_key() + "new");
    // The views point into the strings of owned, so they are made only after the last push_back,
    // which could move those strings.
    const std::vector<std::string_view> keys(owned.begin(), owned.end());
    const auto expected = expected_order(keys);
    EXPECT_EQ(langsmith::byte_order(keys), expected);
    EXPECT_EQ(cache.order(keys), expected);
    // The shuffle changes what the strings hold, so the earlier views no longer stand for the keys
    // that were sorted and new ones are built. The cache now meets the same set of keys in another
    // order and must return indices for the new positions.
    std::shuffle(owned.begin(), owned.end(), rng);
    const std::vector<std::string_view> again(owned.begin(), owned.end());
    EXPECT_EQ(cache.order(again), expected_order(again));
  }
}

}  // namespace
