// Memory running out ends the run like any other failure: the tool's own
// error line and status 1, not an abort. The real binary runs under an
// address-space limit and meets an answer larger than that.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>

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

}  // namespace
