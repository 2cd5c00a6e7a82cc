/*
 * Lays out the help as two-column tables and finds the width to use. help_text builds rows of a
 * term and its description; write_rows picks one text column per table, wraps the descriptions
 * into the width that is left and passes every line through emit. The width comes in as a
 * parameter, so the layout itself does not depend on the environment or the terminal.
 */
#include "args/help.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "util/quote.hpp"

namespace args {

namespace {

constexpr std::int64_t kIndent = 2;
constexpr std::int64_t kGap = 4;
constexpr std::int64_t kDefaultWidth = 80;

struct Row {
  std::string left;
  std::string right;
};

// An integer as the whole text: an optional sign, then digits.
std::optional<std::int64_t> parse_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // from_chars accepts a minus sign itself, so a second sign has to be refused here, or "--5"
  // would be read as 5.
  if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
  std::int64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return value;
}

// Greedy wrapping between words: a line takes words while it stays within
// `room`; a word longer than `room` stands alone on its line.
std::vector<std::string> wrap(std::string_view text, std::int64_t room) {
  std::vector<std::string> lines;
  std::string line;
  while (!text.empty()) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    const std::string_view word = text.substr(0, text.find(' '));
    text.remove_prefix(word.size());
    // The 1 is the space before the word. With room 10, "aaaa bbbbb cc" gives "aaaa bbbbb" (4 + 1
    // + 5 = 10), then "cc".
    const auto needed = static_cast<std::int64_t>(line.size() + 1 + word.size());
    if (!line.empty() && needed > room) {
      lines.push_back(std::move(line));
      line.clear();
    }
    if (!line.empty()) line.push_back(' ');
    line.append(word);
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

void emit(std::string& out, std::string line) {
  // For a line of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole line
  // is erased.
  line.erase(line.find_last_not_of(' ') + 1);
  out.append(line).push_back('\n');
}

void write_rows(std::string& out, const std::vector<Row>& rows, std::int64_t width) {
  // A term of `limit` bytes or more does not widen the column for the others. Width 80 gives 30,
  // width 120 gives 45.
  const std::int64_t limit = std::max<std::int64_t>(30, 375 * width / 1000);
  std::int64_t left_size = 0;
  for (const auto& row : rows) {
    const auto size = static_cast<std::int64_t>(row.left.size());
    if (size < limit) left_size = std::max(left_size, size);
  }
  const std::int64_t column = kIndent + left_size + kGap;
  const std::string margin(static_cast<std::size_t>(column), ' ');
  for (const auto& row : rows) {
    // The room can be zero or negative when the width is small; wrap then puts each word on a line
    // of its own.
    std::vector<std::string> lines = wrap(row.right, width - column);
    std::size_t next = 0;
    std::string first = std::string(kIndent, ' ') + row.left;
    if (static_cast<std::int64_t>(row.left.size()) < limit) {
      // left_size is at least this row's size, so resize only pads and never cuts. A term at or
      // over the limit keeps its line to itself, and its text starts on the next one.
      first.resize(static_cast<std::size_t>(column), ' ');
      if (!lines.empty()) first += lines[next++];
    }
    emit(out, std::move(first));
    for (; next < lines.size(); ++next) emit(out, margin + lines[next]);
  }
}

}  // namespace

std::int64_t output_width(const EnvLookup& env, int fd) {
  if (auto columns = env("COLUMNS")) {
    // Zero and negative integers are returned as they are; text that is no integer falls through
    // to the terminal.
    if (auto width = parse_integer(*columns)) return *width;
  }
  winsize size{};
  if (::isatty(fd) == 1 && ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return kDefaultWidth;
}

std::string help_text(const FlagSet& set, std::int64_t width) {
  const std::string display = "<" + flag_name(set.positional.field) + "> ...";
  std::string out = "Usage: " + set.app + " " + display + " [flags]\n\nArguments:\n";
  write_rows(out, {{display, set.positional.help}}, width);

  std::vector<Row> flags{{"-h, --help", "Show context-sensitive help."}};
  for (const auto& flag : set.flags) {
    // Four more spaces than "-h, " so that every "--" lines up.
    Row row{"    --" + flag_name(flag.field) + "=" +
                (flag.default_value ? util::quoted(*flag.default_value) : std::string("STRING")),
            flag.help};
    // Joined to the description before wrapping, so the variable's name counts towards the line
    // length.
    if (!flag.env.empty()) row.right += " ($" + flag.env + ")";
    flags.push_back(std::move(row));
  }
  out += "\nFlags:\n";
  write_rows(out, flags, width);
  return out;
}

}  // namespace args
