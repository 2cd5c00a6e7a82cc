// The experiment-runs answer: one page decoded into the per-example scores,
// then paired up and summed up.
//
// Properties, for any input text:
// - decoding never crashes; a text that is not JSON fails it with the
//   generic tree's (json::parse) syntax error; any other failure is a
//   mismatch of a member's type ("json: cannot decode ..."); success gives
//   a cursor of valid UTF-8;
// - the comparison of what a page gave never crashes: every example is
//   counted once (a repeated id adds nothing), each measure pairs examples
//   of the list in their order, its counts of worse, better and equal add
//   up to its pairs, its interval (from 10 pairs on) holds its mean when
//   the figures are finite, and its sign test's p lies in [0, 1].
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "json/value.hpp"
#include "langsmith/example_comparison.hpp"
#include "langsmith/experiment_runs.hpp"

namespace {

const langsmith::ExperimentPair kPair{"r", "b"};

void check_comparison(langsmith::ExampleScores&& scores, std::string_view text) {
  const std::string detail(text);
  const langsmith::ExampleComparison c = langsmith::compare(std::move(scores));
  std::set<std::string> ids;
  for (const auto& e : c.examples) FUZZ_CHECK(ids.insert(e.id).second, detail);
  for (const auto& m : c.measures) {
    FUZZ_CHECK(m.examples.size() == m.pairs.size() && !m.pairs.empty(), detail);
    for (std::size_t i = 0; i < m.examples.size(); ++i) {
      FUZZ_CHECK(m.examples[i] < c.examples.size(), detail);
      FUZZ_CHECK(i == 0 || m.examples[i - 1] < m.examples[i], detail);
    }
    const stats::PairedSummary& s = m.summary;
    FUZZ_CHECK(s.n == m.pairs.size() && s.worse + s.better + s.equal <= s.n, detail);
    if (s.interval && std::isfinite(s.interval->low) && std::isfinite(s.interval->high)) {
      FUZZ_CHECK(s.interval->low <= s.mean_difference && s.mean_difference <= s.interval->high,
                 detail);
    }
    if (s.sign_test_p) FUZZ_CHECK(*s.sign_test_p >= 0 && *s.sign_test_p <= 1, detail);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  langsmith::ExampleScores scores;
  const auto cursor = langsmith::decode_experiment_runs_page(text, kPair, scores);
  const auto tree = json::parse(text);
  // A number beyond the double range fails the tree, and the page only
  // where it reads the number; any other failure of the tree is a syntax
  // error, which the page's decoding gives as well.
  if (!tree && !tree.error().message().starts_with("json: cannot decode number")) {
    FUZZ_CHECK(!cursor, std::string(text));
    FUZZ_CHECK(cursor.error().message() == tree.error().message(),
               cursor.error().message() + " / " + tree.error().message());
    return 0;
  }
  if (!cursor) {
    FUZZ_CHECK(cursor.error().message().starts_with("json: cannot decode "),
               cursor.error().message());
    return 0;
  }
  FUZZ_CHECK(fuzz::valid_utf8(*cursor), *cursor);
  check_comparison(std::move(scores), text);
  return 0;
}
