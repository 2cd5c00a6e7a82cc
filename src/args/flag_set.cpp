/*
 * Turns field names into flag names and words the suggestions for a mistyped flag. flag_name alone
 * decides how a flag is spelled: suggestion_candidates builds on it, and with_suggestion holds the
 * written flag against those candidates by prefix and by edit_distance. Distances run over whole
 * UTF-8 characters, so one accented letter counts as one edit.
 */
#include "args/flag_set.hpp"

#include <algorithm>

#include "util/ascii.hpp"
#include "util/quote.hpp"
#include "util/utf8.hpp"

namespace args {

namespace {

enum class Kind { lower, upper, digit, other };

Kind kind_of(char c) {
  if (util::is_ascii_lower(c)) return Kind::lower;
  if (util::is_ascii_upper(c)) return Kind::upper;
  if (util::is_ascii_digit(c)) return Kind::digit;
  return Kind::other;
}

// Length of the UTF-8 sequence at the start of `s`, or 1 when it is not a
// valid one (so that every byte belongs to exactly one character).
std::size_t sequence_length(std::string_view s) {
  const std::size_t length = util::decode_utf8(s).length;
  return length == 0 ? 1 : length;
}

// The views point into the storage behind `s`, which has to outlive them. sequence_length never
// gives 0, so each round shortens `s` and the loop ends.
std::vector<std::string_view> characters(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    const std::size_t n = sequence_length(s);
    out.push_back(s.substr(0, n));
    s.remove_prefix(n);
  }
  return out;
}

}  // namespace

std::string_view first_character(std::string_view text) {
  return text.substr(0, sequence_length(text));
}

std::string flag_name(std::string_view field) {
  // Runs of one kind of character first; then a capital run followed by a
  // lower-case run hands its last capital over ("APIKey" -> "API", "Key").
  std::vector<std::string> runs;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (i == 0 || kind_of(field[i]) != kind_of(field[i - 1])) runs.emplace_back();
    runs.back().push_back(field[i]);
  }
  // "LangsmithAPIKey" starts as L, angsmith, APIK, ey and ends as an empty run, Langsmith, API,
  // Key. Only a run already passed can become empty, so front() always has a character to read.
  for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
    if (kind_of(runs[i].front()) == Kind::upper && kind_of(runs[i + 1].front()) == Kind::lower) {
      runs[i + 1].insert(runs[i + 1].begin(), runs[i].back());
      runs[i].pop_back();
    }
  }
  std::string out;
  for (const auto& run : runs) {
    if (run.empty()) continue;
    if (!out.empty()) out.push_back('-');
    for (const char c : run) out.push_back(util::ascii_lower(c));
  }
  return out;
}

std::vector<std::string> suggestion_candidates(const FlagSet& set) {
  std::vector<std::string> out{"--help", "-h"};
  for (const auto& flag : set.flags) out.push_back("--" + flag_name(flag.field));
  return out;
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
  const auto x = characters(a);
  const auto y = characters(b);
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    // One row of the table is enough: row[j] still holds the distance for the first i - 1
    // characters of `a` until it is overwritten, and `diagonal` saves the old row[j - 1].
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t above = row[j];
      const std::size_t replace = diagonal + (x[i - 1] == y[j - 1] ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, replace});
      diagonal = above;
    }
  }
  return row[y.size()];
}

std::string with_suggestion(std::string message, std::string_view written,
                            const std::vector<std::string>& candidates) {
  std::vector<std::string_view> close;
  for (const auto& candidate : candidates) {
    // "-x" is one edit from "-h" but five from "--help", so of these two only "-h" is offered.
    if (candidate.starts_with(written) || edit_distance(candidate, written) <= 2) {
      close.push_back(candidate);
    }
  }
  if (close.size() == 1) return message + ", did you mean " + util::quoted(close[0]) + "?";
  if (close.size() > 1) {
    message += ", did you mean one of ";
    for (std::size_t i = 0; i < close.size(); ++i) {
      if (i > 0) message += ", ";
      message += util::quoted(close[i]);
    }
    message += "?";
  }
  return message;
}

}  // namespace args
