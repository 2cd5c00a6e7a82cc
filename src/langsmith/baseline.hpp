#pragma once

#include <optional>
#include <string>

#include "langsmith/evaluation.hpp"
#include "langsmith/sessions.hpp"
#include "util/error.hpp"

namespace langsmith {

// Which session the run is compared with.
struct BaselineRequest {
  enum class Kind {
    none,    // no comparison
    exact,   // the session of that name
    prefix,  // the newest other session of this run's dataset whose name
             // begins with the text
  };
  Kind kind = Kind::none;
  std::string text;  // the name or the prefix, without surrounding blanks
};

// "no baseline experiment found for name "X"" or "... for prefix "X"".
std::string baseline_not_found_text(const BaselineRequest& request);

struct Baseline {
  BaselineRequest request;
  std::optional<Evaluation> found;  // nothing: none asked for, or none found
  std::string experiment_url;       // of the found session's own page
};

// Sessions looked at in prefix mode: at most this many pages of this many.
inline constexpr int kBaselinePageSize = 100;
inline constexpr int kBaselinePages = 5;

// Looks up the baseline that `request` asks for, through the sessions API as
// the run's own lookup does (`run` is this run's session). Finding none is
// not an error. A failed request or an answer that does not decode fails
// with its error behind "baseline: ".
util::Result<Baseline> find_baseline(const Endpoint& endpoint, const BaselineRequest& request,
                                     const Evaluation& run);

}  // namespace langsmith
