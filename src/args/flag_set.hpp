#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace args {

// One string flag, described by the field it fills. The flag's name is
// derived from the field name (see flag_name).
struct Flag {
  std::string field;                         // e.g. "LangsmithAPIKey"
  std::string env;                           // environment variable; empty: none
  std::optional<std::string> default_value;  // shown quoted in the help
  std::string help;
  // The value is a credential: a word that may be it is not echoed in
  // error messages.
  bool secret = false;
};

// The one positional argument; it takes a list of words.
struct Positional {
  std::string field;  // e.g. "CMD"
  std::string help;
  bool required = true;  // false: the list may be missing
};

// A program's whole command line. The parser adds --help/-h itself, and
// --version where the program has one.
struct FlagSet {
  std::string app;  // the name in the usage line
  std::vector<Flag> flags;
  Positional positional;
  // Whether the parser takes --version (which help and suggestions do not
  // offer).
  bool version = false;
  // A further line for the error of an unknown flag that stands after the
  // positional list's first word (where it may have been meant as one of
  // the list's words); empty: none.
  std::string hint_after_positional;
};

// The flag name for a field name: split into words wherever the kind of
// character changes (lower case, upper case, digit, other), a run of capitals
// followed by lower case giving its last capital to the next word; joined
// with "-" and lower-cased. "LangsmithAPIKey" -> "langsmith-api-key".
std::string flag_name(std::string_view field);

// The flag names an unknown flag is compared with, in order: "--help",
// "-h", then every flag's long form.
std::vector<std::string> suggestion_candidates(const FlagSet& set);

// `message` extended by a suggestion for the unknown flag `written`: the
// candidates that begin with it or lie within two single-character edits.
// One: "<message>, did you mean "x"?"; several: "<message>, did you mean one
// of "x", "y"?"; none: `message` unchanged.
std::string with_suggestion(std::string message, std::string_view written,
                            const std::vector<std::string>& candidates);

// The first UTF-8 character of a non-empty text (a byte that starts no valid
// sequence stands for itself).
std::string_view first_character(std::string_view text);

// Levenshtein distance between two texts, counted in UTF-8 characters (a
// byte that starts no valid sequence counts as one character).
std::size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace args
