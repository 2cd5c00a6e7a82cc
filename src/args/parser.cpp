/*
 * Reads a command line in one pass from left to right and then fills in what it did not set.
 * Reader::run sends each word to long_flag, short_flags or positional_word, and the first one that
 * fails ends the parse. The three share list_, which tells whether a further positional word is
 * still welcome, and given_, which keeps the values written on the command line apart from those
 * of the environment and the defaults. Those two sources are consulted only after all words have
 * been read.
 */
#include "args/parser.hpp"

#include <cstddef>
#include <string_view>

#include "util/quote.hpp"

namespace args {

namespace {

// Where the positional list stands: not begun, taking words, or closed by a
// word beginning with "-" (after which a further word is an error).
enum class ListState { not_started, open, complete };

// Stands in an error message for a word that may be a credential.
constexpr std::string_view kRedacted = "***";

// Keeps references to the flag set and the words, so both must outlive it. run moves the result
// out, so a Reader serves for one run.
class Reader {
 public:
  Reader(const FlagSet& set, const std::vector<std::string>& words)
      : set_(set), words_(words), given_(set.flags.size()) {
    // values and given_ both run parallel to set.flags: index f means the same flag in all three.
    out_.values.resize(set.flags.size());
  }

  util::Result<Parsed> run(const EnvLookup& env);

 private:
  util::Status long_flag(std::size_t& i);
  util::Status short_flags(std::string_view letters);
  util::Status positional_word(const std::string& word);
  // "--", or a word that names one of our flags (before any "=").
  bool names_own_flag(std::string_view word) const {
    if (word == "--") return true;
    const std::string_view name = word.substr(0, word.find('='));
    for (const auto& candidate : suggestion_candidates(set_)) {
      if (candidate == name) return true;
    }
    return false;
  }
  // `word` with the value in a word that sets a credential flag
  // ("--key=value") replaced by kRedacted.
  std::string redacted(std::string_view word) const {
    const std::size_t eq = word.find('=');
    // With a secret flag named "api-key", "--api-key=abc" becomes "--api-key=***". Other words
    // come back unchanged, so a caller that must hide a bare value has to do so itself.
    if (word.starts_with("--") && eq != std::string_view::npos) {
      for (const auto& flag : set_.flags) {
        if (flag.secret && word.substr(2, eq - 2) == flag_name(flag.field)) {
          return std::string(word.substr(0, eq + 1)) + std::string(kRedacted);
        }
      }
    }
    return std::string(word);
  }
  util::Error unknown(std::string_view written) const {
    std::string message = with_suggestion("unknown flag " + util::shown(written), written,
                                          suggestion_candidates(set_));
    // run closes an open list before it reads a flag, so the test is for a list that has begun,
    // not for one that is still open.
    if (list_ != ListState::not_started && !set_.hint_after_positional.empty()) {
      message += '\n';
      message += set_.hint_after_positional;
    }
    return util::Error(std::move(message));
  }

  const FlagSet& set_;
  const std::vector<std::string>& words_;
  std::vector<std::optional<std::string>> given_;
  ListState list_ = ListState::not_started;
  Parsed out_;
};

util::Result<bool> bool_value(std::string_view flag, std::string_view value) {
  if (value == "true" || value == "1" || value == "yes") return true;
  if (value == "false" || value == "0" || value == "no") return false;
  return util::fail(std::string(flag) +
                    ": bool value must be true, 1, yes, false, 0 or no but got " +
                    util::quoted(value));
}

util::Result<Parsed> Reader::run(const EnvLookup& env) {
  bool flags_ended = false;
  for (std::size_t i = 0; i < words_.size(); ++i) {
    const std::string& word = words_[i];
    util::Status status;
    if (flags_ended) {
      status = positional_word(word);
    } else if (word == "--") {
      flags_ended = true;
      // A "--" after list words closes the list, so a further word is an error. A "--" before the
      // list leaves it unstarted, and then every later word is taken, even one that begins with
      // "-".
      if (list_ == ListState::open) list_ = ListState::complete;
    } else if (word.starts_with("--")) {
      if (list_ == ListState::open) list_ = ListState::complete;
      status = long_flag(i);
    } else if (word.size() > 1 && word[0] == '-') {
      if (list_ == ListState::open) list_ = ListState::complete;
      status = short_flags(std::string_view(word).substr(1));
    } else {
      status = positional_word(word);
    }
    if (!status) return util::fail(status.error());
  }

  // Checked after the loop, so a --help or --version anywhere on the line lifts the requirement.
  // An error in a word has already returned by then.
  if (!out_.help && !out_.version && set_.positional.required && out_.positional.empty()) {
    return util::fail("missing positional arguments <" + flag_name(set_.positional.field) + ">");
  }
  for (std::size_t f = 0; f < set_.flags.size(); ++f) {
    const Flag& flag = set_.flags[f];
    // The command line wins over the environment, and that over the default. given_ is an optional
    // so that "--name=" counts as given with an empty value and does not fall back.
    if (given_[f]) {
      out_.values[f] = *given_[f];
    } else if (auto value = flag.env.empty() ? std::nullopt : env(flag.env)) {
      out_.values[f] = *value;
    } else {
      out_.values[f] = flag.default_value.value_or(std::string());
    }
  }
  return std::move(out_);
}

util::Status Reader::positional_word(const std::string& word) {
  if (list_ == ListState::complete) {
    return util::fail("unexpected argument " + util::shown(redacted(word)));
  }
  out_.positional.push_back(word);
  list_ = ListState::open;
  return {};
}

util::Status Reader::long_flag(std::size_t& i) {
  const std::string_view word = words_[i];
  const std::size_t eq = word.find('=');
  const std::string_view written = word.substr(0, eq);
  const std::string_view name = written.substr(2);
  std::optional<std::string_view> inline_value;
  if (eq != std::string_view::npos) inline_value = word.substr(eq + 1);

  if (name == "help" || (name == "version" && set_.version)) {
    // The last one wins: "--help --help=false" leaves help off.
    bool& asked = name == "help" ? out_.help : out_.version;
    if (!inline_value) {
      asked = true;
      return {};
    }
    auto on = bool_value(written, *inline_value);
    if (!on) return util::fail(on.error());
    asked = *on;
    return {};
  }

  std::size_t f = 0;
  while (f < set_.flags.size() && flag_name(set_.flags[f].field) != name) ++f;
  if (f == set_.flags.size()) return util::fail(unknown(written));

  if (inline_value) {
    // An inline value is taken whatever it looks like, so this form can pass a value that begins
    // with "-". A repeated flag overwrites the earlier value.
    given_[f] = std::string(*inline_value);
    return {};
  }
  const std::string prefix = std::string(written) + ": expected string value but got ";
  if (i + 1 >= words_.size()) return util::fail(prefix + util::quoted("EOL") + " (<EOL>)");
  const std::string& next = words_[i + 1];
  // A lone "-" is accepted as a value; any longer word with a leading "-" is refused, since it may
  // be a flag.
  if (next.size() > 1 && next[0] == '-') {
    const char* kind = next.starts_with("--") ? "long flag" : "short flag";
    // For a credential the word may be the value itself (a key that begins
    // with "-"): it is shown only when it is one of our own flags.
    const std::string word =
        set_.flags[f].secret && !names_own_flag(next) ? std::string(kRedacted) : redacted(next);
    return util::fail(prefix + util::quoted(word) + " (" + kind + "); perhaps try " +
                      std::string(written) + "=" + util::quoted(word) + "?");
  }
  given_[f] = next;
  // Steps past the value, as `i` is the loop index of run; otherwise the value would be read again
  // as a word of its own.
  ++i;
  return {};
}

util::Status Reader::short_flags(std::string_view letters) {
  // Only -h exists; the first letter that names no flag is the error, even
  // after an -h earlier in the cluster.
  while (!letters.empty()) {
    // Takes a whole UTF-8 character, so the error message does not show a fragment of one.
    const std::string_view letter = first_character(letters);
    if (letter != "h") return util::fail(unknown("-" + std::string(letter)));
    out_.help = true;
    letters.remove_prefix(letter.size());
  }
  return {};
}

}  // namespace

util::Result<Parsed> parse(const FlagSet& set, const std::vector<std::string>& words,
                           const EnvLookup& env) {
  return Reader(set, words).run(env);
}

}  // namespace args
