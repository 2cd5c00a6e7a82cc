// Memory from outside: running out ends the run like any other failure
// (the tool's own error line and status 1, not an abort), and a large
// answer costs about its own size. The real binary runs against loopback
// answers, under an address-space limit or with its peak measured.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "support/background_run.hpp"
#include "support/loopback_server.hpp"
#include "support/run_binary.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define QV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_ASAN 1
#endif
#endif

namespace {

using testsupport::BackgroundRun;
using testsupport::Invocation;
using testsupport::TempDir;

constexpr std::size_t kMiB = 1024 * 1024;

constexpr rlim_t kAddressSpace = 96u << 20;

TEST(Memory, RunningOutEndsWithTheErrorLine) {
#ifdef QV_ASAN
  GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
  // An answer that never ends before the reader gives up: records of
  // three bytes, streamed for as long as the tool takes them.
  testsupport::LoopbackServer langsmith;
  langsmith.server().Get("/api/v1/sessions", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json",
                                     [](std::size_t offset, httplib::DataSink& sink) {
                                       static const std::string chunk = [] {
                                         std::string c;
                                         for (int i = 0; i < 65536; ++i) c += "{},";
                                         return c;
                                       }();
                                       if (offset == 0 && !sink.write("[", 1)) return false;
                                       // Enough to exhaust the limit many times over, yet
                                       // finite (and within a 32-bit size_t).
                                       if (offset > (std::size_t{1} << 30)) {
                                         sink.done();
                                         return true;
                                       }
                                       return sink.write(chunk.data(), chunk.size());
                                     });
  });
  langsmith.start();

  TempDir tmp;
  Invocation inv;
  inv.args = {"true"};
  inv.env = {{"PATH", "/usr/bin:/bin"},
             {"LANGCHAIN_ENDPOINT", langsmith.url()},
             {"EVALS_RESULT_LOCATION", tmp.path() + "/results"}};
  BackgroundRun::Options options;
  options.address_space_limit = kAddressSpace;
  BackgroundRun tool(inv, options);
  const auto outcome = tool.finish(60000);

  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "quorvane: error: error reading response body: out of memory\n");
}

// An answer of about `size` bytes shaped as bench/run's: a first session
// with one feedback key per 670 bytes of the answer (about 2.4 MB of its
// text at 32 MiB), then sessions of equal size, each with 90 keys, that
// the tool checks and drops. Made piece by piece as it is sent, so that
// the test process stays far smaller than the tool it measures.
class LargeAnswer {
 public:
  explicit LargeAnswer(std::size_t size)
      : first_keys_(size / 670),
        head_("[" + session(0, kFirstKey, first_keys_)),
        filler_size_(1 + session(1, kFillerKey, kFillerKeys).size()),
        fillers_((size - head_.size() - 1) / filler_size_) {}

  std::size_t size() const { return head_.size() + fillers_ * filler_size_ + 1; }
  // The last feedback key of the first session.
  std::string last_first_key() const { return key(kFirstKey, first_keys_ - 1); }

  // Up to `max` bytes of the answer from `offset` on.
  std::string bytes(std::size_t offset, std::size_t max) const {
    std::string out;
    while (out.size() < max && offset < size()) {
      std::string piece;
      std::size_t at = 0;
      if (offset < head_.size()) {
        piece = head_;
        at = offset;
      } else if (const std::size_t k = (offset - head_.size()) / filler_size_; k < fillers_) {
        piece = "," + session(k + 1, kFillerKey, kFillerKeys);
        at = offset - head_.size() - k * filler_size_;
      } else {
        piece = "]";
      }
      const std::size_t n = std::min(piece.size() - at, max - out.size());
      out.append(piece, at, n);
      offset += n;
    }
    return out;
  }

 private:
  static constexpr const char* kFirstKey = "metric_%06d_score";
  static constexpr const char* kFillerKey = "correctness_%03d";
  static constexpr std::size_t kFillerKeys = 90;

  static std::string key(const char* format, std::size_t i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, static_cast<int>(i));
    return buf;
  }

  // Session `index` with `keys` feedback keys; all sessions with the same
  // number of keys have the same length (for an index below 10^7).
  static std::string session(std::size_t index, const char* key_format, std::size_t keys) {
    const int i = static_cast<int>(index);
    char head[512];
    std::snprintf(head, sizeof head,
                  R"({"id":"3f2c9a1e-0000-4000-8000-%012d","name":"experiment-%08d",)"
                  R"("reference_dataset_id":"9b1d7c55-1111-4222-8333-444455556666",)"
                  R"("tenant_id":"0d7e6f88-aaaa-4bbb-8ccc-ddddeeeeffff","test_run_number":1%07d,)"
                  R"("total_cost":3.25,"total_tokens":1234567,"latency_p50":1.5,)"
                  R"("latency_p99":12.75,"run_count":640,"feedback_stats":{)",
                  i, i, i);
    std::string out = head;
    for (std::size_t k = 0; k < keys; ++k) {
      char stat[64];
      std::snprintf(stat, sizeof stat, R"(":{"n":%03d,"avg":0.%06d})",
                    static_cast<int>(100 + (index + k) % 900),
                    static_cast<int>((index * 7919 + k * 104729) % 1000000));
      out += (k ? ",\"" : "\"") + key(key_format, k) + stat;
    }
    return out + "}}";
  }

  std::size_t first_keys_;
  std::string head_;
  std::size_t filler_size_;
  std::size_t fillers_;
};

// The README promises that memory stays near the body plus one record, for
// any answer, and shows a 64 MiB answer at 1.35 times the body (the target
// there: at most 1.5 times). The bound here: 1.6 times the body, plus a
// fixed 16 MiB for the program, the C++ runtime, libcurl and OpenSSL.
// Keeping the later sessions, or holding the body until the page is
// rendered, goes well past it.
TEST(Memory, PeakStaysNearTheBodyPlusOneRecord) {
#ifdef QV_ASAN
  GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine change the peak";
#endif
  const LargeAnswer answer(32 * kMiB);
  testsupport::LoopbackServer langsmith;
  langsmith.server().Get("/api/v1/sessions", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(answer.size(), "application/json",
                             [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               const std::string chunk =
                                   answer.bytes(offset, std::min<std::size_t>(length, 65536));
                               return sink.write(chunk.data(), chunk.size());
                             });
  });
  langsmith.start();

  TempDir tmp;
  Invocation inv;
  inv.args = {"true"};
  inv.env = {{"PATH", "/usr/bin:/bin"},
             {"LANGCHAIN_ENDPOINT", langsmith.url()},
             {"EVALS_RESULT_LOCATION", tmp.path() + "/results"}};
  rusage self{};
  ASSERT_EQ(::getrusage(RUSAGE_SELF, &self), 0);
  const auto outcome = testsupport::run(inv);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(
      testsupport::read_file(tmp.path() + "/results/summary.html").find(answer.last_first_key()),
      std::string::npos)
      << "the page holds the whole first session";

  const double body = static_cast<double>(answer.size());
  const double bound = 1.6 * body + 16.0 * kMiB;
  const double peak = static_cast<double>(outcome.peak_rss_kib) * 1024;
  // The figure is this process's own peak where that is higher.
  ASSERT_LE(static_cast<double>(self.ru_maxrss) * 1024, bound) << "the test process is too big";
  char figures[160];
  std::snprintf(figures, sizeof figures,
                "peak %.1f MiB, %.2fx the body of %.1f MiB (bound %.1f MiB); test process %.1f MiB",
                peak / kMiB, peak / body, body / kMiB, bound / kMiB,
                static_cast<double>(self.ru_maxrss) / 1024);
  EXPECT_LE(peak, bound) << figures;
  std::printf("%s\n", figures);
}

}  // namespace
