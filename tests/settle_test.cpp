// QUORVANE_SETTLE, from outside: the real binary reads the session at a
// LangSmith stand-in whose statistics still change between reads, and
// reports the read at which they came to rest; and the waits between the
// reads.
#include "langsmith/settle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/background_run.hpp"
#include "support/loopback_server.hpp"
#include "support/report_job.hpp"
#include "support/run_binary.hpp"
#include "support/scripted_server.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::Invocation;
using testsupport::ScriptedServer;
using Reply = ScriptedServer::Reply;

// A read of the session with these counts (and the other statistics).
Reply session(int runs, int feedback_n, const std::string& avg = "0.5") {
  return {200,
          R"([{"id":"s-1","name":"exp","tenant_id":"t","reference_dataset_id":"d",)"
          R"("total_tokens":100,"total_cost":"0.01","latency_p50":1,"latency_p99":2,"run_count":)" +
              std::to_string(runs) + R"(,"feedback_stats":{"correctness":{"n":)" +
              std::to_string(feedback_n) + R"(,"avg":)" + avg + "}}}]",
          {}};
}

class Settle : public ::testing::Test {
 protected:
  Invocation invocation(const ScriptedServer& langsmith, std::optional<std::string> settle) const {
    Invocation inv = job_.invocation("exp", langsmith.url());
    inv.env["QUORVANE_SETTLE"] = std::move(settle);
    return inv;
  }
  std::string summary() const { return job_.summary(); }
  bool command_ran() const { return job_.command_ran(); }

  testsupport::FakeEvaluation job_;
};

std::string shown(const std::string& key, int value) {
  return "<strong>" + key + ":</strong></span> " + std::to_string(value) + "</li>";
}

TEST_F(Settle, ReadsUntilTwoReadsAgree) {
  // Waits of 2 s and 4 s.
  // The last read agrees on the counts, not on the average: it is the one
  // reported.
  ScriptedServer langsmith({session(3, 3), session(5, 5), session(5, 5, "0.75"), session(6, 6)});
  const auto outcome = testsupport::run(invocation(langsmith, "60"));
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(langsmith.requests().size(), 3u);
  EXPECT_THAT(summary(), HasSubstr(shown("run_count", 5)));
  EXPECT_THAT(summary(), HasSubstr("<strong>avg:</strong></span> 0.75</li>"));
  EXPECT_THAT(outcome.out,
              HasSubstr(R"("level":"INFO","msg":"session statistics settled","reads":"3",)"
                        R"("run_count":"5"})"));
  EXPECT_THAT(outcome.out, Not(HasSubstr("WARN")));
}

TEST_F(Settle, UnsetOrEmptyReadsOnce) {
  for (const std::optional<std::string>& value : {std::optional<std::string>(), {""}}) {
    SCOPED_TRACE(value.value_or("<unset>"));
    ScriptedServer langsmith({session(3, 3), session(5, 5)});
    const auto outcome = testsupport::run(invocation(langsmith, value));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(langsmith.requests().size(), 1u);
    EXPECT_THAT(summary(), HasSubstr(shown("run_count", 3)));
    EXPECT_THAT(outcome.out, Not(HasSubstr("session statistics")));
  }
}

TEST_F(Settle, TimeRunningOutReportsTheLastRead) {
  // The run count is the same, a feedback count is not. One second gives
  // one wait and a second read.
  ScriptedServer langsmith({session(5, 1), session(5, 2), session(5, 2)});
  const auto outcome = testsupport::run(invocation(langsmith, "1"));
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(langsmith.requests().size(), 2u);
  EXPECT_THAT(summary(), HasSubstr(shown("n", 2)));
  EXPECT_THAT(outcome.out,
              HasSubstr(R"("level":"WARN","msg":"session statistics were still changing when the )"
                        R"(settling time ran out","previous_run_count":"5","run_count":"5"})"));
}

TEST_F(Settle, AFailedReadKeepsTheLastGoodOne) {
  ScriptedServer langsmith({session(3, 3), {404, "gone", {}}});
  const auto outcome = testsupport::run(invocation(langsmith, "10"));
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(langsmith.requests().size(), 2u);
  EXPECT_THAT(summary(), HasSubstr(shown("run_count", 3)));
  EXPECT_THAT(outcome.out,
              HasSubstr(R"("level":"WARN","msg":"reading the session again failed; the report )"
                        R"(shows the last good read","error":"request to langchain failed with )"
                        R"(status code 404. Error: gone\nGET )" +
                        langsmith.url() + R"(/api/v1/sessions?name=exp&include_stats=true"})"));
}

TEST_F(Settle, AReadAgainEndsWithTheSettlingTime) {
  // Three seconds: the second read begins after 2 s and has the one left.
  // Its answer is held at the stand-in until the run is over, so a run
  // that waited for it would not end.
  std::mutex mu;
  std::condition_variable cv;
  bool over = false;
  int reads = 0;
  testsupport::LoopbackServer langsmith;
  langsmith.server().Get("/api/v1/sessions", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mu);
    const bool first = ++reads == 1;
    if (!first) cv.wait_for(lock, std::chrono::seconds(60), [&] { return over; });
    res.set_content(session(first ? 3 : 5, first ? 3 : 5).body, "application/json");
  });
  langsmith.start();
  Invocation inv = job_.invocation("exp", langsmith.url());
  inv.env["QUORVANE_SETTLE"] = "3";
  testsupport::BackgroundRun tool(inv);
  const auto outcome = tool.finish(30000);
  {
    std::lock_guard lock(mu);
    over = true;
    EXPECT_EQ(reads, 2);
  }
  cv.notify_all();

  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_THAT(summary(), HasSubstr(shown("run_count", 3)));
  EXPECT_THAT(outcome.out,
              HasSubstr(R"("level":"WARN","msg":"reading the session again failed; the report )"
                        R"(shows the last good read","error":"Get \")" +
                        langsmith.url("/api/v1/sessions?name=exp&include_stats=true") +
                        R"(\": Operation timed out after )"));
}

TEST_F(Settle, ARetryWaitBeyondTheSettlingTimeEndsTheReadAgain) {
  // The second read's answer asks for 30 s, more than is left of 3 s: the
  // run does not wait for it, and the read stands failed.
  ScriptedServer langsmith({session(3, 3), {503, "busy", {{"Retry-After", "30"}}}, session(9, 9)});
  const auto outcome = testsupport::run(invocation(langsmith, "3"));
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(langsmith.requests().size(), 2u);
  EXPECT_THAT(summary(), HasSubstr(shown("run_count", 3)));
  EXPECT_THAT(outcome.out,
              HasSubstr(R"("error":"request to langchain failed with status code )"
                        R"(503. Error: busy\nGET )" +
                        langsmith.url("/api/v1/sessions?name=exp&include_stats=true") + "\"}"));
  EXPECT_THAT(outcome.out, Not(HasSubstr("retrying request")));
}

TEST(SettleWait, DoublesFromTwoSecondsUpToFifteenWithinTheTimeLeft) {
  using std::chrono::milliseconds;
  struct Case {
    int reads;
    milliseconds left;
    std::optional<milliseconds> want;
  };
  const Case cases[] = {
      {1, milliseconds(60000), milliseconds(2000)},
      {2, milliseconds(60000), milliseconds(4000)},
      {3, milliseconds(60000), milliseconds(8000)},
      {4, milliseconds(60000), milliseconds(15000)},
      {5, milliseconds(60000), milliseconds(15000)},
      {1000, milliseconds(60000), milliseconds(15000)},
      // The last wait ends with the time.
      {1, milliseconds(1500), milliseconds(1500)},
      {4, milliseconds(9001), milliseconds(9001)},
      {2, milliseconds(4000), milliseconds(4000)},
      {2, milliseconds(1), milliseconds(1)},
      {2, milliseconds(0), std::nullopt},
      {3, milliseconds(-20), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.reads) + " reads, " + std::to_string(c.left.count()) +
                 " ms left");
    EXPECT_EQ(langsmith::settle_wait(c.reads, c.left), c.want);
  }
}

TEST_F(Settle, AWrongTimeStopsTheRunBeforeTheCommand) {
  for (const char* value : {"0", "3601", "-5", "+5", " 5", "5 ", "1s", "2.5", "99999999999"}) {
    SCOPED_TRACE(value);
    ScriptedServer langsmith({session(3, 3)});
    const auto outcome = testsupport::run(invocation(langsmith, value));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, std::string("quorvane: error: invalid QUORVANE_SETTLE value \"") +
                               value + "\": want a whole number of seconds from 1 to 3600\n");
    EXPECT_EQ(outcome.out, "");
    EXPECT_FALSE(command_ran());
    EXPECT_TRUE(langsmith.requests().empty());
  }
}

}  // namespace
