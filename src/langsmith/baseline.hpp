#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// Why a session that was asked for is no baseline: comparing a run with
// itself shows no change and holds every relative gate.
inline constexpr std::string_view kOwnExperimentText =
    "the baseline experiment is this run's own experiment";

struct Baseline {
  BaselineRequest request;
  std::optional<Evaluation> found;  // nothing: none asked for, or none found
  std::string experiment_url;       // of the found session's own page
  // The session asked for is this run's own (its name or its id): it is
  // not `found`.
  bool own_experiment = false;
};

// Why a baseline that was asked for is missing: kOwnExperimentText, or
// baseline_not_found_text().
std::string baseline_missing_text(const Baseline& baseline);

// Sessions looked at in prefix mode: at most this many pages of this many.
inline constexpr int kBaselinePageSize = 100;
inline constexpr int kBaselinePages = 5;

// Looks up the baseline that `request` asks for, through the sessions API as
// the run's own lookup does (`run` is this run's session). Finding none is
// not an error, and neither is a name that is this run's own (nothing is
// asked then) or a session with this run's id: no baseline either way. A
// failed request or an answer that does not decode fails with its error
// behind "baseline: ".
util::Result<Baseline> find_baseline(const Endpoint& endpoint, const BaselineRequest& request,
                                     const Evaluation& run);

}  // namespace langsmith
