#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "jsonlog/logger.hpp"
#include "process/process.hpp"
#include "service/cli.hpp"
#include "support/log_capture.hpp"
#include "support/run_binary.hpp"
#include "support/scoped_env.hpp"
#include "support/std_streams.hpp"

namespace {

const std::string kChild = RECORD_CHILD;
using Vars = testsupport::EnvVars;

using testsupport::ScopedEnv;

// The log's lines, each with its time replaced by "T".
std::vector<std::string> lines_without_time(testsupport::LogCapture& log) {
  static const std::regex time(
      R"re(^\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)")re");
  std::vector<std::string> out;
  for (const auto& line : log.lines())
    out.push_back(std::regex_replace(line, time, "{\"time\":\"T\""));
  return out;
}

std::string info_line(const std::string& msg_json_text) {
  return R"({"time":"T","level":"INFO","msg":)" + msg_json_text + "}";
}

// The items of one kind ('A' argv, 'E' environment) in the child's record.
std::vector<std::string> recorded(const std::string& record_path, char kind) {
  std::vector<std::string> out;
  const std::string all = testsupport::read_file(record_path);
  std::size_t start = 0;
  for (std::size_t end; (end = all.find('\0', start)) != std::string::npos; start = end + 1) {
    if (all[start] == kind) out.push_back(all.substr(start + 1, end - start - 1));
  }
  return out;
}

std::vector<std::string> entries_named(const std::vector<std::string>& env,
                                       const std::string& name) {
  std::vector<std::string> out;
  for (const auto& e : env) {
    if (e.starts_with(name + "=")) out.push_back(e);
  }
  return out;
}

TEST(HashExperimentName, Md5InLowerCaseHex) {
  struct Case {
    std::string text;
    const char* want;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"_", "b14a7b8059d9c055954c92674ce60032"},
      {"p_w", "e0d24eb096dc4fc7b9af96d65ace3d31"},
      {"pipeline-17_wf-abc", "5e26f7d5ae6d0a0b25f8858370fb78e5"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(service::hashExperimentName(c.text), c.want);
  }
}

TEST(SetupCommandEnvDefaults, GivesTheChildTheDriversVariablesAndLogsThem) {
  testsupport::TempDir tmp;
  const std::string record = tmp.file("record");
  const std::string p_w = "e0d24eb096dc4fc7b9af96d65ace3d31";
  const std::string underscore = "b14a7b8059d9c055954c92674ce60032";
  struct Case {
    const char* name;
    Vars env;
    service::CLI cli;
    std::string want_name;
    std::string want_endpoint;
    std::optional<std::string> want_key;  // LANGCHAIN_API_KEY as the child sees it
    std::vector<std::string> want_log;    // the three "Setting" lines' messages
  };
  const Case cases[] = {
      {"name derived from the CI ids; inherited values replaced; a flag key stays here",
       {{"TORVIN_PIPELINE_ID", "p"},
        {"TORVIN_WORKFLOW_ID", "w"},
        {"LANGCHAIN_API_KEY", std::nullopt},
        {"PQX_LANGCHAIN_EXPERIMENT_NAME", "old"},
        {"EVALS_RESULT_LOCATION", "/old"},
        {"LANGCHAIN_ENDPOINT", "https://old.test"}},
       {"", "https://api.example.test", "/results", "flag-key", {}},
       p_w,
       "https://api.example.test",
       std::nullopt,
       {R"("Setting PQX_LANGCHAIN_EXPERIMENT_NAME to )" + p_w + "\"",
        R"("Setting EVALS_RESULT_LOCATION to /results")",
        R"("Setting LANGCHAIN_ENDPOINT to https://api.example.test")"}},
      {"no CI ids: digest of \"_\"; empty endpoint restored; an inherited key passes",
       {{"TORVIN_PIPELINE_ID", std::nullopt},
        {"TORVIN_WORKFLOW_ID", std::nullopt},
        {"LANGCHAIN_API_KEY", "env-key"}},
       {"", "", "/results", "env-key", {}},
       underscore,
       "https://api.smith.langchain.com",
       "env-key",
       {R"("Setting PQX_LANGCHAIN_EXPERIMENT_NAME to )" + underscore + "\"",
        R"("Setting EVALS_RESULT_LOCATION to /results")",
        R"("Setting LANGCHAIN_ENDPOINT to https://api.smith.langchain.com")"}},
      {"a given name is kept; values go as they are, empty ones too",
       {{"TORVIN_PIPELINE_ID", "p"},
        {"TORVIN_WORKFLOW_ID", std::nullopt},
        {"LANGCHAIN_API_KEY", std::nullopt}},
       {"my exp \"q\"", "https://e.test/a b", "", "", {}},
       "my exp \"q\"",
       "https://e.test/a b",
       std::nullopt,
       {R"("Setting PQX_LANGCHAIN_EXPERIMENT_NAME to my exp \"q\"")",
        R"("Setting EVALS_RESULT_LOCATION to ")",
        R"("Setting LANGCHAIN_ENDPOINT to https://e.test/a b")"}},
      {"a password in the endpoint reaches the child, not the log",
       {{"TORVIN_PIPELINE_ID", "p"},
        {"TORVIN_WORKFLOW_ID", "w"},
        {"LANGCHAIN_API_KEY", std::nullopt}},
       {"n", "https://user:s3cret@e.test/x", "/r", "", {}},
       "n",
       "https://user:s3cret@e.test/x",
       std::nullopt,
       {R"("Setting PQX_LANGCHAIN_EXPERIMENT_NAME to n")",
        R"("Setting EVALS_RESULT_LOCATION to /r")",
        R"("Setting LANGCHAIN_ENDPOINT to https://user:***@e.test/x")"}},
      {"a token as the endpoint's user name is masked whole",
       {{"TORVIN_PIPELINE_ID", "p"},
        {"TORVIN_WORKFLOW_ID", "w"},
        {"LANGCHAIN_API_KEY", std::nullopt}},
       {"n", "https://lsv2_token@e.test:99999/x", "/r", "", {}},
       "n",
       "https://lsv2_token@e.test:99999/x",
       std::nullopt,
       {R"("Setting PQX_LANGCHAIN_EXPERIMENT_NAME to n")",
        R"("Setting EVALS_RESULT_LOCATION to /r")",
        R"("Setting LANGCHAIN_ENDPOINT to https://***@e.test:99999/x")"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Vars vars = c.env;
    vars["RECORD_TO"] = record;
    ScopedEnv env(vars);
    ::unlink(record.c_str());
    testsupport::LogCapture log;

    service::CLI cli = c.cli;
    cli.CMD = {kChild, "a", "b c"};
    process::Command command{kChild, {"a", "b c"}, {}};
    const auto settings = service::read_settings(service::Environment::read());
    ASSERT_TRUE(settings) << settings.error().message();
    service::setupCommandEnvDefaults(cli, *settings, command);
    const auto status = process::run(command).status;
    ASSERT_TRUE(status) << status.error().message();

    EXPECT_EQ(cli.LangsmithExperimentName, c.want_name);
    EXPECT_EQ(cli.LangchainEndpoint, c.want_endpoint);
    EXPECT_EQ(cli.ResultLocation, c.cli.ResultLocation);

    EXPECT_EQ(recorded(record, 'A'), cli.CMD);
    const std::vector<std::string> appended = {
        "PQX_LANGCHAIN_EXPERIMENT_NAME=" + c.want_name,
        "EVALS_RESULT_LOCATION=" + c.cli.ResultLocation,
        "LANGCHAIN_ENDPOINT=" + c.want_endpoint,
    };
    // The three entries come after the inherited ones, in this order...
    ASSERT_GE(command.env.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(command.env.end() - 3, command.env.end()), appended);
    // ...so the child sees each once, with the driver's value (the runner's
    // own test covers the order it hands the entries on in).
    const auto child = recorded(record, 'E');
    for (const std::string& entry : appended) {
      const std::string name = entry.substr(0, entry.find('='));
      EXPECT_EQ(entries_named(child, name), std::vector<std::string>{entry}) << name;
    }
    const auto keys = entries_named(child, "LANGCHAIN_API_KEY");
    if (c.want_key) {
      EXPECT_EQ(keys, std::vector<std::string>{"LANGCHAIN_API_KEY=" + *c.want_key});
    } else {
      EXPECT_TRUE(keys.empty()) << keys.front();
    }

    std::vector<std::string> want_log;
    for (const auto& m : c.want_log) want_log.push_back(info_line(m));
    EXPECT_EQ(lines_without_time(log), want_log);
  }
}

TEST(Run, FailuresEndTheRunWithTheRunnersText) {
  testsupport::TempDir tmp;
  const std::string empty_dir = tmp.path();
  struct Case {
    const char* name;
    std::vector<std::string> cmd;
    Vars env;
    std::string want;
    std::size_t want_log_lines;
  };
  const Case cases[] = {
      {"no command", {}, {}, "no command specified", 0},
      {"non-zero exit",
       {kChild},
       {{"RECORD_EXIT", "3"}},
       "failed running command: exit status 3",
       4},
      {"killed", {kChild}, {{"RECORD_SIGNAL", "9"}}, "failed running command: signal: killed", 4},
      {"not on PATH",
       {"langsmith", "eval", "x.py"},
       {{"PATH", empty_dir}},
       R"(failed running command: exec: "langsmith": executable file not found in $PATH)",
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env(c.env);
    testsupport::LogCapture log;
    // Should the run go on by mistake, the lookup meets a closed loopback port.
    service::CLI cli{"name", "http://127.0.0.1:1", "/results", "", c.cmd};
    const auto status = service::Run(cli, service::Environment::read());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), c.want);
    // The runner's text is taken into the message; the runner's error itself
    // is not kept beneath it.
    EXPECT_EQ(status.error().cause(), nullptr);
    EXPECT_EQ(log.lines().size(), c.want_log_lines);
  }
}

// The child shares the tool's standard output: its text follows the log
// lines written before it started, unprefixed. Once it has succeeded the run
// goes on to the lookup, here at a loopback port where nothing listens.
TEST(Run, ChildOutputFollowsTheLogLinesOnTheSameStream) {
  testsupport::TempDir tmp;
  ScopedEnv env(Vars{{"RECORD_SAY", "from the child"}, {"QUORVANE_RETRIES", "0"}});
  testsupport::RedirectedStdStreams streams(tmp.file("out"), tmp.file("err"));
  jsonlog::install(1);
  service::CLI cli{"n", "http://127.0.0.1:1", "/r", "", {kChild, "a", "b c"}};
  const auto status = service::Run(cli, service::Environment::read());
  jsonlog::install(-1);
  streams.restore();

  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().message().starts_with(
      R"(Get "http://127.0.0.1:1/api/v1/sessions?name=n&include_stats=true": )"))
      << status.error().message();
  const std::string all = testsupport::read_file(tmp.file("out"));
  const std::regex form(
      R"re(\{"time":"[^"]+","level":"INFO","msg":"executing...","command":")re" + kChild +
      R"re( a b c"\}\n(\{"time":"[^"]+","level":"INFO","msg":"Setting [^"]+"\}\n){3}from the child\n)re");
  EXPECT_TRUE(std::regex_match(all, form)) << all;
  EXPECT_EQ(testsupport::read_file(tmp.file("err")), "err:from the child\n");
}

}  // namespace
