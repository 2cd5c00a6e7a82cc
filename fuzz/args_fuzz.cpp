// The argument parser with the help printer.
//
// The input chooses the words of a command line (the tool's flags, free
// words, and API keys given by flag), the environment (LANGCHAIN_API_KEY,
// COLUMNS and the other bound variables) and, for the layout alone, a flag
// set of random help texts with a random width.
//
// Properties:
// - no error text and no help text holds an API key: a value given as
//   --langsmith-api-key=KEY (wherever that word stands), the word after
//   --langsmith-api-key (unless that word is one of the tool's own flags),
//   or LANGCHAIN_API_KEY. Each
//   key carries a marker that no other word holds;
// - every help line ends with a line feed and no trailing blank, and is
//   within the output width unless the part of a right cell on it is one
//   word that cannot be broken (or the line is the usage line or a left
//   cell standing alone); from 80 columns up every line fits;
// - the help holds the same words in the same order at every width.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "args/help.hpp"
#include "fuzz_check.hpp"
#include "service/cli.hpp"
#include "util/env.hpp"
#include "util/quote.hpp"

namespace {

// Marks every API key; random texts never hold the byte 0x01, nor a
// backslash, so that neither the mark nor the escaped form in which a
// message would show it ("\x01KEY\x01") can come from anything else.
constexpr std::string_view kMark = "\x01KEY\x01";

std::string random_text(FuzzedDataProvider& in, std::size_t max) {
  std::string s = in.ConsumeRandomLengthString(max);
  std::erase(s, '\0');
  std::erase(s, '\x01');
  std::erase(s, '\\');
  return s;
}

bool holds_key(std::string_view text) {
  return text.find(kMark) != std::string_view::npos ||
         text.find(util::shown(kMark)) != std::string_view::npos;
}

std::string secret(FuzzedDataProvider& in) {
  static constexpr const char* kPrefixes[] = {"", "-", "--", "-h", "--x", " "};
  return std::string(in.PickValueInArray(kPrefixes)) + std::string(kMark) + random_text(in, 16);
}

void set_env(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    FUZZ_CHECK(end != std::string_view::npos, std::string(text));
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The words of a text, whitespace of any length between them.
std::string words_of(std::string_view text) {
  std::string out;
  bool blank = true;
  for (char c : text) {
    if (c == ' ' || c == '\n') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// Lines may exceed `width` only where nothing could be broken: the usage
// line, and a line whose right-cell part is at most one word. `left_cells`
// are the row heads as they stand after the indentation.
void check_layout(const std::string& help, std::int64_t width,
                  const std::vector<std::string>& left_cells, std::int64_t all_fit_from) {
  const std::vector<std::string> lines = split_lines(help);
  FUZZ_CHECK(!lines.empty() && lines[0].starts_with("Usage: "), help);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    FUZZ_CHECK(line.empty() || line.back() != ' ', line);
    if (i == 0 || static_cast<std::int64_t>(line.size()) <= width) continue;
    FUZZ_CHECK(width < all_fit_from, std::to_string(width) + ": " + line);
    std::string_view rest(line);
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    for (const auto& left : left_cells) {
      std::string_view cell(left);
      cell.remove_prefix(cell.find_first_not_of(' '));
      if (rest.starts_with(cell) &&
          (rest.size() == cell.size() || rest.substr(cell.size()).starts_with("    "))) {
        rest.remove_prefix(cell.size());
        rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
        break;
      }
    }
    FUZZ_CHECK(rest.find(' ') == std::string_view::npos, std::to_string(width) + ": " + line);
  }
}

const std::vector<std::string> kLeftCells = {
    "<cmd> ...",
    "-h, --help",
    "--langsmith-experiment-name=STRING",
    "--langchain-endpoint=\"https://api.smith.langchain.com\"",
    "--result-location=\"/results\"",
    "--langsmith-api-key=STRING",
};

std::string reference_help;
// The environment as it stands after LLVMFuzzerInitialize.
std::optional<service::Environment> environment;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const char* name : {"PQX_LANGCHAIN_EXPERIMENT_NAME", "LANGCHAIN_ENDPOINT",
                           "EVALS_RESULT_LOCATION", "LANGCHAIN_API_KEY"}) {
    ::unsetenv(name);
  }
  ::setenv("COLUMNS", "80", 1);
  environment = service::Environment::read();
  service::CLI cli;
  reference_help = **service::parse_command_line(cli, {"--help"}, *environment);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);

  // The environment.
  auto maybe = [&](std::size_t max) -> std::optional<std::string> {
    if (!in.ConsumeBool()) return std::nullopt;
    return random_text(in, max);
  };
  set_env("PQX_LANGCHAIN_EXPERIMENT_NAME", maybe(16));
  set_env("LANGCHAIN_ENDPOINT", maybe(16));
  set_env("EVALS_RESULT_LOCATION", maybe(16));
  set_env("LANGCHAIN_API_KEY", in.ConsumeBool() ? std::optional(secret(in)) : std::nullopt);
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      set_env("COLUMNS", std::nullopt);
      break;
    case 1:
      set_env("COLUMNS", random_text(in, 12));
      break;
    default:
      set_env("COLUMNS", std::to_string(in.ConsumeIntegralInRange<std::int64_t>(-5, 300)));
      break;
  }

  // The words.
  static constexpr const char* kFlags[] = {"--",
                                           "--help",
                                           "-h",
                                           "--langsmith-experiment-name",
                                           "--langchain-endpoint",
                                           "--result-location",
                                           "--langsmith-api-key",
                                           "-",
                                           "--help=false",
                                           "-hh"};
  std::vector<std::string> words;
  bool flags_ended = false;
  const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 12);
  for (std::size_t n = 0; n < count && in.remaining_bytes() > 0; ++n) {
    switch (in.ConsumeIntegralInRange(0, 6)) {
      case 0:
      case 1:
        words.emplace_back(in.PickValueInArray(kFlags));
        break;
      case 2:
        words.push_back(random_text(in, 24));
        break;
      case 3:
        words.push_back("-" + random_text(in, 24));
        break;
      case 4:
        words.push_back("--" + random_text(in, 24));
        break;
      case 5:
        // A key given in the flag's own word.
        words.push_back("--langsmith-api-key=" + secret(in));
        break;
      case 6:
        // A key as the word after the flag.
        words.emplace_back("--langsmith-api-key");
        words.push_back(flags_ended ? random_text(in, 8) : secret(in));
        break;
    }
    if (!words.empty() && words.back() == "--") flags_ended = true;
  }

  service::CLI cli;
  const auto parsed = service::parse_command_line(cli, words, *environment);
  std::string joined;
  for (const auto& w : words) joined += "[" + w + "] ";
  if (!parsed) {
    const std::string& message = parsed.error().message();
    FUZZ_CHECK(!holds_key(message), message + " <- " + joined);
    const std::string line = service::error_line(message);
    FUZZ_CHECK(!holds_key(line), line);
  } else if (*parsed && **parsed == service::version_text()) {
    // --version, asked without --help.
    FUZZ_CHECK(!holds_key(**parsed), **parsed);
  } else if (*parsed) {
    const std::string& help = **parsed;
    FUZZ_CHECK(!holds_key(help), help);
    const std::int64_t width = args::output_width(util::getenv, STDOUT_FILENO);
    check_layout(help, width, kLeftCells, 80);
    FUZZ_CHECK(words_of(help) == words_of(reference_help), help);
  } else {
    FUZZ_CHECK(!cli.CMD.empty(), joined);
  }

  // The layout alone, for random help texts.
  args::FlagSet set;
  set.app = "app";
  set.positional = {"Words", random_text(in, 40)};
  std::vector<std::string> left_cells = {"<words> ...", "-h, --help"};
  const std::size_t flags = in.ConsumeIntegralInRange<std::size_t>(0, 4);
  for (std::size_t f = 0; f < flags; ++f) {
    args::Flag flag;
    flag.field = "Field" + std::to_string(f) +
                 std::string(in.ConsumeIntegralInRange<std::size_t>(0, 40), 'X');
    if (in.ConsumeBool()) flag.env = "ENV_" + std::to_string(f);
    if (in.ConsumeBool()) flag.default_value = "/d" + std::to_string(f);
    flag.help = random_text(in, 60);
    for (char& c : flag.help) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = ' ';
    }
    left_cells.push_back("--" + args::flag_name(flag.field) + "=" +
                         (flag.default_value ? util::quoted(*flag.default_value) : "STRING"));
    set.flags.push_back(std::move(flag));
  }
  for (char& c : set.positional.help) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = ' ';
  }
  const std::int64_t width = in.ConsumeIntegralInRange<std::int64_t>(-10, 200);
  const std::string help = args::help_text(set, width);
  check_layout(help, width, left_cells, INT64_MAX);
  return 0;
}
