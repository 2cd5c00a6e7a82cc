// The QUORVANE_GATES conditions: parser, printer and evaluation.
//
// The whole input is the variable's text; the figures that evaluation sees
// come from a generator seeded with the input.
//
// Properties, for any text:
// - parsing never crashes, and parse() and parse_located() agree;
// - a text that parses gives at most one condition per ";"-separated piece;
//   each condition prints to a text that parses to that one condition, and
//   the prints joined with "; " parse to equal conditions;
// - every refusal starts with "invalid QUORVANE_GATES" and is one line of
//   valid UTF-8 without control characters. A refusal of the whole text
//   ("invalid QUORVANE_GATES: no condition") comes exactly for a blank
//   text; any other names a condition N within 1..(number of pieces) and
//   its text, which lies in the input with its blanks trimmed and holds
//   the position of the offending piece;
// - evaluation never crashes, whatever the figures (missing for any
//   reason, NaN, infinite, huge, tiny, negative), with or without a baseline
//   and with or without paired examples (none, too few, any differences): a
//   condition holds exactly when it has no reason, and then its value and
//   threshold are finite and compare as its operator says, or, for a
//   condition with a confidence, its paired examples' bound and the
//   difference allowed do; the failure message is empty exactly when every
//   condition held and is one line.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "gates/gates.hpp"
#include "gates/parser.hpp"
#include "gates/text.hpp"
#include "stats/paired.hpp"
#include "util/quote.hpp"

namespace {

// The variable the conditions come from, as refusals name it.
constexpr std::string_view kVariable = "QUORVANE_GATES";

std::size_t pieces(std::string_view text) {
  std::size_t n = 1;
  for (char c : text) n += c == ';';
  return n;
}

bool blank_only(std::string_view text) {
  for (char c : text) {
    if (!gates::is_blank(c)) return false;
  }
  return true;
}

// One line of valid UTF-8: no control characters, no line separators.
bool one_line(std::string_view s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return fuzz::valid_utf8(s) && s.find("\xe2\x80\xa8") == std::string_view::npos &&
         s.find("\xe2\x80\xa9") == std::string_view::npos;
}

void check_refusal(std::string_view text, const gates::ParseError& e) {
  const std::string& m = e.message;
  FUZZ_CHECK(m.starts_with("invalid QUORVANE_GATES"), m);
  FUZZ_CHECK(one_line(m), m);
  FUZZ_CHECK(blank_only(text) == (e.condition == 0), m);
  if (e.condition == 0) {
    FUZZ_CHECK(m == "invalid QUORVANE_GATES: no condition", m);
    return;
  }
  FUZZ_CHECK(e.condition >= 1 && e.condition <= pieces(text), m);
  FUZZ_CHECK(e.begin <= e.offset && e.offset <= e.end && e.end <= text.size(), m);
  const std::string_view condition = text.substr(e.begin, e.end - e.begin);
  FUZZ_CHECK(condition.empty() ||
                 (!gates::is_blank(condition.front()) && !gates::is_blank(condition.back())),
             m);
  const std::string head = "invalid QUORVANE_GATES condition " + std::to_string(e.condition) + " " +
                           util::quoted(condition) + ": ";
  FUZZ_CHECK(m.starts_with(head) && m.size() > head.size(), m);
}

void check_round_trip(std::string_view text, const std::vector<gates::Condition>& conditions) {
  FUZZ_CHECK(!conditions.empty() && conditions.size() <= pieces(text), std::string(text));
  std::string joined;
  for (const auto& c : conditions) {
    const std::string printed = gates::print(c);
    const auto again = gates::parse(printed, kVariable);
    FUZZ_CHECK(again && *again == std::vector<gates::Condition>{c},
               printed + (again ? "" : " <- " + again.error().message()));
    if (!joined.empty()) joined += "; ";
    joined += printed;
  }
  const auto again = gates::parse(joined, kVariable);
  FUZZ_CHECK(again && *again == conditions, joined);
}

// splitmix64, seeded with the input.
class Random {
 public:
  explicit Random(std::string_view input) {
    for (unsigned char c : input) state_ = (state_ ^ c) * 0x100000001b3u;
  }
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  gates::Figure figure() {
    static constexpr double kSpecial[] = {0,
                                          -0.0,
                                          1,
                                          -1,
                                          0.82,
                                          1e308,
                                          -1e308,
                                          5e-324,
                                          std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity(),
                                          std::numeric_limits<double>::quiet_NaN()};
    const std::uint64_t r = next();
    switch (r % 4) {
      case 0: {
        // Absent, not reported, or of feedback of the other kind.
        constexpr gates::Missing kMissing[] = {gates::Missing::absent, gates::Missing::not_reported,
                                               gates::Missing::no_average,
                                               gates::Missing::no_labels};
        return std::unexpected(kMissing[(r >> 8) % std::size(kMissing)]);
      }
      case 1:
        return kSpecial[(r >> 8) % std::size(kSpecial)];
      case 2:
        return static_cast<double>(static_cast<std::int64_t>(r >> 8) % 2001 - 1000) / 8;
      default: {
        const std::uint64_t bits = next();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
      }
    }
  }

 private:
  std::uint64_t state_ = 0xcbf29ce484222325u;
};

bool compares(double value, gates::Op op, double threshold) {
  switch (op) {
    case gates::Op::at_least:
      return value >= threshold;
    case gates::Op::above:
      return value > threshold;
    case gates::Op::at_most:
      return value <= threshold;
    case gates::Op::below:
      return value < threshold;
  }
  return false;
}

// Paired examples: none (a reason instead), or up to 40 pairs of figures.
std::expected<gates::Paired, std::string> paired_figures(Random& random) {
  const std::uint64_t r = random.next();
  if (r % 5 == 0) return std::unexpected(std::string("not offered by this LangSmith server"));
  std::vector<stats::Pair> pairs;
  const std::size_t n = static_cast<std::size_t>((r >> 8) % 41);
  for (std::size_t i = 0; i < n; ++i) {
    pairs.push_back({random.figure().value_or(0), random.figure().value_or(1)});
  }
  return gates::Paired{stats::summarize(pairs), random.figure().value_or(0.5)};
}

void check_evaluation(std::string_view text, const std::vector<gates::Condition>& conditions) {
  auto random = std::make_shared<Random>(text);
  const gates::Figures run = [random](const gates::Metric&) { return random->figure(); };
  const gates::Figures base = [random](const gates::Metric&) { return random->figure(); };
  const gates::PairedFigures paired = [random](const gates::Metric&) {
    return paired_figures(*random);
  };
  const bool with_baseline = random->next() % 4 != 0;
  const bool with_paired = random->next() % 4 != 0;
  const auto outcomes = gates::evaluate(conditions, run, with_baseline ? &base : nullptr,
                                        with_paired ? &paired : nullptr);
  FUZZ_CHECK(outcomes.size() == conditions.size(), std::string(text));
  bool all_held = true;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const gates::Outcome& o = outcomes[i];
    FUZZ_CHECK(o.held == o.reason.empty(), o.reason);
    all_held = all_held && o.held;
    if (!o.held) continue;
    if (conditions[i].confidence) {
      FUZZ_CHECK(o.paired && std::isfinite(o.paired->bound) && std::isfinite(o.paired->allowed) &&
                     o.paired->pairs >= stats::kMinPairs,
                 std::string(text));
      FUZZ_CHECK(compares(o.paired->bound, conditions[i].op, o.paired->allowed), std::string(text));
      continue;
    }
    FUZZ_CHECK(o.value && o.threshold && std::isfinite(*o.value) && std::isfinite(*o.threshold),
               std::string(text));
    FUZZ_CHECK(compares(*o.value, conditions[i].op, *o.threshold), std::string(text));
    FUZZ_CHECK(gates::needs_baseline(conditions[i]) == o.baseline.has_value(), std::string(text));
  }
  const std::string message = gates::failure_message(conditions, outcomes);
  FUZZ_CHECK(message.empty() == all_held, message);
  FUZZ_CHECK(all_held || (message.starts_with("gate failed: ") && one_line(message)), message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto located = gates::parse_located(text, kVariable);
  const auto parsed = gates::parse(text, kVariable);
  FUZZ_CHECK(located.has_value() == parsed.has_value(), std::string(text));
  if (!located) {
    FUZZ_CHECK(parsed.error().message() == located.error().message, std::string(text));
    check_refusal(text, located.error());
    return 0;
  }
  FUZZ_CHECK(*located == *parsed, std::string(text));
  check_round_trip(text, *located);
  check_evaluation(text, *located);
  return 0;
}
