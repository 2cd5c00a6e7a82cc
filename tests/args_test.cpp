/*
 * Pins down the exact texts and field values that command-line parsing yields, and the width rules
 * behind the help layout. The parsing tests go through one fixture: a case first sets the process
 * environment, then parses its words into a fresh CLI, then compares the fields, the printed text
 * or the error message. The width tests bypass that environment and hand args::output_width a
 * lookup function and a descriptor, either a pipe or a pseudo-terminal. Expected messages are
 * compared whole, so a change of wording in the parser has to be repeated here.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "args/flag_set.hpp"
#include "args/help.hpp"
#include "service/cli.hpp"
#include "support/expected_help.hpp"
#include "support/scoped_env.hpp"

namespace {

using Env = std::map<std::string, std::string>;

using testsupport::kHelp80;

// Only "-h, --help" is narrower than the limit of 30: long words stand alone.
const char* const kHelp40 = R"(Usage: quorvane <cmd> ... [flags]

Arguments:
  <cmd> ...    command to run eval. eg:
               langsmith eval
               <path_to_eval_file.py>

Flags:
  -h, --help    Show context-sensitive
                help.
      --langsmith-experiment-name=STRING
                Name of the Langchain
                experiment to retrieve
                evaluation results for
                ($PQX_LANGCHAIN_EXPERIMENT_NAME)
      --langchain-endpoint="https://api.smith.langchain.com"
                Endpoint of Langchain
                ($LANGCHAIN_ENDPOINT)
      --result-location="/results"
                Location to write
                results files
                ($EVALS_RESULT_LOCATION)
      --langsmith-api-key=STRING
                API key for Langchain
                API ($LANGCHAIN_API_KEY)
)";

// The limit is 45: every flag but the endpoint shares the right column.
const char* const kHelp120 = R"(Usage: quorvane <cmd> ... [flags]

Arguments:
  <cmd> ...    command to run eval. eg: langsmith eval <path_to_eval_file.py>

Flags:
  -h, --help                                Show context-sensitive help.
      --langsmith-experiment-name=STRING    Name of the Langchain experiment to retrieve evaluation results for
                                            ($PQX_LANGCHAIN_EXPERIMENT_NAME)
      --langchain-endpoint="https://api.smith.langchain.com"
                                            Endpoint of Langchain ($LANGCHAIN_ENDPOINT)
      --result-location="/results"          Location to write results files ($EVALS_RESULT_LOCATION)
      --langsmith-api-key=STRING            API key for Langchain API ($LANGCHAIN_API_KEY)
)";

// Runs service::parse_command_line against a controlled process environment:
// the variables it reads are removed for each case and restored afterwards.
class CommandLine : public ::testing::Test {
 protected:
  // Each case clears this list, so a variable that parsing starts to read has to be added here;
  // otherwise a value from the shell that runs the tests would leak into the results. COLUMNS is
  // listed because it changes the help text.
  static constexpr const char* kNames[] = {"PQX_LANGCHAIN_EXPERIMENT_NAME",
                                           "LANGCHAIN_ENDPOINT",
                                           "EVALS_RESULT_LOCATION",
                                           "LANGCHAIN_API_KEY",
                                           "COLUMNS",
                                           "QUORVANE_PUBLISH_ONLY"};

  // Removes the variables parse_command_line reads, then sets those of `env`.
  void use_env(const Env& env) {
    // Clearing comes before setting: the cases of one test share the fixture, so a variable left
    // by the previous case would still be there, and a name that `env` leaves out must end up
    // unset, not empty.
    for (const char* name : kNames) env_.unset(name);
    for (const auto& [name, value] : env) env_.set(name, value);
  }

  // The words and the one error message they must give, with no variable set.
  struct ErrorCase {
    // The words after the program's name, which is not among them.
    std::vector<std::string> words;
    std::string message;
  };
  // A case that parses without error ends this helper at once, because ASSERT_FALSE returns from
  // it, and the cases after it do not run. A wrong message is recorded and the loop goes on.
  void expect_errors(const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.words));
      use_env({});
      // A new CLI for each case, so that no field keeps a value from the words before.
      service::CLI cli;
      // The environment is read after use_env has run, so parsing sees this case's variables.
      auto parsed = service::parse_command_line(cli, c.words, service::Environment::read());
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().message(), c.message);
    }
  }

 private:
  // A member rather than a local of use_env: the variables must stay as set while the test parses,
  // after use_env has returned.
  testsupport::ScopedEnv env_;
};

// Words split where the case changes, but a run of capitals stays together up to the capital that
// begins a lower-case word: "LangsmithAPIKey" gives "langsmith", "api", "key". Digits form a word
// of their own ("GL11Version" gives "gl-11-version"), and so does an underscore, hence
// "dry-_-run".
TEST(FlagName, SplitsFieldNamesIntoWords) {
  struct Case {
    const char* field;
    const char* name;
  };
  const Case cases[] = {
      {"LangsmithAPIKey", "langsmith-api-key"},
      {"LangsmithExperimentName", "langsmith-experiment-name"},
      {"CMD", "cmd"},
      {"ResultLocation", "result-location"},
      {"PDFLoader", "pdf-loader"},
      {"GL11Version", "gl-11-version"},
      {"Port8080", "port-8080"},
      {"lowerCase", "lower-case"},
      {"ID", "id"},
      {"A", "a"},
      {"Dry_Run", "dry-_-run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(args::flag_name(c.field), c.name);
  }
}

TEST_F(CommandLine, FillsFieldsFromWordsEnvironmentAndDefaults) {
  // The member initializers are the values expected when neither a flag nor a variable sets the
  // field, so a case can stop after `cmd`. Initialization goes by position: a case that changes
  // only `location` still has to spell out `name` and `endpoint` before it.
  struct Case {
    std::vector<std::string> words;
    Env env;
    std::vector<std::string> cmd;
    std::string name = "";
    std::string endpoint = "https://api.smith.langchain.com";
    std::string location = "/results";
    std::string key = "";
  };
  // A flag may stand before or after the command's words. A value after "=" begins at the first
  // one, so "--langsmith-experiment-name=x=y" gives "x=y".
  const Case cases[] = {
      {{"langsmith", "eval", "my_eval.py", "--result-location", "/tmp/out"},
       {},
       {"langsmith", "eval", "my_eval.py"},
       "",
       "https://api.smith.langchain.com",
       "/tmp/out"},
      {{"--result-location", "/tmp/out", "langsmith", "eval"},
       {},
       {"langsmith", "eval"},
       "",
       "https://api.smith.langchain.com",
       "/tmp/out"},
      // After "--" every word belongs to the command.
      {{"--", "langsmith", "eval", "--verbose", "my_eval.py"},
       {},
       {"langsmith", "eval", "--verbose", "my_eval.py"}},
      {{"--result-location=/x", "--", "-h", "--", "-"},
       {},
       {"-h", "--", "-"},
       "",
       "https://api.smith.langchain.com",
       "/x"},
      // A lone "-" and the empty text are command words.
      {{"-", "a", "-", ""}, {}, {"-", "a", "-", ""}},
      {{""}, {}, {""}},
      // Values: after "=", or the next word (empty, or a lone "-").
      {{"a", "--langsmith-experiment-name=x=y", "--langchain-endpoint=", "--result-location", "",
        "--langsmith-api-key", "-"},
       {},
       {"a"},
       "x=y",
       "",
       "",
       "-"},
      // A set variable wins over the default even when empty; values verbatim.
      {{"a"},
       {{"PQX_LANGCHAIN_EXPERIMENT_NAME", " n "},
        {"LANGCHAIN_ENDPOINT", ""},
        {"EVALS_RESULT_LOCATION", ""},
        {"LANGCHAIN_API_KEY", "k$HOME"}},
       {"a"},
       " n ",
       "",
       "",
       "k$HOME"},
      // The command line wins over the environment; the last occurrence wins.
      {{"--langsmith-experiment-name", "b", "a", "--result-location", "/a", "--result-location=/b"},
       {{"PQX_LANGCHAIN_EXPERIMENT_NAME", "a"}, {"EVALS_RESULT_LOCATION", "/env"}},
       {"a"},
       "b",
       "https://api.smith.langchain.com",
       "/b"},
      // Help switched off again is no help.
      {{"-h", "a", "--help=false"}, {}, {"a"}},
      {{"--help=no", "a"}, {}, {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    use_env(c.env);
    service::CLI cli;
    // The result has two layers: the outer one holds either success or an error, the inner one an
    // optional text to print, such as the help. Success with no inner text means that the command
    // line asks for a run.
    auto parsed = service::parse_command_line(cli, c.words, service::Environment::read());
    // Stops the test before the fields are compared, since `cli` says nothing useful after a
    // failed parse; the parser's message is printed to show why.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_FALSE(parsed->has_value());
    EXPECT_EQ(cli.CMD, c.cmd);
    EXPECT_EQ(cli.LangsmithExperimentName, c.name);
    EXPECT_EQ(cli.LangchainEndpoint, c.endpoint);
    EXPECT_EQ(cli.ResultLocation, c.location);
    EXPECT_EQ(cli.LangsmithAPIKey, c.key);
  }
}

// Words are judged from left to right and the first fault is the one reported: in "-h a -h b
// --bogus" the stray "b" comes before the unknown flag, and the help request does not hide it.
TEST_F(CommandLine, ReportsTheFirstErrorEvenWhenHelpIsAsked) {
  // The shared end of the message for a flag that is the last word and so has no value.
  const std::string eol = ": expected string value but got \"EOL\" (<EOL>)";
  // Under an unknown flag after the command's first word, which may have
  // been one of the command's own words.
  const std::string dashes =
      "\nput \"--\" before the command when its own words begin with \"-\": quorvane [flags] -- "
      "python3 -m ...";
  // The command's words must stand together: once a flag or "--" follows "langsmith" or "a", a
  // further plain word is unexpected. Short flags can be joined, so "-hx" is read as "-h" and then
  // "-x", and the message names "-x" alone. The advice about "--" is expected only after a command
  // word, which is why "--verbose=--help" as the first word gives the short message.
  const std::vector<ErrorCase> cases = {
      {{}, "missing positional arguments <cmd>"},
      {{"--"}, "missing positional arguments <cmd>"},
      {{"--result-location", "/x", "--help=0"}, "missing positional arguments <cmd>"},
      {{"langsmith", "--result-location", "/x", "eval"}, "unexpected argument eval"},
      {{"a", "--", "b"}, "unexpected argument b"},
      {{"-h", "a", "-h", "b", "--bogus"}, "unexpected argument b"},
      {{"langsmith", "eval", "--verbose", "my_eval.py"}, "unknown flag --verbose" + dashes},
      {{"python3", "-m", "pytest"}, "unknown flag -m, did you mean \"-h\"?" + dashes},
      {{"--verbose=--help", "--help"}, "unknown flag --verbose"},
      {{"a", "--result"}, "unknown flag --result, did you mean \"--result-location\"?" + dashes},
      {{"--hlep"}, "unknown flag --hlep, did you mean \"--help\"?"},
      {{"--h"}, "unknown flag --h, did you mean one of \"--help\", \"-h\"?"},
      {{"--lang=x", "a"},
       "unknown flag --lang, did you mean one of \"--langsmith-experiment-name\", "
       "\"--langchain-endpoint\", \"--langsmith-api-key\"?"},
      {{"--langsmith-api-kye", "k"},
       "unknown flag --langsmith-api-kye, did you mean \"--langsmith-api-key\"?"},
      {{"-x"}, "unknown flag -x, did you mean \"-h\"?"},
      {{"a", "-hx", "-h"}, "unknown flag -x, did you mean \"-h\"?" + dashes},
      // --version is not offered for what it may have been meant as.
      {{"--versoin"}, "unknown flag --versoin"},
      {{"--version=maybe"},
       "--version: bool value must be true, 1, yes, false, 0 or no but got \"maybe\""},
      // Edits are counted in characters, not bytes.
      {{"-\xc3\xa9h"}, "unknown flag -\xc3\xa9, did you mean \"-h\"?"},
      {{"--h\xc3\xa9"}, "unknown flag --h\xc3\xa9, did you mean \"-h\"?"},
      {{"a", "--result-location"}, "--result-location" + eol},
      {{"--help", "a", "--langsmith-api-key"}, "--langsmith-api-key" + eol},
      {{"a", "--result-location", "--langchain-endpoint", "x"},
       "--result-location: expected string value but got \"--langchain-endpoint\" (long flag); "
       "perhaps try --result-location=\"--langchain-endpoint\"?"},
      {{"a", "--langsmith-api-key", "--"},
       "--langsmith-api-key: expected string value but got \"--\" (long flag); "
       "perhaps try --langsmith-api-key=\"--\"?"},
      // A word after the key's flag may be the key itself: it is shown only
      // when it is one of the tool's own flags.
      {{"a", "--langsmith-api-key", "-sk-123"},
       "--langsmith-api-key: expected string value but got \"***\" (short flag); "
       "perhaps try --langsmith-api-key=\"***\"?"},
      {{"a", "--langsmith-api-key", "--result-location=/x"},
       "--langsmith-api-key: expected string value but got \"--result-location=/x\" (long flag); "
       "perhaps try --langsmith-api-key=\"--result-location=/x\"?"},
      {{"-h", "--result-location", "-\"\\", "a"},
       "--result-location: expected string value but got \"-\\\"\\\\\" (short flag); "
       "perhaps try --result-location=\"-\\\"\\\\\"?"},
      {{"a", "--help=maybe", "-h"},
       "--help: bool value must be true, 1, yes, false, 0 or no but got \"maybe\""},
  };
  expect_errors(cases);
}

// A word that sets the key in its own word ("--langsmith-api-key=...") is
// shown without the key wherever an error echoes it.
TEST_F(CommandLine, KeepsAKeyGivenInTheFlagsOwnWordOutOfErrors) {
  // The first three cases put the same kind of word in three places: as the value of another flag,
  // as the value of the key's own flag, and as a surplus argument. The last one has the same
  // secret-looking value under another flag, which shows that the flag's name decides what is
  // masked, not the look of the value.
  const std::vector<ErrorCase> cases = {
      {{"a", "--result-location", "--langsmith-api-key=sk-123"},
       "--result-location: expected string value but got \"--langsmith-api-key=***\" (long flag); "
       "perhaps try --result-location=\"--langsmith-api-key=***\"?"},
      {{"a", "--langsmith-api-key", "--langsmith-api-key=sk-123"},
       "--langsmith-api-key: expected string value but got \"--langsmith-api-key=***\" (long "
       "flag); perhaps try --langsmith-api-key=\"--langsmith-api-key=***\"?"},
      {{"a", "--", "--langsmith-api-key=sk-123"}, "unexpected argument --langsmith-api-key=***"},
      // Other flags' values are shown as they are.
      {{"a", "--", "--result-location=sk-123"}, "unexpected argument --result-location=sk-123"},
  };
  expect_errors(cases);
}

// Help may be asked before, after or without a command, and twice in one word ("-hh"). When it is
// both switched off and on, the last occurrence decides, so "--help=false --help=1" prints the
// help.
TEST_F(CommandLine, HelpWinsOverAMissingCommand) {
  const std::vector<std::vector<std::string>> cases = {
      {"--help"},
      {"-h"},
      {"-hh"},
      {"langsmith", "eval", "-h"},
      {"--help=true", "x"},
      {"--help=false", "--help=1"},
      {"--help=yes", "--result-location", "/x"},
  };
  for (const auto& words : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    // The expected text is laid out for 80 columns; with COLUMNS unset, the layout could follow
    // the terminal that the tests run on.
    use_env({{"COLUMNS", "80"}});
    service::CLI cli;
    auto parsed = service::parse_command_line(cli, words, service::Environment::read());
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    // Must hold before the double dereference below: the first `*` takes the optional out of the
    // result, the second takes the text out of the optional.
    ASSERT_TRUE(parsed->has_value());
    EXPECT_EQ(**parsed, kHelp80);
  }
}

TEST_F(CommandLine, VersionWinsOverAMissingCommandAndHelpOverTheVersion) {
  const std::string version = service::version_text();
  // The macro is a string literal joined to its neighbours. The line feed in the prefix makes the
  // version match to its end: an expected "1.2" would not accept "1.2.3".
  EXPECT_TRUE(version.starts_with("quorvane " QUORVANE_TEST_VERSION "\n")) << version;
  struct Case {
    std::vector<std::string> words;
    std::string out;
  };
  // The last case has "--help" after "--version" and expects the help.
  const Case cases[] = {
      {{"--version"}, version},
      {{"--version=1", "langsmith", "eval"}, version},
      {{"langsmith", "eval", "--version"}, version},
      {{"--version", "--help"}, kHelp80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    use_env({{"COLUMNS", "80"}});
    service::CLI cli;
    auto parsed = service::parse_command_line(cli, c.words, service::Environment::read());
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    ASSERT_TRUE(parsed->has_value());
    EXPECT_EQ(**parsed, c.out);
  }
  // Switched off, it is no request, and the command is needed again.
  use_env({});
  service::CLI cli;
  // The same missing-command error as for an empty command line: a version flag set to false
  // leaves no trace.
  auto parsed = service::parse_command_line(cli, {"--version=false"}, service::Environment::read());
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().message(), "missing positional arguments <cmd>");
}

// Publishing a saved report runs no command, so none is needed.
TEST_F(CommandLine, PublishingASavedReportNeedsNoCommand) {
  // The empty value stands for a variable that is set but names no directory; it counts as not
  // set, and the command is required again.
  for (const char* dir : {"", "eval-results"}) {
    SCOPED_TRACE(dir);
    use_env({{"QUORVANE_PUBLISH_ONLY", dir}});
    service::CLI cli;
    auto parsed =
        service::parse_command_line(cli, {"--result-location", "/x"}, service::Environment::read());
    if (*dir == '\0') {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().message(), "missing positional arguments <cmd>");
    } else {
      ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
      // No text to print: this is a request for work, unlike help and version, which also succeed
      // without a command.
      EXPECT_FALSE(parsed->has_value());
      EXPECT_TRUE(cli.CMD.empty());
      EXPECT_EQ(cli.ResultLocation, "/x");
    }
  }
}

TEST_F(CommandLine, LaysOutHelpForTheWidthInColumns) {
  struct Case {
    const char* columns;
    const char* help;
  };
  // At 120 columns the experiment flag with its indent takes 40, so the descriptions start at 44
  // after four blanks; the endpoint flag takes 60, beyond the limit of 45, and its description
  // drops to the next line. At 40 columns the descriptions start at 16, and the 32 characters of
  // "($PQX_LANGCHAIN_EXPERIMENT_NAME)" run past the edge instead of being split. A leading plus in
  // COLUMNS changes nothing.
  const Case cases[] = {{"80", kHelp80}, {"+80", kHelp80}, {"40", kHelp40}, {"120", kHelp120}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    use_env({{"COLUMNS", c.columns}});
    service::CLI cli;
    auto parsed = service::parse_command_line(cli, {"--help"}, service::Environment::read());
    // The && keeps the inner optional from being looked at when parsing failed.
    ASSERT_TRUE(parsed.has_value() && parsed->has_value());
    EXPECT_EQ(**parsed, c.help);
  }
}

// A terminal on a pseudo-terminal pair, with a given window width.
class Terminal {
 public:
  // Does not throw or fail the test when a step goes wrong: slave_ then stays -1, and the test
  // that uses the object checks fd() and skips.
  explicit Terminal(unsigned short columns) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    // The other end cannot be opened before grantpt and unlockpt have succeeded. After an early
    // return the object still counts as constructed, so the destructor closes master_.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    // The name may lie in a static buffer that the next ptsname call overwrites, so it is used at
    // once.
    const char* name = ::ptsname(master_);
    if (name == nullptr) return;
    slave_ = ::open(name, O_RDWR | O_NOCTTY);
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    // Both ends share one window size, so setting it through master_ is seen through slave_.
    // Without the size the terminal is of no use to the test: slave_ is closed and reset to -1,
    // which makes fd() report the failure and keeps the destructor from closing the number again.
    if (slave_ >= 0 && ::ioctl(master_, TIOCSWINSZ, &size) != 0) {
      ::close(slave_);
      slave_ = -1;
    }
  }
  ~Terminal() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  // A copy would close the same two descriptors a second time.
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  // The end that behaves as a terminal, or -1 when setting it up failed. It belongs to this object
  // and is closed with it.
  int fd() const { return slave_; }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// The whole value must be a signed decimal integer that fits in 32 bits: 2147483647 is taken,
// 2147483648 is one too many and falls back to 80, and so do blanks around the number or a second
// sign. Zero and negative numbers are passed on as they are.
TEST(OutputWidth, TakesAnIntegerFromColumnsElse80OffATerminal) {
  // A pipe is never a terminal, so the fallback to a window width cannot apply, wherever the tests
  // run.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  struct Case {
    std::optional<std::string> columns;
    std::int64_t width;
  };
  const Case cases[] = {
      {"100", 100},
      {"+100", 100},
      {"-7", -7},
      {"0", 0},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483648LL},
      {std::nullopt, 80},
      {"", 80},
      {"wide", 80},
      {" 100", 80},
      {"100 ", 80},
      {"1e2", 80},
      {"+-1", 80},
      {"--1", 80},
      {"2147483648", 80},
      {"99999999999999999999", 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns.value_or("(unset)"));
    // Stands in for the process environment and answers for COLUMNS alone. An empty optional means
    // unset, which is distinct from a variable set to the empty text.
    const auto env = [&](const std::string& name) -> std::optional<std::string> {
      return name == "COLUMNS" ? c.columns : std::nullopt;
    };
    EXPECT_EQ(args::output_width(env, pipe_fds[1]), c.width);
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

// 123 differs from the default of 80, so the result shows where the width came from. A terminal
// that reports zero columns is treated as one of unknown width and gives 80.
TEST(OutputWidth, FallsBackToTheTerminalsColumns) {
  Terminal terminal(123);
  Terminal zero_width(0);
  // Pseudo-terminals can be missing, for example in a restricted container; that is no fault of
  // the code under test.
  if (terminal.fd() < 0 || zero_width.fd() < 0) GTEST_SKIP() << "no pseudo-terminal available";
  struct Case {
    std::optional<std::string> columns;
    int fd;
    std::int64_t width;
  };
  // A valid COLUMNS wins over the terminal (100, not 123), while an unusable one such as "wide"
  // gives way to it.
  const Case cases[] = {
      {std::nullopt, terminal.fd(), 123},
      {"wide", terminal.fd(), 123},
      {"100", terminal.fd(), 100},
      {std::nullopt, zero_width.fd(), 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns.value_or("(unset)") + " fd " + std::to_string(c.fd));
    const auto env = [&](const std::string& name) -> std::optional<std::string> {
      return name == "COLUMNS" ? c.columns : std::nullopt;
    };
    EXPECT_EQ(args::output_width(env, c.fd), c.width);
  }
}

TEST(ErrorLine, IndentsFurtherLinesUnderTheFirst) {
  // As wide as "quorvane: error: ", which is 17 characters, so that later lines start under the
  // message's first character.
  const std::string blanks(17, ' ');
  struct Case {
    std::string message;
    std::string line;
  };
  // The indent follows each line feed, even when nothing comes after it: "body\n" ends in a line
  // of blanks alone. A carriage return is not a line break here and passes through unchanged.
  const Case cases[] = {
      {"boom", "quorvane: error: boom\n"},
      {"", "quorvane: error: \n"},
      {"first\nsecond", "quorvane: error: first\n" + blanks + "second\n"},
      {"body\n", "quorvane: error: body\n" + blanks + "\n"},
      {"a\n\nb\r", "quorvane: error: a\n" + blanks + "\n" + blanks + "b\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(service::error_line(c.message), c.line);
  }
}

}  // namespace
