// The settings table: what each variable fills, the defaults, the order of
// the refusals, and the one reading that the command line shares.
#include "service/settings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "service/cli.hpp"
#include "support/scoped_env.hpp"

namespace {

using Vars = std::map<std::string, std::string>;

// An environment that holds `vars` and nothing else.
service::Environment environment_of(const Vars& vars) {
  return service::Environment::read([&vars](const std::string& name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  });
}

util::Result<service::Settings> settings_of(const Vars& vars) {
  return service::read_settings(environment_of(vars));
}

TEST(Settings, NothingSetGivesTheDefaults) {
  for (const Vars& vars : {Vars{}, Vars{{"QUORVANE_PR_COMMENT", ""},
                                        {"QUORVANE_ON_FAILURE", ""},
                                        {"QUORVANE_RETRIES", ""},
                                        {"QUORVANE_SETTLE", ""},
                                        {"QUORVANE_EXAMPLES", ""},
                                        {"QUORVANE_GATES", ""}}}) {
    const auto settings = settings_of(vars);
    ASSERT_TRUE(settings) << settings.error().message();
    EXPECT_EQ(settings->comment.mode, publish::CommentMode::create);
    EXPECT_EQ(settings->on_failure, service::OnFailure::stop);
    EXPECT_EQ(settings->retries, 3);
    EXPECT_EQ(settings->settle, std::nullopt);
    EXPECT_EQ(settings->examples, langsmith::ExamplesMode::on);
    EXPECT_TRUE(settings->gates.empty());
    EXPECT_EQ(settings->baseline.kind, langsmith::BaselineRequest::Kind::none);
    EXPECT_EQ(settings->comment.token, "");
    EXPECT_EQ(settings->step_summary, "");
  }
}

TEST(Settings, EachVariableFillsItsMember) {
  const auto settings = settings_of({
      {"QUORVANE_PR_COMMENT", "update"},
      {"QUORVANE_REPORT_KEY", "eval-1"},
      {"QUORVANE_BASELINE_PREFIX", " main- \n"},
      {"QUORVANE_EXAMPLES", "off"},
      {"QUORVANE_GATES", "run_count >= 1; total_cost <= baseline"},
      {"QUORVANE_ON_FAILURE", "report"},
      {"QUORVANE_RETRIES", "007"},
      {"QUORVANE_SETTLE", "3600"},
      {"TORVIN_PIPELINE_ID", "p"},
      {"TORVIN_WORKFLOW_ID", "w"},
      {"TORVIN_PROJECT_USERNAME", "o"},
      {"TORVIN_PROJECT_REPONAME", "r"},
      {"TORVIN_PULL_REQUEST", "https://github.com/o/r/pull/1"},
      {"GITHUB_TOKEN", "t"},
      {"GITHUB_API_URL", "https://ghe.test/api/v3"},
      {"GITHUB_STEP_SUMMARY", "/tmp/summary"},
  });
  ASSERT_TRUE(settings) << settings.error().message();
  EXPECT_EQ(settings->comment.mode, publish::CommentMode::update);
  EXPECT_EQ(settings->comment.report_key, "eval-1");
  EXPECT_EQ(settings->baseline.kind, langsmith::BaselineRequest::Kind::prefix);
  EXPECT_EQ(settings->baseline.text, "main-");
  EXPECT_EQ(settings->examples, langsmith::ExamplesMode::off);
  ASSERT_EQ(settings->gates.size(), 2u);
  EXPECT_EQ(gates::print(settings->gates[1]), "total_cost <= baseline");
  EXPECT_EQ(settings->on_failure, service::OnFailure::report);
  EXPECT_EQ(settings->retries, 7);
  EXPECT_EQ(settings->settle, std::chrono::seconds(3600));
  EXPECT_EQ(settings->pipeline_id, "p");
  EXPECT_EQ(settings->workflow_id, "w");
  EXPECT_EQ(settings->comment.owner, "o");
  EXPECT_EQ(settings->comment.repo, "r");
  EXPECT_EQ(settings->comment.pull_request, "https://github.com/o/r/pull/1");
  EXPECT_EQ(settings->comment.token, "t");
  EXPECT_EQ(settings->comment.api_url, "https://ghe.test/api/v3");
  EXPECT_EQ(settings->step_summary, "/tmp/summary");

  const auto exact = settings_of({{"QUORVANE_BASELINE_EXPERIMENT", "\tmain-41 "}});
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->baseline.kind, langsmith::BaselineRequest::Kind::exact);
  EXPECT_EQ(exact->baseline.text, "main-41");

  // Set to the empty text is unset, as a CI job writes an input not given.
  for (const Vars& vars :
       {Vars{{"QUORVANE_BASELINE_EXPERIMENT", ""}, {"QUORVANE_BASELINE_PREFIX", "main-"}},
        Vars{{"QUORVANE_BASELINE_PREFIX", ""}, {"QUORVANE_BASELINE_EXPERIMENT", "main-41"}},
        Vars{{"QUORVANE_BASELINE_PREFIX", ""}, {"QUORVANE_BASELINE_EXPERIMENT", ""}}}) {
    const auto one = settings_of(vars);
    ASSERT_TRUE(one) << one.error().message();
    const bool none = vars.at("QUORVANE_BASELINE_PREFIX").empty() &&
                      vars.at("QUORVANE_BASELINE_EXPERIMENT").empty();
    EXPECT_EQ(one->baseline.kind, none ? langsmith::BaselineRequest::Kind::none
                                       : (vars.at("QUORVANE_BASELINE_PREFIX").empty()
                                              ? langsmith::BaselineRequest::Kind::exact
                                              : langsmith::BaselineRequest::Kind::prefix));
  }
}

// LangSmith's own names for the endpoint and the key: the command line
// takes them where neither the flag nor the LANGCHAIN_ variable gives a
// value (the SDKs read them first); the settings keep them as they stand,
// and the workspace.
TEST(Settings, LangSmithsOwnNames) {
  struct Case {
    const char* label;
    Vars vars;
    std::vector<std::string> words;
    std::string want_endpoint, want_key;
  };
  const Case cases[] = {
      {"LANGSMITH_ alone",
       {{"LANGSMITH_ENDPOINT", "https://eu.api.smith.langchain.com"},
        {"LANGSMITH_API_KEY", "lsv2_a"}},
       {"cmd"},
       "https://eu.api.smith.langchain.com",
       "lsv2_a"},
      {"LANGCHAIN_ set too: theirs",
       {{"LANGSMITH_ENDPOINT", "https://a.test"},
        {"LANGCHAIN_ENDPOINT", "https://b.test"},
        {"LANGSMITH_API_KEY", "lsv2_a"},
        {"LANGCHAIN_API_KEY", "lsv2_b"}},
       {"cmd"},
       "https://b.test",
       "lsv2_b"},
      {"LANGCHAIN_ set empty, as a CI job writes an input not given",
       {{"LANGSMITH_ENDPOINT", "https://a.test"},
        {"LANGCHAIN_ENDPOINT", ""},
        {"LANGSMITH_API_KEY", "lsv2_a"},
        {"LANGCHAIN_API_KEY", ""}},
       {"cmd"},
       "https://a.test",
       "lsv2_a"},
      {"LANGSMITH_ empty: as without it",
       {{"LANGSMITH_ENDPOINT", ""}, {"LANGCHAIN_ENDPOINT", ""}, {"LANGSMITH_API_KEY", ""}},
       {"cmd"},
       "",
       ""},
      {"the flags first",
       {{"LANGSMITH_ENDPOINT", "https://a.test"}, {"LANGSMITH_API_KEY", "lsv2_a"}},
       {"--langchain-endpoint", "https://c.test", "--langsmith-api-key", "lsv2_c", "cmd"},
       "https://c.test",
       "lsv2_c"},
      {"neither", {}, {"cmd"}, "https://api.smith.langchain.com", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const service::Environment environment = environment_of(c.vars);
    service::CLI cli;
    const auto parsed = service::parse_command_line(cli, c.words, environment);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(cli.LangchainEndpoint, c.want_endpoint);
    EXPECT_EQ(cli.LangsmithAPIKey, c.want_key);
    const auto settings = service::read_settings(environment);
    ASSERT_TRUE(settings) << settings.error().message();
    const auto value = [&c](const char* name) {
      return c.vars.contains(name) ? c.vars.at(name) : std::string();
    };
    EXPECT_EQ(settings->sdk_endpoint, value("LANGSMITH_ENDPOINT"));
    EXPECT_EQ(settings->sdk_api_key, value("LANGSMITH_API_KEY"));
  }
  const auto workspace = settings_of({{"LANGSMITH_WORKSPACE_ID", "w-1"}});
  ASSERT_TRUE(workspace) << workspace.error().message();
  EXPECT_EQ(workspace->workspace_id, "w-1");
}

TEST(Settings, NumbersAtTheEndsOfTheirRanges) {
  struct Case {
    const char* variable;
    const char* value;
    std::string want;  // the refusal; empty: taken
  };
  const Case cases[] = {
      {"QUORVANE_RETRIES", "0", ""},
      {"QUORVANE_RETRIES", "10", ""},
      {"QUORVANE_RETRIES", "11",
       R"(invalid QUORVANE_RETRIES value "11": want a whole number from 0 to 10)"},
      {"QUORVANE_RETRIES", "99999999999999999999",
       R"(invalid QUORVANE_RETRIES value "99999999999999999999": want a whole number from 0 to 10)"},
      {"QUORVANE_SETTLE", "1", ""},
      {"QUORVANE_SETTLE", "0",
       R"(invalid QUORVANE_SETTLE value "0": want a whole number of seconds from 1 to 3600)"},
      {"QUORVANE_SETTLE", "3601",
       R"(invalid QUORVANE_SETTLE value "3601": want a whole number of seconds from 1 to 3600)"},
      {"QUORVANE_SETTLE", "-1",
       R"(invalid QUORVANE_SETTLE value "-1": want a whole number of seconds from 1 to 3600)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    const auto settings = settings_of({{c.variable, c.value}});
    if (c.want.empty()) {
      EXPECT_TRUE(settings) << settings.error().message();
    } else {
      ASSERT_FALSE(settings);
      EXPECT_EQ(settings.error().message(), c.want);
    }
  }
}

// Several wrong values: the first in the table's order is the one reported,
// whatever the others hold.
TEST(Settings, TheFirstRefusalInTheTablesOrderWins) {
  const auto settings = settings_of({
      {"QUORVANE_SETTLE", "x"},
      {"QUORVANE_RETRIES", "x"},
      {"QUORVANE_ON_FAILURE", "x"},
      {"QUORVANE_GATES", "x"},
      {"QUORVANE_PR_COMMENT", "x"},
  });
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().message(),
            R"(invalid QUORVANE_PR_COMMENT value "x": want "new" or "update")");

  for (const char* value : {"x", "ON", "yes", " on"}) {
    const auto examples = settings_of({{"QUORVANE_EXAMPLES", value}, {"QUORVANE_GATES", "x"}});
    ASSERT_FALSE(examples);
    EXPECT_EQ(examples.error().message(), "invalid QUORVANE_EXAMPLES value \"" +
                                              std::string(value) + R"(": want "on" or "off")");
  }

  const auto later = settings_of({{"QUORVANE_SETTLE", "x"}, {"QUORVANE_RETRIES", "x"}});
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message(),
            R"(invalid QUORVANE_RETRIES value "x": want a whole number from 0 to 10)");
}

// The command line's fallbacks come from the reading it is given, not from
// the process environment as it stands later.
TEST(Settings, TheCommandLineTakesItsFallbacksFromTheSameReading) {
  testsupport::ScopedEnv env;
  env.set("LANGCHAIN_ENDPOINT", "https://from-the-process.test");
  env.set("EVALS_RESULT_LOCATION", std::nullopt);
  const service::Environment read = environment_of({{"LANGCHAIN_ENDPOINT", "https://read.test"},
                                                    {"EVALS_RESULT_LOCATION", "/read"},
                                                    {"LANGCHAIN_API_KEY", "k"}});
  EXPECT_EQ(read.get("LANGCHAIN_ENDPOINT"), "https://read.test");
  EXPECT_EQ(read.get("PATH"), std::nullopt) << "not one of the tool's variables";

  service::CLI cli;
  const auto parsed = service::parse_command_line(cli, {"cmd"}, read);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(cli.LangchainEndpoint, "https://read.test");
  EXPECT_EQ(cli.ResultLocation, "/read");
  EXPECT_EQ(cli.LangsmithAPIKey, "k");
  EXPECT_EQ(cli.CMD, std::vector<std::string>{"cmd"});
}

}  // namespace
