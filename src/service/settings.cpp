#include "service/settings.hpp"

#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <variant>

#include "langsmith/settle.hpp"
#include "service/cli.hpp"
#include "util/ascii.hpp"
#include "util/env.hpp"
#include "util/quote.hpp"

namespace service {
namespace {

// The kinds of value a variable holds. Each names the member of Settings
// that it fills; unset and empty are alike for every kind.

// One of a few words, listed in the order of the member's enumerators;
// unset or empty gives the first.
struct Word {
  std::span<const std::string_view> words;
  void (*fill)(Settings&, std::size_t word);
};

// Decimal digits alone, from `low` to `high`; unset or empty gives
// `fallback`, or leaves the member empty when there is none.
struct Number {
  int low;
  int high;
  std::optional<int> fallback;
  std::string_view counts;  // what the number counts, for the refusal ("seconds")
  void (*fill)(Settings&, int);
};

// Any text of at most `most` bytes; unset is the empty text.
struct Text {
  std::string& (*member)(Settings&);
  std::size_t most = std::numeric_limits<std::size_t>::max();
};

// Conditions in the gates' language; unset or empty gives none. A condition
// relative to the baseline needs a baseline asked for, whose entry comes
// earlier in the table.
struct Conditions {
  std::vector<gates::Condition>& (*member)(Settings&);
};

// Two variables of which at most one may be set, each to a text that is not
// blank (set to the empty text is unset): this entry's own for the
// baseline's exact name, `second` for the beginning of the names. The text
// is taken without the blanks around it.
struct Either {
  std::string_view second;
  std::string_view first_wants;  // what each variable's text names, for the refusal
  std::string_view second_wants;
  langsmith::BaselineRequest& (*member)(Settings&);
};

// The variable behind a flag: read here, taken by the command line when the
// flag is not given. With `sdk_name`, LangSmith's own name for the same
// setting, which the command line takes in its place (see
// Environment::flag_value()) and which fills `sdk_member` as it stands.
struct Flag {
  std::string_view sdk_name = {};
  std::string& (*sdk_member)(Settings&) = nullptr;
};

struct Entry {
  std::string_view variable;
  std::variant<Word, Number, Text, Conditions, Either, Flag> kind;
};

// The member that `path` leads to: a member of Settings, or a member of one
// of its members.
template <auto... path>
constexpr auto& at(Settings& settings) {
  return (settings.*....*path);
}

constexpr std::string_view kPublishOnlyVariable = "QUORVANE_PUBLISH_ONLY";
constexpr std::string_view kExamplesVariable = "QUORVANE_EXAMPLES";
constexpr std::string_view kBaselineExperiment = "QUORVANE_BASELINE_EXPERIMENT";
constexpr std::string_view kBaselinePrefix = "QUORVANE_BASELINE_PREFIX";
constexpr std::string_view kCommentModes[] = {"new", "update"};
constexpr std::string_view kFailureModes[] = {"stop", "report"};
constexpr std::string_view kExamplesModes[] = {"on", "off"};

// Every variable the run reads, in the order in which they are checked: a
// run with several wrong values reports the first.
constexpr Entry kTable[] = {
    {"QUORVANE_PR_COMMENT", Word{kCommentModes,
                                 [](Settings& s, std::size_t word) {
                                   s.comment.mode = static_cast<publish::CommentMode>(word);
                                 }}},
    {"QUORVANE_REPORT_KEY", Text{&at<&Settings::comment, &publish::CommentSettings::report_key>,
                                 publish::kMaxReportKeyBytes}},
    {kBaselineExperiment,
     Either{kBaselinePrefix, "the baseline experiment's name",
            "the beginning of the baseline experiments' names", &at<&Settings::baseline>}},
    {kExamplesVariable, Word{kExamplesModes,
                             [](Settings& s, std::size_t word) {
                               s.examples = static_cast<langsmith::ExamplesMode>(word);
                             }}},
    {"QUORVANE_GATES", Conditions{&at<&Settings::gates>}},
    {"QUORVANE_ON_FAILURE",
     Word{kFailureModes,
          [](Settings& s, std::size_t word) { s.on_failure = static_cast<OnFailure>(word); }}},
    {"QUORVANE_RETRIES", Number{0, http::kMaxRetries, http::kDefaultRetries, "",
                                [](Settings& s, int n) { s.retries = n; }}},
    {"QUORVANE_SETTLE", Number{1, langsmith::kMaxSettleSeconds, std::nullopt, "seconds",
                               [](Settings& s, int n) { s.settle = std::chrono::seconds(n); }}},
    {kPublishOnlyVariable, Text{&at<&Settings::publish_only>}},
    // LangSmith's: an organization's key names its workspace.
    {"LANGSMITH_WORKSPACE_ID", Text{&at<&Settings::workspace_id>}},
    // The CI job's.
    {"TORVIN_PIPELINE_ID", Text{&at<&Settings::pipeline_id>}},
    {"TORVIN_WORKFLOW_ID", Text{&at<&Settings::workflow_id>}},
    {publish::kOwnerVariable, Text{&at<&Settings::comment, &publish::CommentSettings::owner>}},
    {publish::kRepoVariable, Text{&at<&Settings::comment, &publish::CommentSettings::repo>}},
    {publish::kPullRequestVariable,
     Text{&at<&Settings::comment, &publish::CommentSettings::pull_request>}},
    {publish::kTokenVariable, Text{&at<&Settings::comment, &publish::CommentSettings::token>}},
    {publish::kApiUrlVariable, Text{&at<&Settings::comment, &publish::CommentSettings::api_url>}},
    {"GITHUB_STEP_SUMMARY", Text{&at<&Settings::step_summary>}},
    {"GITHUB_OUTPUT", Text{&at<&Settings::step_outputs>}},
    {"GITHUB_SERVER_URL", Text{&at<&Settings::server_url>}},
    {"GITHUB_REPOSITORY", Text{&at<&Settings::repository>}},
    {"GITHUB_RUN_ID", Text{&at<&Settings::run_id>}},
    // The flags'.
    {kExperimentNameVariable, Flag{}},
    {kEndpointVariable, Flag{kSdkEndpointVariable, &at<&Settings::sdk_endpoint>}},
    {kResultLocationVariable, Flag{}},
    {kApiKeyVariable, Flag{kSdkApiKeyVariable, &at<&Settings::sdk_api_key>}},
};

// `"a" or "b"`, `"a", "b" or "c"`.
std::string alternatives(std::span<const std::string_view> words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += i + 1 == words.size() ? " or " : ", ";
    out += util::quoted(words[i]);
  }
  return out;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Each kind's reading of a variable's value as the environment held it
// (nothing: unset).
class Reading {
 public:
  Reading(const Environment& environment, Settings& settings)
      : environment_(environment), settings_(settings) {}

  util::Status operator()(std::string_view variable, const Word& kind,
                          const std::optional<std::string>& set) const {
    const std::string value = set.value_or("");
    if (value.empty()) {
      kind.fill(settings_, 0);
      return {};
    }
    for (std::size_t i = 0; i < kind.words.size(); ++i) {
      if (value != kind.words[i]) continue;
      kind.fill(settings_, i);
      return {};
    }
    return util::fail(refused(variable, value, "want " + alternatives(kind.words)));
  }

  util::Status operator()(std::string_view variable, const Number& kind,
                          const std::optional<std::string>& set) const {
    const std::string value = set.value_or("");
    if (value.empty()) {
      if (kind.fallback) kind.fill(settings_, *kind.fallback);
      return {};
    }
    int n = 0;
    for (const char c : value) {
      if (util::is_ascii_digit(c)) n = n * 10 + (c - '0');
      if (!util::is_ascii_digit(c) || n > kind.high) {
        n = kind.low - 1;
        break;
      }
    }
    if (n < kind.low) {
      std::string wanted = "want a whole number";
      if (!kind.counts.empty()) wanted += " of " + std::string(kind.counts);
      wanted += " from " + std::to_string(kind.low) + " to " + std::to_string(kind.high);
      return util::fail(refused(variable, value, wanted));
    }
    kind.fill(settings_, n);
    return {};
  }

  util::Status operator()(std::string_view variable, const Text& kind,
                          const std::optional<std::string>& set) const {
    std::string value = set.value_or("");
    if (value.size() > kind.most) {
      return util::fail(refused(
          variable, std::nullopt,
          std::to_string(value.size()) + " bytes long, want at most " + std::to_string(kind.most)));
    }
    kind.member(settings_) = std::move(value);
    return {};
  }

  util::Status operator()(std::string_view variable, const Conditions& kind,
                          const std::optional<std::string>& set) const {
    const std::string value = set.value_or("");
    if (value.empty()) return {};
    auto conditions = gates::parse(value, variable);
    if (!conditions) return util::fail(std::move(conditions.error()));
    // Without a baseline asked for, a relative condition could only fail,
    // and only once the evaluation has run.
    if (settings_.baseline.kind == langsmith::BaselineRequest::Kind::none) {
      for (std::size_t i = 0; i < conditions->size(); ++i) {
        const gates::Condition& c = (*conditions)[i];
        if (!gates::needs_baseline(c)) continue;
        return util::fail("invalid " + std::string(variable) + " condition " +
                          std::to_string(i + 1) + " " + util::quoted(gates::print(c)) +
                          ": no baseline to compare with: set " + std::string(kBaselineExperiment) +
                          " or " + std::string(kBaselinePrefix));
      }
    }
    kind.member(settings_) = std::move(*conditions);
    return {};
  }

  util::Status operator()(std::string_view variable, const Either& kind,
                          const std::optional<std::string>& set) const {
    // A CI job's entry for an input that is not given is the empty text.
    const std::optional<std::string> second_set = environment_.get(kind.second);
    const std::string* first = set && !set->empty() ? &*set : nullptr;
    const std::string* second = second_set && !second_set->empty() ? &*second_set : nullptr;
    if (first && trimmed(*first).empty()) {
      return util::fail(refused(variable, *first, "want " + std::string(kind.first_wants)));
    }
    if (second && trimmed(*second).empty()) {
      return util::fail(refused(kind.second, *second, "want " + std::string(kind.second_wants)));
    }
    if (first && second) {
      return util::fail(std::string(variable) + " and " + std::string(kind.second) +
                        " are both set: want one of them");
    }
    langsmith::BaselineRequest& request = kind.member(settings_);
    if (first) request = {langsmith::BaselineRequest::Kind::exact, std::string(trimmed(*first))};
    if (second) request = {langsmith::BaselineRequest::Kind::prefix, std::string(trimmed(*second))};
    return {};
  }

  util::Status operator()(std::string_view, const Flag& kind,
                          const std::optional<std::string>&) const {
    if (kind.sdk_member != nullptr) {
      kind.sdk_member(settings_) = environment_.get(kind.sdk_name).value_or("");
    }
    return {};
  }

 private:
  const Environment& environment_;
  Settings& settings_;
};

}  // namespace

util::Error refused(std::string_view variable, const std::optional<std::string>& shown,
                    std::string_view problem) {
  std::string message = "invalid ";
  message += variable;
  message += " value";
  if (shown) {
    message += ' ';
    message += util::quoted(*shown);
  }
  message += ": ";
  message += problem;
  return util::Error(std::move(message));
}

Environment Environment::read(const Lookup& lookup) {
  Environment environment;
  const auto add = [&](std::string_view name) {
    environment.values_.emplace_back(name, lookup(std::string(name)));
  };
  for (const Entry& entry : kTable) {
    add(entry.variable);
    if (const auto* either = std::get_if<Either>(&entry.kind)) add(either->second);
    if (const auto* flag = std::get_if<Flag>(&entry.kind); flag && !flag->sdk_name.empty()) {
      add(flag->sdk_name);
    }
  }
  return environment;
}

Environment Environment::read() { return read(util::getenv); }

std::optional<std::string> Environment::get(std::string_view name) const {
  for (const auto& [variable, value] : values_) {
    if (variable == name) return value;
  }
  return std::nullopt;
}

std::optional<std::string> Environment::flag_value(std::string_view name) const {
  std::optional<std::string> own = get(name);
  if (own && !own->empty()) return own;
  for (const Entry& entry : kTable) {
    const auto* flag = std::get_if<Flag>(&entry.kind);
    if (entry.variable != name || flag == nullptr || flag->sdk_name.empty()) continue;
    std::optional<std::string> sdk = get(flag->sdk_name);
    if (sdk && !sdk->empty()) return sdk;
  }
  return own;
}

util::Result<Settings> read_settings(const Environment& environment) {
  Settings settings;
  const Reading reading(environment, settings);
  for (const Entry& entry : kTable) {
    const std::optional<std::string> value = environment.get(entry.variable);
    const auto status = std::visit(
        [&](const auto& kind) { return reading(entry.variable, kind, value); }, entry.kind);
    if (!status) return util::fail(status.error());
  }
  return settings;
}

bool publishes_saved_report(const Environment& environment) {
  return !environment.get(kPublishOnlyVariable).value_or("").empty();
}

util::Error publish_only_with_command(std::string_view command) {
  return util::Error(std::string(kPublishOnlyVariable) +
                     " publishes a saved report and runs no command: give none (got " +
                     util::quoted(command) + ")");
}

util::Error not_a_saved_report(const std::string& dir, const util::Error& why) {
  return util::Error(refused(kPublishOnlyVariable, dir, why.message()).message() + "\n" +
                     std::string(kPublishOnlyVariable) +
                     " names the directory in which a run saved summary.html, comment.html and "
                     "report.json (the evaluation job's artifact)");
}

std::string examples_turned_off() { return "turned off by " + std::string(kExamplesVariable); }

}  // namespace service
