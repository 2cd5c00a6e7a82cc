// QUORVANE_SETTLE, from outside: the real binary reads the session at a
// LangSmith stand-in whose statistics still change between reads, and
// reports the read at which they came to rest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/report_job.hpp"
#include "support/run_binary.hpp"
#include "support/scripted_server.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::Invocation;
using testsupport::ScriptedServer;
using Reply = ScriptedServer::Reply;

// A read of the session with these counts.
Reply session(int runs, int feedback_n, const std::string& avg = "0.5") {
  return {200,
          R"([{"id":"s-1","name":"exp","tenant_id":"t","reference_dataset_id":"d","run_count":)" +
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
                        langsmith.url() + R"(/api/v1/sessions?name=exp"})"));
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
