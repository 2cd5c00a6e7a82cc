#include "report/verdict.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gates/metrics.hpp"
#include "report/comparison.hpp"

namespace {

#define MINUS "\xe2\x88\x92"
#define DOT " \xc2\xb7 "
#define FAILED "\xe2\x9d\x8c "
#define HELD "\xe2\x9c\x85 "
#define WARNING "\xe2\x9a\xa0\xef\xb8\x8f "

langsmith::Evaluation session(std::string name, double correctness, double latency_p99) {
  langsmith::Evaluation e;
  e.ID = "s-" + name;
  e.Name = std::move(name);
  e.RunCount = 40;
  e.TotalTokens = 1000;
  e.TotalCost = 0.25;
  e.LatencyP50 = 1.5;
  e.LatencyP99 = latency_p99;
  e.FeedbackStats =
      langsmith::FeedbackStats{{"correctness", {40, correctness}}, {"helpfulness", {40, 0.9}}};
  return e;
}

const langsmith::Evaluation kRun = session("pr-7", 0.775, 7.4);

langsmith::Baseline found(const langsmith::Evaluation& base) {
  return {{langsmith::BaselineRequest::Kind::prefix, "main-"}, base, "/b"};
}

// The conditions of `text` evaluated against this run and the baseline, as
// the run's gate check does.
gates::Results evaluated(const std::string& text, const langsmith::Baseline& baseline) {
  gates::Results results;
  results.conditions = gates::parse(text, "QUORVANE_GATES").value();
  const gates::Figures run = [](const gates::Metric& m) { return gates::figure(kRun, m); };
  const gates::Figures base = [&baseline](const gates::Metric& m) {
    return gates::figure(*baseline.found, m);
  };
  results.outcomes = gates::evaluate(results.conditions, run, baseline.found ? &base : nullptr);
  return results;
}

std::string verdict(const langsmith::Baseline& baseline, const gates::Results& gates,
                    std::optional<std::string_view> failed_command = std::nullopt) {
  const std::vector<report::MetricFigures> compared =
      baseline.found ? report::metric_figures(kRun, &*baseline.found)
                     : std::vector<report::MetricFigures>{};
  return report::verdict_line({.experiment_name = "5f2a9c",
                               .baseline = baseline,
                               .gates = gates,
                               .compared = compared,
                               .failed_command = failed_command});
}

TEST(Verdict, EachFormInItsWords) {
  const langsmith::Baseline main = found(session("main-1233", 0.85, 5.8));
  const langsmith::Baseline none_found{{langsmith::BaselineRequest::Kind::prefix, "main-"}, {}, ""};
  const langsmith::Baseline by_name{{langsmith::BaselineRequest::Kind::exact, "main-9"}, {}, ""};
  const langsmith::Baseline not_asked;
  struct Case {
    const char* label;
    const langsmith::Baseline& baseline;
    std::string gates;
    std::optional<std::string_view> failed_command;
    std::string want;
  };
  const Case cases[] = {
      {"gates failed", main,
       "feedback.correctness >= baseline - 0.02; run_count >= 1; latency_p99 <= baseline + 10%",
       std::nullopt,
       FAILED "2 of 3 gates failed: feedback.correctness 0.775 (" MINUS
              "0.075 vs main-1233), latency_p99 7.40 s (+27.6 %)" DOT "5f2a9c"},
      {"at most three named", main,
       "run_count > 40; feedback.correctness >= 0.8; latency_p99 <= 7; total_cost < 0.25; "
       "total_tokens < 10",
       std::nullopt,
       FAILED "5 of 5 gates failed: run_count 40 (0.0 % vs main-1233), feedback.correctness "
              "0.775 (" MINUS "0.075), latency_p99 7.40 s (+27.6 %) and 2 more" DOT "5f2a9c"},
      {"failed without a baseline's figure", not_asked,
       "run_count >= 41; total_cost <= 0.2; feedback.style >= 0.5", std::nullopt,
       FAILED "3 of 3 gates failed: run_count 40 < 41, total_cost $0.2500 > $0.2000, "
              "feedback.style (not in this run)" DOT "5f2a9c"},
      {"failed for want of a baseline", none_found, "feedback.correctness >= baseline",
       std::nullopt,
       FAILED "1 of 1 gate failed: feedback.correctness 0.775 (no baseline experiment)" DOT
              "5f2a9c"},
      {"gates held", main,
       "feedback.helpfulness >= baseline - 0.02; run_count >= 1; latency_p50 <= 2", std::nullopt,
       HELD "3 gates held" DOT "feedback.helpfulness 0.900 (0.000 vs main-1233)" DOT "5f2a9c"},
      {"one gate held without a baseline", not_asked, "latency_p99 <= 8", std::nullopt,
       HELD "1 gate held" DOT "latency_p99 7.40 s" DOT "5f2a9c"},
      {"the command failed", main, "run_count >= 41", "failed running command: exit status 2",
       WARNING "The evaluation command failed: failed running command: exit status 2" DOT "5f2a9c"},
      {"the command failed, nothing else asked", not_asked, "",
       "failed running command: exit status 2",
       WARNING "The evaluation command failed: failed running command: exit status 2" DOT "5f2a9c"},
      {"compared", main, "", std::nullopt,
       // Worse: correctness and latency_p99; unchanged: helpfulness, the
       // tokens, the cost and latency_p50; run_count and the counts count
       // for neither.
       "Compared with main-1233: 2 worse, 0 better, 4 unchanged" DOT "5f2a9c"},
      {"no baseline by prefix", none_found, "", std::nullopt,
       WARNING "No baseline experiment found for prefix \"main-\"" DOT "5f2a9c"},
      {"no baseline by name", by_name, "", std::nullopt,
       WARNING "No baseline experiment found for name \"main-9\"" DOT "5f2a9c"},
      {"nothing asked", not_asked, "", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const gates::Results gates =
        c.gates.empty() ? gates::Results{} : evaluated(c.gates, c.baseline);
    EXPECT_EQ(verdict(c.baseline, gates, c.failed_command), c.want);
  }
}

TEST(Verdict, BetterIsHigherForScoresAndLowerForLatenciesTokensAndCosts) {
  auto base = session("main-1", 0.7, 8);
  base.TotalTokens = 1200;  // this run: fewer
  base.TotalCost = 0.2;     // this run: dearer
  base.RunCount = 10;       // neither
  const langsmith::Baseline baseline = found(base);
  EXPECT_EQ(verdict(baseline, {}),
            "Compared with main-1: 1 worse, 3 better, 2 unchanged" DOT "5f2a9c");
}

TEST(Verdict, FurtherFindingsStandBeforeTheName) {
  const langsmith::Baseline baseline = found(session("main-1", 0.775, 7.4));
  const std::vector<report::MetricFigures> compared =
      report::metric_figures(kRun, &*baseline.found);
  EXPECT_EQ(report::verdict_line({.experiment_name = "5f2a9c",
                                  .baseline = baseline,
                                  .gates = {},
                                  .compared = compared,
                                  .failed_command = std::nullopt,
                                  .more = {"2 keys worse, 1 better"}}),
            "Compared with main-1: 0 worse, 0 better, 6 unchanged" DOT "2 keys worse, 1 better" DOT
            "5f2a9c");
}

}  // namespace

namespace {

// A per-example comparison whose measures came out with these verdicts.
langsmith::ExampleComparison with_verdicts(const std::vector<stats::Verdict>& verdicts) {
  langsmith::ExampleComparison c;
  c.state = langsmith::ExampleComparison::State::done;
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    langsmith::ExampleComparison::MeasureComparison m;
    m.measure.key = "k" + std::to_string(i);
    m.summary.verdict = verdicts[i];
    c.measures.push_back(std::move(m));
  }
  // A label's share is not a key: not counted, whatever its verdict.
  langsmith::ExampleComparison::MeasureComparison share;
  share.measure = {"tone", "rude"};
  share.summary.verdict = stats::Verdict::worse;
  c.measures.push_back(std::move(share));
  return c;
}

// With per-example figures the keys are counted by their paired verdicts:
// instead of the averages' counts after "Compared with", after the first
// part of a line about gates.
TEST(Verdict, PerExampleFiguresCountTheKeysByTheirVerdicts) {
  using V = stats::Verdict;
  const langsmith::Baseline main = found(session("main-1233", 0.85, 5.8));
  const std::vector<report::MetricFigures> compared = report::metric_figures(kRun, &*main.found);
  struct Case {
    std::vector<V> verdicts;
    std::string gates;
    std::string want;
  };
  const Case cases[] = {
      {{V::worse, V::better, V::worse}, "", "Compared with main-1233: 2 keys worse, 1 better"},
      {{V::no_clear_change, V::worse, V::no_clear_change, V::no_clear_change},
       "",
       "Compared with main-1233: 1 key worse, 3 with no clear change"},
      {{V::no_clear_change}, "", "Compared with main-1233: 1 key with no clear change"},
      {{V::better, V::better}, "", "Compared with main-1233: 2 keys better"},
      // No measure scored in both: the averages are counted as before.
      {{}, "", "Compared with main-1233: 2 worse, 0 better, 4 unchanged"},
      {{V::better, V::no_clear_change},
       "run_count >= 1",
       HELD "1 gate held" DOT "run_count 40 (0.0 % vs main-1233)" DOT
            "1 key better, 1 with no clear change"},
      {{V::worse},
       "run_count >= 41",
       FAILED "1 of 1 gate failed: run_count 40 (0.0 % vs main-1233)" DOT "1 key worse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const langsmith::ExampleComparison examples = with_verdicts(c.verdicts);
    const gates::Results gates = c.gates.empty() ? gates::Results{} : evaluated(c.gates, main);
    EXPECT_EQ(report::verdict_line({.experiment_name = "5f2a9c",
                                    .baseline = main,
                                    .gates = gates,
                                    .compared = compared,
                                    .failed_command = std::nullopt,
                                    .examples = &examples}),
              c.want + DOT "5f2a9c");
  }
}

}  // namespace
