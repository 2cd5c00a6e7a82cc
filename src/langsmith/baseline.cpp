#include "langsmith/baseline.hpp"

#include <string_view>
#include <utility>

#include "jsonlog/logger.hpp"
#include "langsmith/sessions.hpp"
#include "util/quote.hpp"

namespace langsmith {
namespace {

util::Error wrapped(util::Error error) { return util::Error::wrap("baseline", std::move(error)); }

// The session of the exact name: the first of the answer, as for the run's
// own lookup.
util::Result<std::optional<Evaluation>> find_by_name(const Endpoint& endpoint,
                                                     const std::string& name) {
  auto body = request_sessions(endpoint, "name=" + escape_query_value(name));
  if (!body) return util::fail(wrapped(std::move(body.error())));
  auto decoded = decode_first_evaluation(*body);
  if (!decoded) return util::fail(wrapped(std::move(decoded.error())));
  if (decoded->count == 0) return std::nullopt;
  return std::move(decoded->first);
}

// The newest session of the run's dataset, other than the run's own, whose
// name begins with `prefix`. The service matches names that contain the
// text anywhere (and perhaps in any case), so each name is checked here;
// the sessions come newest first, a page at a time, and only the one found
// is kept.
util::Result<std::optional<Evaluation>> find_by_prefix(const Endpoint& endpoint,
                                                       const std::string& prefix,
                                                       const Evaluation& run) {
  // A session recorded without a dataset has no other runs to compare with.
  if (run.ReferenceDatasetID.empty()) return std::nullopt;
  const std::string query =
      "reference_dataset=" + escape_query_value(run.ReferenceDatasetID) +
      "&name_contains=" + escape_query_value(prefix) +
      "&sort_by=start_time&sort_by_desc=true&limit=" + std::to_string(kBaselinePageSize);
  for (int page = 0; page < kBaselinePages; ++page) {
    std::string page_query = query;
    if (page > 0) page_query += "&offset=" + std::to_string(page * kBaselinePageSize);
    auto body = request_sessions(endpoint, page_query);
    if (!body) return util::fail(wrapped(std::move(body.error())));
    std::optional<Evaluation> candidate;
    auto count = decode_each_evaluation(*body, [&](Evaluation&& session) {
      if (!candidate && session.ID != run.ID && session.Name.starts_with(prefix)) {
        candidate = std::move(session);
      }
    });
    if (!count) return util::fail(wrapped(std::move(count.error())));
    if (candidate) return candidate;
    if (*count < static_cast<std::size_t>(kBaselinePageSize)) break;
  }
  return std::nullopt;
}

}  // namespace

std::string baseline_not_found_text(const BaselineRequest& request) {
  return std::string("no baseline experiment found for ") +
         (request.kind == BaselineRequest::Kind::prefix ? "prefix " : "name ") +
         util::quoted(request.text);
}

std::string baseline_missing_text(const Baseline& baseline) {
  if (baseline.own_experiment) return std::string(kOwnExperimentText);
  return baseline_not_found_text(baseline.request);
}

util::Result<Baseline> find_baseline(const Endpoint& endpoint, const BaselineRequest& request,
                                     const Evaluation& run) {
  Baseline baseline;
  baseline.request = request;
  if (baseline.request.kind == BaselineRequest::Kind::none) return baseline;

  const bool exact = baseline.request.kind == BaselineRequest::Kind::exact;
  baseline.own_experiment = exact && baseline.request.text == run.Name;
  if (!baseline.own_experiment) {
    auto found = exact ? find_by_name(endpoint, baseline.request.text)
                       : find_by_prefix(endpoint, baseline.request.text, run);
    if (!found) return util::fail(std::move(found.error()));
    baseline.found = std::move(*found);
    // Another name for the same session is no other experiment.
    if (baseline.found && !run.ID.empty() && baseline.found->ID == run.ID) {
      baseline.found.reset();
      baseline.own_experiment = true;
    }
  }
  if (!baseline.found) {
    jsonlog::info(baseline_missing_text(baseline));
    return baseline;
  }
  baseline.experiment_url = experiment_url_for(endpoint.address, *baseline.found);
  jsonlog::info("baseline experiment found",
                {{"name", baseline.found->Name}, {"id", baseline.found->ID}});
  return baseline;
}

}  // namespace langsmith
