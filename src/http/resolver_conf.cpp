/*
 * Scans text already in memory for two resolver settings. resolver_timing() starts from the
 * defaults, cuts the file text into lines and passes what follows "options" to apply_options(),
 * which overwrites fields of the one ResolverTiming. RES_OPTIONS goes through the same function
 * last, which is what lets it win.
 */
#include "http/resolver_conf.hpp"

#include <algorithm>

#include "util/ascii.hpp"

namespace http {
namespace {

constexpr int kMaxTimeout = 30;
constexpr int kMaxAttempts = 5;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The leading decimal digits of `text` as a number (0 for none), at most
// `max`.
int leading_number(std::string_view text, int max) {
  int n = 0;
  for (const char c : text) {
    if (!util::is_ascii_digit(c)) break;
    // Capping at each digit, not at the end, keeps n from overflowing on long input: with max 30,
    // "450" gives 4, 30, 30.
    n = std::min(max, n * 10 + (c - '0'));
  }
  return n;
}

// Applies the words of one "options" line (or of RES_OPTIONS).
void apply_options(std::string_view words, ResolverTiming& timing) {
  std::size_t pos = 0;
  while (pos < words.size()) {
    while (pos < words.size() && is_blank(words[pos])) ++pos;
    std::size_t end = pos;
    while (end < words.size() && !is_blank(words[end])) ++end;
    const std::string_view word = words.substr(pos, end - pos);
    if (word.starts_with("timeout:")) {
      // No leading digits read as 0, so "timeout:" or "timeout:x" sets 1, not the default.
      timing.timeout_seconds = std::max(1, leading_number(word.substr(8), kMaxTimeout));
    } else if (word.starts_with("attempts:")) {
      timing.attempts = std::max(1, leading_number(word.substr(9), kMaxAttempts));
    }
    pos = end;
  }
}

}  // namespace

ResolverTiming resolver_timing(std::string_view resolv_conf, std::string_view res_options) {
  ResolverTiming timing;
  std::size_t pos = 0;
  while (pos < resolv_conf.size()) {
    std::size_t end = resolv_conf.find('\n', pos);
    // A last line without a newline still counts; pos then passes the size and ends the loop.
    if (end == std::string_view::npos) end = resolv_conf.size();
    const std::string_view line = resolv_conf.substr(pos, end - pos);
    constexpr std::string_view kOptions = "options";
    if (line.starts_with(kOptions) && line.size() > kOptions.size() &&
        is_blank(line[kOptions.size()])) {
      apply_options(line.substr(kOptions.size()), timing);
    }
    pos = end + 1;
  }
  apply_options(res_options, timing);
  return timing;
}

}  // namespace http
