/*
 * Finds the session of an experiment whose recorded name is the given name plus a generated
 * suffix. The server narrows the sessions by name, then the suffix and the start time are checked
 * here, and the latest start wins. The answer is read twice, once into evaluations and once for
 * start times, and the two readings are joined by each session's position. Both passes must
 * therefore count the sessions that they do not use as well.
 */
#include "langsmith/recorded_name.hpp"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "json/key_fold.hpp"
#include "json/reader.hpp"
#include "jsonlog/logger.hpp"
#include "util/ascii.hpp"
#include "util/quote.hpp"
#include "util/text_scanner.hpp"

namespace langsmith {
namespace {

// Sessions looked at: one page, the newest.
constexpr int kPageSize = 100;

constexpr std::string_view kStartKey = "start_time";

// Whether `text` is `n` lower-case hexadecimal digits.
bool lower_hex(std::string_view text, std::size_t n) {
  if (text.size() != n) return false;
  for (const char c : text) {
    if (!util::is_ascii_digit(c) && !(c >= 'a' && c <= 'f')) return false;
  }
  return true;
}

// Reads the parts of a start time in turn.
class TimeScanner : public util::TextScanner {
 public:
  using TextScanner::TextScanner;
  // One to nine digits of a fraction of a second, as microseconds.
  std::optional<std::chrono::microseconds> fraction() {
    std::size_t n = 0;
    std::int64_t micros = 0;
    while (n < text_.size() && util::is_ascii_digit(text_[n])) {
      // Digits after the sixth are passed over, so the value is cut and not rounded: "123456789"
      // gives 123456.
      if (n < 6) micros = micros * 10 + (text_[n] - '0');
      ++n;
    }
    if (n == 0 || n > 9) return std::nullopt;
    // Scales a short fraction up: "5" is read as 5 and becomes 500000 microseconds.
    for (std::size_t i = n; i < 6; ++i) micros *= 10;
    text_.remove_prefix(n);
    return std::chrono::microseconds(micros);
  }
};

// The start time of each session of an answer that decoded, in its order:
// nothing where a session has none of the form parse_start_time() reads.
// The key is matched as the record's keys are (exactly, else under case
// folding); a later one replaces an earlier one.
std::vector<std::optional<StartTime>> start_times(std::string_view answer) {
  std::vector<std::optional<StartTime>> out;
  json::Reader r(answer);
  if (r.peek() != json::Kind::Array || !r.begin_array()) return out;
  // A true begin_array() means that a first element is waiting, hence the test at the end of the
  // loop.
  do {
    std::optional<StartTime> start;
    if (r.peek() == json::Kind::Object && r.begin_object()) {
      do {
        const std::string_view key = r.key();
        // A later value that is not a string is skipped and leaves an earlier time in place, but a
        // later string that does not parse clears it.
        if ((key == kStartKey || json::fold_equal(key, kStartKey)) &&
            r.peek() == json::Kind::String) {
          start = parse_start_time(r.read_string());
        } else {
          r.skip_value();
        }
      } while (r.next_member());
    } else {
      r.skip_value();
    }
    // Pushed even when no time was found, because the caller looks entries up by the session's
    // position.
    out.push_back(start);
  } while (r.next_element());
  return out;
}

}  // namespace

// For the name "eval" this accepts "eval-1a2b3c4d", "eval:1a2b3c4d" and "eval-1a2b3c4d-5e6f70",
// but neither "eval" itself nor upper-case digits. Refusing equal lengths first also guarantees
// that the suffix has a first character to look at.
bool is_recorded_name(std::string_view recorded, std::string_view name) {
  if (!recorded.starts_with(name) || recorded.size() == name.size()) return false;
  const std::string_view suffix = recorded.substr(name.size());
  const std::string_view digits = suffix.substr(1);
  if (suffix.front() == ':') return lower_hex(digits, 8);
  if (suffix.front() != '-') return false;
  if (lower_hex(digits, 8)) return true;
  // The length is 8 digits, a hyphen and 6 digits. It is tested first, so that index 8 is within
  // the text.
  return digits.size() == 15 && digits[8] == '-' && lower_hex(digits.substr(0, 8), 8) &&
         lower_hex(digits.substr(9), 6);
}

// Gives the time in UTC, or nothing unless the whole text fits the form. A text without a zone is
// taken as UTC.
std::optional<StartTime> parse_start_time(std::string_view text) {
  using namespace std::chrono;
  TimeScanner s(text);
  const auto y = s.digits(4);
  if (!y || !s.literal("-")) return std::nullopt;
  const auto mo = s.digits(2);
  if (!mo || !s.literal("-")) return std::nullopt;
  const auto d = s.digits(2);
  if (!d || !(s.literal("T") || s.literal(" "))) return std::nullopt;
  const auto h = s.digits(2);
  if (!h || !s.literal(":")) return std::nullopt;
  const auto mi = s.digits(2);
  if (!mi || !s.literal(":")) return std::nullopt;
  const auto sec = s.digits(2);
  // Second 60 is let through for leap seconds; the sum below carries it into the next minute.
  if (!sec || *h > 23 || *mi > 59 || *sec > 60) return std::nullopt;
  microseconds fraction{0};
  if (s.literal(".")) {
    const auto f = s.fraction();
    if (!f) return std::nullopt;
    fraction = *f;
  }
  minutes offset{0};
  // Nothing to do for "Z", as the offset is already zero. Any other text that is not a signed
  // offset is refused by done() below.
  if (s.literal("Z")) {
  } else if (s.at("+") || s.at("-")) {
    const bool west = s.literal("-");
    if (!west) s.literal("+");
    const auto oh = s.digits(2);
    if (!oh || !s.literal(":")) return std::nullopt;
    const auto om = s.digits(2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset = hours(*oh) + minutes(*om);
    if (west) offset = -offset;
  }
  if (!s.done()) return std::nullopt;
  const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)},
                            day{static_cast<unsigned>(*d)}};
  // The digits alone allow month 13 or 30 February; this refuses them.
  if (!date.ok()) return std::nullopt;
  // The offset is subtracted because local time east of UTC is ahead: 10:00 at +02:00 is 08:00
  // UTC.
  return sys_days(date) + hours(*h) + minutes(*mi) + seconds(*sec) + fraction - offset;
}

util::Result<std::optional<SessionInfo>> find_recorded_session(
    const Endpoint& endpoint, std::string_view name,
    std::chrono::system_clock::time_point command_start, Deadline deadline) {
  // The server's filter matches the name anywhere, so it only narrows the list. With the newest
  // first, a session beyond the first 100 is not seen.
  auto body = request_sessions(
      endpoint,
      "name_contains=" + escape_query_value(name) +
          "&sort_by=start_time&sort_by_desc=true&limit=" + std::to_string(kPageSize),
      deadline);
  if (!body) return util::fail(std::move(body.error()));
  // The margin admits a session whose recorded start lies somewhat before the command's own.
  const StartTime earliest =
      std::chrono::time_point_cast<std::chrono::microseconds>(command_start - kStartMargin);

  // The answer is decoded first, for its errors; the start times are then
  // read from the text that is known to be well-formed.
  std::vector<std::pair<Evaluation, std::size_t>> named;  // with its place
  std::size_t index = 0;
  auto count = decode_each_evaluation(*body, [&](Evaluation&& session) {
    // The place is kept with each match, and the index advances for the others too, to stay in
    // step with start_times().
    if (is_recorded_name(session.Name, name)) named.emplace_back(std::move(session), index);
    ++index;
  });
  if (!count) return util::fail(std::move(count.error()));
  const std::vector<std::optional<StartTime>> starts = start_times(*body);

  std::optional<std::pair<Evaluation, StartTime>> newest;
  std::size_t matched = 0;
  for (auto& [session, at] : named) {
    const std::optional<StartTime> start = at < starts.size() ? starts[at] : std::nullopt;
    // A session without a readable start time cannot be shown to belong to this command, so it is
    // passed over like one that is too old.
    if (!start || *start < earliest) continue;
    ++matched;
    // Compares the parsed times and does not rely on the answer's order; of two equal starts the
    // first listed stays.
    if (!newest || *start > newest->second) newest.emplace(std::move(session), *start);
  }
  // Finding no session is a success without a value, distinct from the failures above.
  if (!newest) return std::nullopt;

  SessionInfo info;
  // Filled first, since the URL and the recorded name below are taken from it.
  info.first = std::move(newest->first);
  info.session_count = 1;
  info.experiment_url = experiment_url_for(endpoint.address, info.first);
  info.recorded_name = info.first.Name;
  jsonlog::info("experiment found by its recorded name",
                {{"name", name}, {"recorded_name", info.recorded_name}});
  // Counts only sessions that passed both the name and the time check, so older experiments of the
  // same name cause no warning.
  if (matched > 1) {
    jsonlog::log(jsonlog::Level::Warn,
                 "several experiments were recorded under the name; the newest is reported",
                 {{"name", name},
                  {"matched", std::to_string(matched)},
                  {"recorded_name", info.recorded_name}});
  }
  return info;
}

// The wording restates suffixes that is_recorded_name() accepts, so a change to the rule there
// needs one here.
std::string recorded_name_hint(std::string_view name) {
  return "an evaluation that adds a suffix to the experiment name is found when the name begins "
         "with " +
         util::shown(name) + " followed by \"-\" or \":\" and 8 hexadecimal digits";
}

}  // namespace langsmith
