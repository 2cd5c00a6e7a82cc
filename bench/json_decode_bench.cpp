// Decoding speed and memory for a large sessions answer: ~1000 sessions
// with ~1400 feedback keys each, about 64 MiB of compact JSON.
//
// Counters: bytes_per_second (body bytes decoded), peak_heap_x_body (the
// body plus the most heap that one decode holds at once, result included,
// divided by the body size) and maxrss_x_body (the process's resident
// peak, from getrusage, divided by the body size; it includes every body
// generated so far).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "heap_count.hpp"
#include "json/value.hpp"
#include "langsmith/evaluation.hpp"

namespace {

constexpr int kSessions = 1000;
constexpr int kFeedbackKeys = 1150;

// Whether the sessions carry the same feedback keys (as the sessions of one
// experiment usually do) or each its own.
enum class Keys { Shared, PerSession };

// A realistic answer: compact JSON as a service writes it, feedback keys in
// no particular order, averages of the form k/n in shortest digits.
std::string make_answer(Keys kind) {
  static const char* const metrics[] = {"correctness", "helpfulness", "conciseness",  "relevance",
                                        "harmfulness", "coherence",   "faithfulness", "toxicity",
                                        "latency_ok",  "groundedness"};
  static const char* const scopes[] = {"answer", "retrieval", "plan", "tool", "final", "draft"};
  std::mt19937 rng(1234);
  std::vector<std::string> keys;
  for (int i = 0; i < kFeedbackKeys; ++i) {
    keys.push_back(std::string(scopes[i % 6]) + "_" + metrics[(i / 6) % 10] + "_" +
                   std::to_string(i / 60));
  }
  std::string out = "[";
  char buf[64];
  for (int s = 0; s < kSessions; ++s) {
    if (s) out += ',';
    std::shuffle(keys.begin(), keys.end(), rng);
    const std::string suffix = kind == Keys::PerSession ? "_s" + std::to_string(s) : "";
    out += "{\"id\":\"5c8a3d4e-1f2b-4c6d-9e8f-" + std::to_string(100000000000 + s) + "\"";
    out += ",\"name\":\"experiment-" + std::to_string(s) + "-a1b2c3\"";
    out += ",\"reference_dataset_id\":\"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\"";
    out += ",\"tenant_id\":\"9a8b7c6d-5e4f-3a2b-1c0d-efcdab896745\"";
    out += ",\"test_run_number\":" + std::to_string(s + 1);
    std::snprintf(buf, sizeof buf, ",\"total_cost\":%.17g", 0.001 * (s + 1) / 3);
    out += buf;
    out += ",\"total_tokens\":" + std::to_string(1000 * s + 17);
    out += ",\"latency_p50\":1.2345,\"latency_p99\":9.87654321";
    out += ",\"run_count\":" + std::to_string(50 + s % 100);
    out +=
        ",\"start_time\":\"2026-12-20T06:40:29.123456\",\"extra\":{\"tags\":[\"ci\",\"nightly\"]}";
    out += ",\"feedback_stats\":{";
    for (int k = 0; k < kFeedbackKeys; ++k) {
      if (k) out += ',';
      const unsigned n = 1 + rng() % 500;
      const unsigned hit = rng() % (n + 1);
      out += '"';
      out += keys[static_cast<std::size_t>(k)];
      out += suffix;
      out += "\":{\"n\":" + std::to_string(n) + ",\"avg\":";
      // Shortest round-trip digits, as services usually write them.
      const auto end = std::to_chars(buf, buf + sizeof buf, static_cast<double>(hit) / n).ptr;
      out.append(buf, end);
      out += '}';
    }
    out += "}}";
  }
  out += "]";
  return out;
}

double maxrss_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;  // kilobytes on Linux
}

void decode(benchmark::State& state, const std::string& body) {
  std::size_t peak = 0;  // beyond what was live before decoding
  for (auto _ : state) {
    const std::size_t before = bench::heap_live();
    bench::restart_heap_peak();
    auto sessions = langsmith::decode_evaluations(body);
    if (!sessions || sessions->size() != kSessions) {
      state.SkipWithError("decoding failed");
      break;
    }
    benchmark::DoNotOptimize(sessions->data());
    peak = std::max(peak, bench::heap_peak() - before);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["body_MiB"] = static_cast<double>(body.size()) / (1024.0 * 1024.0);
  state.counters["peak_heap_x_body"] =
      static_cast<double>(body.size() + peak) / static_cast<double>(body.size());
  state.counters["maxrss_x_body"] = maxrss_bytes() / static_cast<double>(body.size());
}

const std::string& shared_answer() {
  static const std::string body = make_answer(Keys::Shared);
  return body;
}

void BM_DecodeEvaluations(benchmark::State& state) { decode(state, shared_answer()); }
BENCHMARK(BM_DecodeEvaluations)->Unit(benchmark::kMillisecond);

// What the lookup runs: the first session kept, the others only checked.
void BM_DecodeFirstEvaluation(benchmark::State& state) {
  const std::string& body = shared_answer();
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t before = bench::heap_live();
    bench::restart_heap_peak();
    auto first = langsmith::decode_first_evaluation(body);
    if (!first || first->count != kSessions) {
      state.SkipWithError("decoding failed");
      break;
    }
    benchmark::DoNotOptimize(&first->first);
    peak = std::max(peak, bench::heap_peak() - before);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["peak_heap_x_body"] =
      static_cast<double>(body.size() + peak) / static_cast<double>(body.size());
}
BENCHMARK(BM_DecodeFirstEvaluation)->Unit(benchmark::kMillisecond);

// Every session with keys of its own: no map's order can be reused. (Runs
// after the first, so the resident peak includes both bodies.)
void BM_DecodeEvaluationsDistinctKeys(benchmark::State& state) {
  static const std::string body = make_answer(Keys::PerSession);
  decode(state, body);
}
BENCHMARK(BM_DecodeEvaluationsDistinctKeys)->Unit(benchmark::kMillisecond);

// The generic tree on the same body, for comparison.
void BM_ParseTree(benchmark::State& state) {
  const std::string& body = shared_answer();
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t before = bench::heap_live();
    bench::restart_heap_peak();
    auto tree = json::parse(body);
    if (!tree) {
      state.SkipWithError("parsing failed");
      break;
    }
    benchmark::DoNotOptimize(&*tree);
    peak = std::max(peak, bench::heap_peak() - before);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["peak_heap_x_body"] =
      static_cast<double>(body.size() + peak) / static_cast<double>(body.size());
}
BENCHMARK(BM_ParseTree)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
