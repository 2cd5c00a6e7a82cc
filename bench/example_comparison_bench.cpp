// The per-example comparison of two experiments of 10 000 examples each:
// the 100 pages of LangSmith's experiment-runs answer decoded into both
// experiments' per-example means, then paired and summed up per measure
// (paired t interval, sign test, verdict).
//
// Each example is an item as the service writes one: the example's own
// members (inputs, outputs, metadata, times), then its two runs with the
// selected fields, each run's feedback_stats holding two numeric keys and
// one categorical key with every statistic the service reports for a key.
//
// Counters: answers_MiB (all pages), peak_heap_x_answers (the most heap
// one comparison holds at once, its result included, plus one page, as the
// tool holds one page at a time, over the size of all pages).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "heap_count.hpp"
#include "langsmith/example_comparison.hpp"
#include "langsmith/experiment_runs.hpp"

namespace {

constexpr int kExamples = 10'000;
const langsmith::ExperimentPair kExperiments{"6a1f0c2e-3b4d-4e5f-8a9b-0c1d2e3f4a5b",
                                             "7b2e1d3f-4c5e-4f6a-9b0c-1d2e3f4a5b6c"};

std::string uuid(unsigned long long n) {
  char text[40];
  std::snprintf(text, sizeof text, "3f2c9a1e-0000-4000-8000-%012llu", n);
  return text;
}

// A numeric key's statistics for one run scored `score`.
std::string numeric(const char* key, double score) {
  char text[256];
  std::snprintf(
      text, sizeof text,
      R"("%s":{"n":1,"avg":%.17g,"stdev":null,"errors":0,"values":{},"min":%.17g,)"
      R"("max":%.17g,"comments":[],"sources":["model"],"contains_thread_feedback":false})",
      key, score, score, score);
  return text;
}

std::string categorical(const char* key, const char* label) {
  char text[256];
  std::snprintf(text, sizeof text,
                R"("%s":{"n":1,"avg":null,"stdev":null,"errors":0,"values":{"%s":1},"min":null,)"
                R"("max":null,"comments":["judged"],"sources":["model"],)"
                R"("contains_thread_feedback":false})",
                key, label);
  return text;
}

std::string run(unsigned long long id, const std::string& example, const std::string& project,
                double correctness, double helpfulness, const char* tone) {
  return R"({"id":")" + uuid(id) + R"(","reference_example_id":")" + example +
         R"(","project_id":")" + project + R"(","error":null,"feedback_stats":{)" +
         numeric("correctness", correctness) + "," + numeric("helpfulness", helpfulness) + "," +
         categorical("tone", tone) + "}}";
}

// The pages of both experiments' runs: the run's scores differ from the
// baseline's on a few examples, as a small change does.
std::vector<std::string> make_pages() {
  std::mt19937 rng(26);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<std::string> pages;
  std::string page;
  for (int i = 0; i < kExamples; ++i) {
    if (i % langsmith::kExamplesPageSize == 0) page = R"({"items":[)";
    const std::string id = uuid(static_cast<unsigned long long>(i));
    const double base = unit(rng) < 0.8 ? 1 : 0;
    const double flipped = unit(rng) < 0.05 ? 1 - base : base;
    const double help = std::round(unit(rng) * 100) / 100;
    if (i % langsmith::kExamplesPageSize != 0) page += ',';
    page +=
        R"({"id":")" + id + R"(","name":"arithmetic question )" + std::to_string(i) +
        R"(","dataset_id":"9b1d7c55-1111-4222-8333-444455556666",)"
        R"("created_at":"2026-01-01T00:00:00.000000Z","modified_at":"2026-01-01T00:00:00.000000Z",)"
        R"("inputs":{"question":"What is )" +
        std::to_string(i) + " + " + std::to_string(i * 7 % 1000) + R"(?"},"outputs":{"answer":")" +
        std::to_string(i + i * 7 % 1000) +
        R"("},"metadata":{"split":"test"},"source_run_id":null,"attachment_urls":{},"runs":[)";
    page += run(100000ULL + static_cast<unsigned long long>(i), id, kExperiments.baseline, base,
                help, unit(rng) < 0.9 ? "polite" : "rude");
    page += ',';
    page += run(200000ULL + static_cast<unsigned long long>(i), id, kExperiments.run, flipped,
                std::clamp(help + (unit(rng) - 0.5) / 10, 0.0, 1.0),
                unit(rng) < 0.88 ? "polite" : "rude");
    page += "]}";
    if ((i + 1) % langsmith::kExamplesPageSize == 0 || i + 1 == kExamples) {
      const bool last = i + 1 == kExamples;
      page += R"(],"next_cursor":)";
      page += last ? "null" : "\"" + uuid(static_cast<unsigned long long>(i)) + "\"";
      page += '}';
      pages.push_back(std::move(page));
    }
  }
  return pages;
}

void BM_CompareExamples(benchmark::State& state) {
  static const std::vector<std::string> pages = make_pages();
  std::size_t bytes = 0, largest = 0;
  for (const std::string& p : pages) {
    bytes += p.size();
    largest = std::max(largest, p.size());
  }
  std::size_t peak = 0;  // beyond what was live before
  for (auto _ : state) {
    const std::size_t before = bench::heap_live();
    bench::restart_heap_peak();
    langsmith::ExampleScores scores;
    for (const std::string& p : pages) {
      if (!langsmith::decode_experiment_runs_page(p, kExperiments, scores)) {
        state.SkipWithError("decoding failed");
        return;
      }
    }
    const langsmith::ExampleComparison comparison = langsmith::compare(std::move(scores));
    if (comparison.examples.size() != static_cast<std::size_t>(kExamples) ||
        comparison.measures.size() != 4 || comparison.measures[0].summary.n != kExamples) {
      state.SkipWithError("unexpected comparison");
      return;
    }
    benchmark::DoNotOptimize(comparison.measures.data());
    peak = std::max(peak, bench::heap_peak() - before);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
  state.counters["answers_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["peak_heap_x_answers"] =
      static_cast<double>(peak + largest) / static_cast<double>(bytes);
}
BENCHMARK(BM_CompareExamples)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
