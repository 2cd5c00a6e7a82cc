// Renders an evaluation record with many feedback keys, in the compact JSON
// form the record is written in, and reports the output rate. The two sizes
// and the fitted complexity show whether rendering stays linear.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>

#include "json/value.hpp"
#include "report/json_to_html.hpp"

namespace {

// Builds the input both benchmarks share: fixed header fields, then one "feedback_stats" entry per
// key, so the text grows linearly with feedback_keys. Zero keys still give a well-formed record
// with an empty "feedback_stats" object.
std::string record_json(std::int64_t feedback_keys) {
  std::string json = R"({"id":"0f4c1f7e-2b7a-4d7e-9a51-6c3f0b2d9e11","name":"pqx-eval-3b1f0c9a",)"
                     R"("reference_dataset_id":"a1d2c3b4-5e6f-4a7b-8c9d-0e1f2a3b4c5d",)"
                     R"("tenant_id":"9e8d7c6b-5a4f-4e3d-2c1b-0a9f8e7d6c5b","test_run_number":42,)"
                     R"("total_cost":0.01234,"total_tokens":123456,"latency_p50":1.873,)"
                     R"("latency_p99":7.212,"run_count":500,"feedback_stats":{)";
  char number[32];
  for (std::int64_t i = 0; i < feedback_keys; ++i) {
    // Keys in ascending byte order and numbers in their shortest form, as
    // the record's writer emits them.
    char key[32];
    // Zero padding makes byte order match numeric order, "criteria_0000009" before
    // "criteria_0000010"; without it "criteria_10" would sort before "criteria_9". This holds
    // below ten million keys.
    std::snprintf(key, sizeof key, "criteria_%07lld", static_cast<long long>(i));
    if (i != 0) json += ',';
    json += '"';
    json += key;
    json += R"(":{"n":)";
    // Cycles through 1 to 500: i = 499 gives 500 and i = 500 gives 1 again.
    json += std::to_string(i % 500 + 1);
    json += R"(,"avg":)";
    // Stays within [0, 1): i = 996 gives 996/997 and i = 997 starts again at 0.
    const double avg = static_cast<double>(i % 997) / 997.0;
    // to_chars writes no terminating zero, so the returned end pointer bounds what is appended.
    json.append(number, std::to_chars(number, number + sizeof number, avg).ptr);
    json += '}';
  }
  json += "}}";
  return json;
}

void BM_ConvertJSONToHTML(benchmark::State& state) {
  const std::string json = record_json(state.range(0));
  std::size_t output_bytes = 0;
  for (auto _ : state) {
    auto html = report::ConvertJSONToHTML(json, "pqx-eval-3b1f0c9a",
                                          "https://smith.langchain.com/o/x/datasets/y/compare",
                                          report::PrepOutputForGithub::no);
    if (!html) {
      state.SkipWithError(html.error().message().c_str());
      return;
    }
    output_bytes = html->size();
    benchmark::DoNotOptimize(html->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(output_bytes) * state.iterations());
  state.SetComplexityN(state.range(0));
  state.counters["ns_per_key"] = benchmark::Counter(
      static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["input_MB"] = static_cast<double>(json.size()) / 1e6;
  state.counters["output_MB"] = static_cast<double>(output_bytes) / 1e6;
}
BENCHMARK(BM_ConvertJSONToHTML)
    ->Arg(10'000)
    ->Arg(30'000)
    ->Arg(100'000)
    ->Arg(300'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// Both forms as the run makes them: the page, then the comment from the
// page's buffer (one reading, and a look for control characters in the
// texts, which only the comment form writes as references).
void BM_RenderReport(benchmark::State& state) {
  const std::string json = record_json(state.range(0));
  std::size_t output_bytes = 0;
  for (auto _ : state) {
    auto report = report::render_report(
        json, "pqx-eval-3b1f0c9a", "https://smith.langchain.com/o/x/datasets/y/compare", nullptr);
    if (!report) {
      state.SkipWithError(report.error().message().c_str());
      return;
    }
    output_bytes = report->page.size();
    const std::string comment =
        report::comment_form(std::move(*report), "pqx-eval-3b1f0c9a", nullptr);
    benchmark::DoNotOptimize(comment.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(output_bytes) * state.iterations());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RenderReport)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The rendering alone, on a tree read once beforehand.
void BM_TraverseData(benchmark::State& state) {
  const auto tree = json::parse_object(record_json(state.range(0)));
  if (!tree) {
    state.SkipWithError(tree.error().message().c_str());
    return;
  }
  std::size_t output_bytes = 0;
  for (auto _ : state) {
    std::string html;
    report::traverseData(html, *tree, 0);
    output_bytes = html.size();
    benchmark::DoNotOptimize(html.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(output_bytes) * state.iterations());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_TraverseData)
    ->Arg(10'000)
    ->Arg(30'000)
    ->Arg(100'000)
    ->Arg(300'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
