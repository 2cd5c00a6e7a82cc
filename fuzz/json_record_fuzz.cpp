// The JSON reader with the record decoder and the writer.
//
// Properties, for any input text:
// - the typed decoder (decode_evaluations) and the generic tree (json::parse)
//   agree on whether the text is syntactically JSON, and both report the
//   same syntax error;
// - the decoder the lookup calls (decode_first_evaluation, which only checks
//   the sessions after the first) and decode_evaluations agree: the same
//   verdict, the same error text, the same first record (a zero record for
//   none) and the same count;
// - every decoded record holds valid UTF-8 texts; writing it
//   (convertEvalToJSON) succeeds, the text parses as an object of exactly
//   the eleven keys in field order with the record's values (0 for a
//   statistic not reported), decoding that text gives a record of the same
//   values (every statistic reported) and writing it again gives identical
//   bytes;
// - for a number literal, the tree and the decoder's float and int32 fields
//   read the value that strtod reads (correctly rounded), an int32 field
//   takes exactly the integers of the signed 32-bit range and an int64
//   field those of the 64-bit range; without an exponent, the literal as a
//   text is a cost of the same value.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "json/value.hpp"
#include "langsmith/evaluation.hpp"
#include "util/quote.hpp"

namespace {

bool same_double(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

const json::Value& member(const json::Object& object, std::size_t i, std::string_view key,
                          std::string_view text) {
  FUZZ_CHECK(i < object.size() && object[i].first == key, text);
  return object[i].second;
}

void check_text(const json::Object& o, std::size_t i, std::string_view key,
                const std::string& field, std::string_view text) {
  const json::Value& v = member(o, i, key, text);
  FUZZ_CHECK(v.is_string() && std::get<std::string>(v.v) == field, text);
}

void check_number(const json::Object& o, std::size_t i, std::string_view key, double field,
                  std::string_view text) {
  const json::Value& v = member(o, i, key, text);
  FUZZ_CHECK(v.is_number() && same_double(std::get<double>(v.v), field), text);
}

// The written text, read back as a tree, holds the record's values.
void check_written(const langsmith::Evaluation& e, const std::string& text) {
  auto tree = json::parse(text);
  FUZZ_CHECK(tree.has_value() && tree->is_object(), text);
  const auto& o = std::get<json::Object>(tree->v);
  FUZZ_CHECK(o.size() == 11, text);
  check_text(o, 0, "id", e.ID, text);
  check_text(o, 1, "name", e.Name, text);
  check_text(o, 2, "reference_dataset_id", e.ReferenceDatasetID, text);
  check_text(o, 3, "tenant_id", e.TenantID, text);
  check_number(o, 4, "test_run_number", e.TestRunNumber, text);
  check_number(o, 5, "total_cost", e.TotalCost.value_or(0), text);
  check_number(o, 6, "total_tokens", static_cast<double>(e.TotalTokens.value_or(0)), text);
  check_number(o, 7, "latency_p50", e.LatencyP50.value_or(0), text);
  check_number(o, 8, "latency_p99", e.LatencyP99.value_or(0), text);
  check_number(o, 9, "run_count", e.RunCount.value_or(0), text);
  const json::Value& stats = member(o, 10, "feedback_stats", text);
  if (!e.FeedbackStats) {
    FUZZ_CHECK(stats.is_null(), text);
    return;
  }
  FUZZ_CHECK(stats.is_object(), text);
  const auto& entries = std::get<json::Object>(stats.v);
  FUZZ_CHECK(entries.size() == e.FeedbackStats->size(), text);
  std::size_t i = 0;
  for (const auto& [key, stat] : *e.FeedbackStats) {
    FUZZ_CHECK(entries[i].first == key, text);
    if (i > 0) FUZZ_CHECK(entries[i - 1].first < entries[i].first, text);
    FUZZ_CHECK(entries[i].second.is_object(), text);
    const auto& pair = std::get<json::Object>(entries[i].second.v);
    FUZZ_CHECK(pair.size() == 2, text);
    check_number(pair, 0, "n", stat.N, text);
    check_number(pair, 1, "avg", stat.Avg.value_or(0), text);
    for (std::size_t j = 1; j < stat.Values.size(); ++j) {
      FUZZ_CHECK(stat.Values[j - 1].label < stat.Values[j].label, text);
    }
    ++i;
  }
}

void check_round_trip(const langsmith::Evaluation& e, std::string_view input) {
  FUZZ_CHECK(fuzz::valid_utf8(e.ID) && fuzz::valid_utf8(e.Name) &&
                 fuzz::valid_utf8(e.ReferenceDatasetID) && fuzz::valid_utf8(e.TenantID),
             input);
  if (e.FeedbackStats) {
    for (const auto& entry : *e.FeedbackStats) {
      FUZZ_CHECK(fuzz::valid_utf8(entry.key), input);
      for (const auto& value : entry.stat.Values) FUZZ_CHECK(fuzz::valid_utf8(value.label), input);
    }
  }
  auto written = langsmith::convertEvalToJSON(e);
  FUZZ_CHECK(written.has_value(), input);
  check_written(e, *written);

  auto again = langsmith::decode_evaluations("[" + *written + "]");
  FUZZ_CHECK(again.has_value() && again->size() == 1, *written);
  // Every statistic reported now, the same values.
  const langsmith::Evaluation& back = (*again)[0];
  FUZZ_CHECK(
      back.TotalCost && back.TotalTokens && back.LatencyP50 && back.LatencyP99 && back.RunCount,
      *written);
  check_written(back, *written);
  auto rewritten = langsmith::convertEvalToJSON((*again)[0]);
  FUZZ_CHECK(rewritten.has_value() && *rewritten == *written, *written);
}

// A lone number literal: the tree and the typed fields against strtod.
void check_number_literal(std::string_view literal, double tree_value) {
  const std::string copy(literal);
  errno = 0;
  const double expected = std::strtod(copy.c_str(), nullptr);
  FUZZ_CHECK(std::isfinite(expected), literal);
  FUZZ_CHECK(same_double(tree_value, expected), literal);

  auto as_float = langsmith::decode_evaluations("[{\"total_cost\":" + copy + "}]");
  FUZZ_CHECK(as_float.has_value() && as_float->size() == 1, literal);
  FUZZ_CHECK(same_double(*(*as_float)[0].TotalCost, expected), literal);

  const bool integral = literal.find_first_of(".eE") == std::string_view::npos;
  if (literal.find_first_of("eE") == std::string_view::npos) {
    auto as_text = langsmith::decode_evaluations("[{\"total_cost\":\"" + copy + "\"}]");
    FUZZ_CHECK(as_text.has_value() && as_text->size() == 1, literal);
    FUZZ_CHECK(same_double(*(*as_text)[0].TotalCost, expected), literal);
  }
  // Below 2^53 a double tells the integer exactly; near the ends of the
  // 64-bit range it cannot tell whether the literal fits.
  auto as_int64 = langsmith::decode_evaluations("[{\"total_tokens\":" + copy + "}]");
  if (!integral || std::fabs(expected) >= 1e19) {
    FUZZ_CHECK(!as_int64.has_value(), literal);
  } else if (std::fabs(expected) < 9007199254740992.0) {
    FUZZ_CHECK(
        as_int64.has_value() && *(*as_int64)[0].TotalTokens == static_cast<std::int64_t>(expected),
        literal);
  }
  const bool fits = integral && expected >= -2147483648.0 && expected <= 2147483647.0;
  auto as_int = langsmith::decode_evaluations("[{\"run_count\":" + copy + "}]");
  FUZZ_CHECK(as_int.has_value() == fits, literal);
  if (fits) {
    FUZZ_CHECK(*(*as_int)[0].RunCount == static_cast<std::int32_t>(expected), literal);
  } else {
    FUZZ_CHECK(as_int.error().message() == "json: cannot decode number " + util::shown(copy) +
                                               " into Evaluation.run_count of type int32",
               as_int.error().message());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = langsmith::decode_evaluations(text);
  const auto tree = json::parse(text);

  const auto first = langsmith::decode_first_evaluation(text);
  FUZZ_CHECK(first.has_value() == decoded.has_value(), text);
  if (!first) {
    FUZZ_CHECK(first.error().message() == decoded.error().message(),
               first.error().message() + " | " + decoded.error().message());
  } else {
    FUZZ_CHECK(first->count == decoded->size(), text);
    FUZZ_CHECK(first->first == (decoded->empty() ? langsmith::Evaluation{} : decoded->front()),
               text);
  }

  const bool decoder_syntax = !decoded && fuzz::is_syntax_error(decoded.error().message());
  const bool tree_syntax = !tree && fuzz::is_syntax_error(tree.error().message());
  FUZZ_CHECK(decoder_syntax == tree_syntax, text);
  if (decoder_syntax) {
    FUZZ_CHECK(decoded.error().message() == tree.error().message(),
               decoded.error().message() + " | " + tree.error().message());
  }

  if (decoded) {
    if (tree) {
      FUZZ_CHECK(tree->is_array() || tree->is_null(), text);
      const std::size_t count = tree->is_array() ? std::get<json::Array>(tree->v).size() : 0;
      FUZZ_CHECK(decoded->size() == count, text);
    }
    std::size_t checked = 0;
    for (const auto& e : *decoded) {
      if (++checked > 16) break;
      check_round_trip(e, text);
    }
  }

  // A number beyond the double range is what strtod overflows on (when the
  // message shows the whole of it).
  constexpr std::string_view kRange = "json: cannot decode number ";
  if (!tree && tree.error().message().starts_with(kRange) &&
      tree.error().message().ends_with(" into value of type float64")) {
    std::string_view literal = tree.error().message();
    literal.remove_prefix(kRange.size());
    literal = literal.substr(0, literal.find(' '));
    if (util::shows_as_is(literal)) {
      FUZZ_CHECK(std::isinf(std::strtod(std::string(literal).c_str(), nullptr)), literal);
    }
  }

  if (tree && tree->is_number()) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    check_number_literal(text.substr(first, last - first + 1), std::get<double>(tree->v));
  }
  return 0;
}
