// Conditions with a confidence ("@ 95%"): what the parser takes and
// refuses, what the printer writes, and how the paired examples decide.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "gates/gates.hpp"
#include "gates/parser.hpp"
#include "stats/paired.hpp"

namespace {

// Only the name that parse() puts into its messages, as in "invalid QUORVANE_GATES condition 1";
// the tests here hand the condition text over directly and set no environment variable.
constexpr std::string_view kVariable = "QUORVANE_GATES";

TEST(GatesConfidence, ParsedAfterABoundRelativeToTheBaseline) {
  struct Case {
    std::string text;
    std::string printed;
    double confidence;
  };
  // The printed form has one spacing whatever was typed: "baseline -1 @ 8e1%" comes out as
  // "baseline - 1 @ 80%". 80 and 99.9 are the two ends of the accepted range, so both ends belong
  // to it.
  const Case cases[] = {
      {"feedback.correctness >= baseline - 0.02 @ 95%",
       "feedback.correctness >= baseline - 0.02 @ 95%", 95},
      {"feedback.correctness>=baseline@99.9%", "feedback.correctness >= baseline @ 99.9%", 99.9},
      {"feedback.\"my key\" > baseline + 5% @ 80 %", "feedback.\"my key\" > baseline + 5% @ 80%",
       80},
      {"feedback.toxicity <= baseline + 0.01 @\t90.5%",
       "feedback.toxicity <= baseline + 0.01 @ 90.5%", 90.5},
      {"feedback.x < baseline -1 @ 8e1%", "feedback.x < baseline - 1 @ 80%", 80},
      // A label's share, as every example has one too.
      {"feedback.tone[\"rude\"] <= baseline + 0.05 @ 99%",
       "feedback.tone[\"rude\"] <= baseline + 0.05 @ 99%", 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = gates::parse(c.text, kVariable);
    ASSERT_TRUE(parsed) << parsed.error().message();
    ASSERT_EQ(parsed->size(), 1u);
    const gates::Condition& condition = parsed->front();
    // Compared exactly, without a tolerance: the parser has to arrive at the same double as the
    // literal, 99.9 included.
    EXPECT_EQ(condition.confidence, c.confidence);
    EXPECT_EQ(gates::print(condition), c.printed);
    // The printed text reads back as the same condition, beside others.
    const auto again = gates::parse(c.printed + "; run_count >= 1", kVariable);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->front(), condition);
    // The confidence belongs to the one condition that carries it; the next one after ";" has
    // none.
    EXPECT_FALSE(again->back().confidence);
  }
}

// A confidence needs a feedback average and a baseline to pair it with, so run counts, latencies,
// the ".n" count and fixed bounds are refused.
TEST(GatesConfidence, RefusedWhereThePairedExamplesCannotDecide) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::string head = "invalid QUORVANE_GATES condition 1 ";
  // The message quotes the condition as typed, so "@95%" keeps its missing space. In the raw
  // literals a backslash is an ordinary character: the message for the "rude" case shows the inner
  // quotes escaped, though the condition itself has plain ones.
  const Case cases[] = {
      {"run_count >= baseline @ 95%",
       head + R"("run_count >= baseline @ 95%": "@ 95%" applies to a feedback average compared )"
              "with the baseline"},
      {"latency_p99 <= baseline + 10% @95%",
       head + R"("latency_p99 <= baseline + 10% @95%": "@95%" applies to a feedback average )"
              "compared with the baseline"},
      {"feedback.correctness.n >= baseline @ 95%",
       head + R"("feedback.correctness.n >= baseline @ 95%": "@ 95%" applies to a feedback )"
              "average compared with the baseline"},
      {"feedback.tone[\"rude\"] <= 0.1 @ 95%",
       head + R"("feedback.tone[\"rude\"] <= 0.1 @ 95%": "@ 95%" applies to a feedback average )"
              "compared with the baseline"},
      {"feedback.correctness >= 0.8 @ 95%",
       head + R"("feedback.correctness >= 0.8 @ 95%": "@ 95%" applies to a feedback average )"
              "compared with the baseline"},
      {"feedback.correctness >= baseline @ 99.99%",
       head + R"("feedback.correctness >= baseline @ 99.99%": confidence "99.99%" out of )"
              "range: want 80% to 99.9%"},
      {"feedback.correctness >= baseline @ 79.9%",
       head + R"("feedback.correctness >= baseline @ 79.9%": confidence "79.9%" out of range: )"
              "want 80% to 99.9%"},
      {"feedback.correctness >= baseline @ 95",
       head + R"("feedback.correctness >= baseline @ 95": missing "%" after "@ 95")"},
      {"feedback.correctness >= baseline @",
       head + R"("feedback.correctness >= baseline @": missing confidence after "@")"},
      {"feedback.correctness >= baseline @ high%",
       head + R"("feedback.correctness >= baseline @ high%": expected a confidence in percent )"
              R"(after "@", found "high")"},
      {"feedback.correctness >= baseline @ 95% @ 90%",
       head + R"("feedback.correctness >= baseline @ 95% @ 90%": unexpected "@" after "%")"},
      {"feedback.correctness >= baseline @ 95% x",
       head + R"("feedback.correctness >= baseline @ 95% x": unexpected "x" after "%")"},
      {"feedback.correctness >= @ 95%",
       head + R"("feedback.correctness >= @ 95%": expected a number or "baseline" after ">=", )"
              R"(found "@")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = gates::parse(c.text, kVariable);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), c.want);
  }
  // The position points at the piece: the "@" where it does not belong.
  const auto located =
      gates::parse_located("run_count >= 1; total_cost <= baseline @ 95%", kVariable);
  ASSERT_FALSE(located);
  // Conditions are counted from 1, whereas the offset counts characters from 0 over the whole
  // text, not from the start of its condition: 39 here.
  EXPECT_EQ(located.error().condition, 2u);
  EXPECT_EQ(located.error().offset, std::string("run_count >= 1; total_cost <= baseline ").size());
}

// `worse` examples of 100 that went from 1 to 0, `better` from 0 to 1, the
// rest at 1 in both.
gates::Paired flips(int worse, int better) {
  std::vector<stats::Pair> pairs;
  for (int i = 0; i < 100; ++i) {
    // Pair takes the run's score first and the baseline's second, so {0, 1} is an example that got
    // worse. The sum of `worse` and `better` must not exceed 100, or the later flips are cut off.
    pairs.push_back(i < worse            ? stats::Pair{0, 1}
                    : i < worse + better ? stats::Pair{1, 0}
                                         : stats::Pair{1, 1});
  }
  gates::Paired paired{stats::summarize(pairs), 0};
  // The mean goes over the pairs alone. flips(15, 1) has 15 + 84 baselines of 1, which gives 0.99;
  // flips(5, 3) gives 0.97.
  for (const auto& p : pairs) paired.baseline_mean += p.baseline / 100;
  return paired;
}

struct Evaluated {
  gates::Outcome with;     // the condition with its confidence
  gates::Outcome without;  // the same without it
};

// Judges the same condition twice in one call, once with and once without its confidence, on the
// same figures, so a difference between the two outcomes can come only from the confidence.
Evaluated evaluate(const std::string& text, const gates::Paired& paired, double run_avg,
                   double baseline_avg) {
  const auto parsed = gates::parse(text, kVariable);
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot stand
  // in a function that returns one.
  EXPECT_TRUE(parsed) << parsed.error().message();
  std::vector<gates::Condition> conditions = {parsed->front(), parsed->front()};
  conditions[1].confidence.reset();
  const gates::Figures run = [&](const gates::Metric&) { return gates::Figure(run_avg); };
  const gates::Figures base = [&](const gates::Metric&) { return gates::Figure(baseline_avg); };
  const gates::PairedFigures figures = [&](const gates::Metric&) {
    return std::expected<gates::Paired, std::string>(paired);
  };
  const auto outcomes = gates::evaluate(conditions, run, &base, &figures);
  return {outcomes[0], outcomes[1]};
}

// Five of a hundred binary examples flip worse and three better: the mean
// drops by 0.02, well within the noise, so the gate with a confidence
// holds where the plain one fails; fifteen worse and one better is a real
// drop that fails both.
TEST(GatesConfidence, ThePairedExamplesTellNoiseFromADrop) {
  // The mean difference is (3 - 5) / 100 = -0.02. Its one-sided 95% upper bound is about +0.027,
  // above 0, so ">= baseline" holds.
  const gates::Paired noise = flips(5, 3);
  // The mean is -0.14. The squared differences sum to 16, so the variance is (16 - 1.96) / 99 =
  // 0.1418 and the standard error 0.0377; times Student's t of 1.660 for 99 degrees of freedom
  // that is 0.0625, hence the bounds -0.07747 and -0.2025 in the reasons below.
  const gates::Paired drop = flips(15, 1);
  struct Case {
    std::string text;
    const gates::Paired& paired;
    // The sessions' averages, which the plain condition compares. They are not the pairs' means:
    // 0.96 stands beside 0.99 over the pairs of `drop`.
    double run_avg, baseline_avg;
    bool held_with, held_without;
    std::string reason;  // of the condition with a confidence
  };
  // For ">=" the upper bound must reach what is allowed; for "<" the lower bound must lie below
  // it. So -0.2025 holds against -0.2 but not against -0.21, while the plain condition fails both,
  // since 0.82 is above 0.76 and 0.75.
  const Case cases[] = {
      {"feedback.correctness >= baseline @ 95%", noise, 0.93, 0.95, true, false, ""},
      {"feedback.correctness >= baseline - 0.02 @ 95%", noise, 0.93, 0.95, true, true, ""},
      {"feedback.correctness >= baseline @ 95%", drop, 0.82, 0.96, false, false,
       "mean difference -0.14 over 100 paired examples, its one-sided 95% upper bound -0.07747 "
       "< 0"},
      {"feedback.correctness >= baseline - 0.02 @ 95%", drop, 0.82, 0.96, false, false,
       "mean difference -0.14 over 100 paired examples, its one-sided 95% upper bound -0.07747 "
       "< -0.02"},
      // A bound in percent is of the baseline's mean over the pairs (0.99),
      // not of its session's average: 5 % of it allows -0.0495.
      {"feedback.correctness >= baseline - 5% @ 95%", drop, 0.82, 0.96, false, false,
       "mean difference -0.14 over 100 paired examples, its one-sided 95% upper bound -0.07747 "
       "< -0.0495"},
      // At a lower confidence the bound comes nearer the mean.
      {"feedback.correctness >= baseline - 0.02 @ 80%", noise, 0.93, 0.95, true, true, ""},
      // "<=": the lower bound must lie above what is allowed.
      {"feedback.correctness <= baseline @ 95%", drop, 0.82, 0.96, true, true, ""},
      {"feedback.correctness < baseline - 0.2 @ 95%", drop, 0.82, 0.96, true, false, ""},
      {"feedback.correctness < baseline - 0.21 @ 95%", drop, 0.82, 0.96, false, false,
       "mean difference -0.14 over 100 paired examples, its one-sided 95% lower bound -0.2025 "
       ">= -0.21"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Evaluated got = evaluate(c.text, c.paired, c.run_avg, c.baseline_avg);
    EXPECT_EQ(got.with.held, c.held_with);
    EXPECT_EQ(got.without.held, c.held_without);
    EXPECT_EQ(got.with.reason, c.reason);
    // ASSERT, because the next line reads through it. It is filled in for conditions that hold
    // too, not only for those that fail.
    ASSERT_TRUE(got.with.paired);
    EXPECT_EQ(got.with.paired->pairs, 100u);
    // The averages are shown as for the plain condition.
    EXPECT_EQ(got.with.value, got.without.value);
    EXPECT_EQ(got.with.baseline, got.without.baseline);
  }
}

TEST(GatesConfidence, WithoutPairedFiguresTheConditionFailsAndSaysWhy) {
  const auto parsed = gates::parse("feedback.correctness >= baseline @ 95%", kVariable).value();
  // Serves as run and baseline alike, so 0.9 >= 0.9 would hold for a plain condition; the failures
  // below come from the missing comparison or baseline alone.
  const gates::Figures figure = [](const gates::Metric&) { return gates::Figure(0.9); };
  struct Case {
    const char* label;
    std::optional<std::expected<gates::Paired, std::string>> answer;  // nothing: no figures at all
    bool baseline;
    std::string reason;
  };
  std::vector<stats::Pair> nine(9, {1, 1});
  const gates::Paired few{stats::summarize(nine), 1};
  // In the last case both the baseline and enough pairs are lacking, and the baseline is the one
  // named.
  const Case cases[] = {
      {"not offered", std::unexpected(std::string("not offered by this LangSmith server")), true,
       "no per-example comparison (not offered by this LangSmith server)"},
      {"fewer than ten pairs", few, true,
       "no per-example comparison (9 paired examples, fewer than 10)"},
      {"no figures asked for", std::nullopt, true, "no per-example comparison"},
      {"no baseline", few, false, "no baseline experiment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Reads `answer` without a check, which is right only because the call below passes no figures
    // when `answer` is empty.
    const gates::PairedFigures figures = [&](const gates::Metric&) { return *c.answer; };
    const auto outcomes = gates::evaluate(parsed, figure, c.baseline ? &figure : nullptr,
                                          c.answer ? &figures : nullptr);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].held);
    EXPECT_EQ(outcomes[0].reason, c.reason);
    EXPECT_EQ(gates::failure_message(parsed, outcomes),
              "gate failed: feedback.correctness: " + c.reason + " (>= baseline @ 95%)");
  }
}

}  // namespace
