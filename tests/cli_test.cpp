#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/expected_help.hpp"
#include "support/run_binary.hpp"

namespace {

using testsupport::kHelp80;

// The line under an unknown flag after the command's first word.
const std::string kDashes =
    std::string(17, ' ') +
    "put \"--\" before the command when its own words begin with \"-\": quorvane [flags] -- "
    "python3 -m ...\n";

// The command line as the real binary answers it. Should a help request be
// ignored by mistake, the run goes to a closed loopback port and the marker
// file shows that the command ran.
TEST(Binary, AnswersHelpAndParseErrorsWithoutRunning) {
  testsupport::TempDir dir;
  const std::string marker = dir.file("ran");
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> columns;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{}, std::nullopt, 1, "", "quorvane: error: missing positional arguments <cmd>\n"},
      {{"--help"}, std::nullopt, 0, kHelp80, ""},
      // Not an integer: the width falls back to 80 (standard output is a pipe).
      {{"--help"}, "eighty", 0, kHelp80, ""},
      {{"touch", marker, "-h"}, std::nullopt, 0, kHelp80, ""},
      {{"touch", marker, "--result"},
       std::nullopt,
       1,
       "",
       "quorvane: error: unknown flag --result, did you mean \"--result-location\"?\n" + kDashes},
      {{"python3", "-m", "touch", marker},
       std::nullopt,
       1,
       "",
       "quorvane: error: unknown flag -m, did you mean \"-h\"?\n" + kDashes},
      {{"-m", "touch", marker},
       std::nullopt,
       1,
       "",
       "quorvane: error: unknown flag -m, did you mean \"-h\"?\n"},
      {{"-h", "touch", marker, "--result-location"},
       std::nullopt,
       1,
       "",
       "quorvane: error: --result-location: expected string value but got \"EOL\" (<EOL>)\n"},
      {{"touch", "--result-location", "/x", marker, "--help"},
       std::nullopt,
       1,
       "",
       "quorvane: error: unexpected argument " + marker + "\n"},
      // A word shown in the error line cannot clear the screen, colour or
      // link the log, move back over the line or turn it around.
      {{"touch", marker, "--\x1b[2J\x1b[31m"},
       std::nullopt,
       1,
       "",
       "quorvane: error: unknown flag --\\x1b[2J\\x1b[31m\n" + kDashes},
      {{"touch", marker, "-\x1b"},
       std::nullopt,
       1,
       "",
       "quorvane: error: unknown flag -\\x1b, did you mean \"-h\"?\n" + kDashes},
      {{"touch", marker, "--x\xE2\x80\xAEy=1"},
       std::nullopt,
       1,
       "",
       "quorvane: error: unknown flag --x\\u202ey\n" + kDashes},
      {{"touch", "--result-location", "/x", "\x1b]8;;http://elsewhere/\x07link\r"},
       std::nullopt,
       1,
       "",
       "quorvane: error: unexpected argument \\x1b]8;;http://elsewhere/\\alink\\r\n"},
      {{"touch", marker, "--result-location", "-\x1b"},
       std::nullopt,
       1,
       "",
       "quorvane: error: --result-location: expected string value but got \"-\\x1b\" (short "
       "flag); perhaps try --result-location=\"-\\x1b\"?\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    testsupport::Invocation invocation;
    invocation.args = c.args;
    invocation.env = {{"PATH", "/usr/bin:/bin"},
                      {"LANGCHAIN_ENDPOINT", "http://127.0.0.1:1"},
                      {"EVALS_RESULT_LOCATION", dir.path()},
                      {"COLUMNS", c.columns}};
    const testsupport::Outcome outcome = testsupport::run(invocation);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
}

// --version prints the version (and, for a release's executable, one line
// on how it was built), runs nothing and needs no command.
TEST(Binary, TellsItsVersion) {
  testsupport::TempDir dir;
  const std::string marker = dir.file("ran");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"touch", marker, "--version"}, {"--version", "--", "touch", marker}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    testsupport::Invocation invocation;
    invocation.args = args;
    invocation.env = {{"PATH", "/usr/bin:/bin"}, {"EVALS_RESULT_LOCATION", dir.path()}};
    const testsupport::Outcome outcome = testsupport::run(invocation);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    const std::string first = "quorvane " QUORVANE_TEST_VERSION "\n";
    EXPECT_TRUE(outcome.out.starts_with(first)) << outcome.out;
    // At most the build's line after it.
    const std::string rest = outcome.out.substr(std::min(first.size(), outcome.out.size()));
    EXPECT_TRUE(rest.empty() || (rest.ends_with('\n') && rest.find('\n') == rest.size() - 1))
        << rest;
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
}

}  // namespace
