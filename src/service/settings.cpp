/*
 * Runs the environment parsers one after another and stops at the first error, so of two wrong
 * settings only the earlier is reported. The parsed values are dropped; success means only that
 * each check accepted its setting.
 */
#include "service/settings.hpp"

#include "http/retry.hpp"
#include "service/baseline.hpp"
#include "service/gate_check.hpp"
#include "service/github.hpp"
#include "service/on_failure.hpp"
#include "service/settle.hpp"

namespace service {

util::Status checkSettings() {
  if (auto mode = comment_mode_from_environment(); !mode) return util::fail(mode.error());
  // Returned as it is, while the other results have their error wrapped anew for the Status.
  if (auto key = check_report_key(); !key) return key;
  if (auto baseline = baseline_request_from_environment(); !baseline) {
    return util::fail(baseline.error());
  }
  if (auto gates = gates_from_environment(); !gates) return util::fail(gates.error());
  if (auto on_failure = on_failure_from_environment(); !on_failure) {
    return util::fail(on_failure.error());
  }
  if (auto retries = http::retries_from_environment(); !retries) return util::fail(retries.error());
  if (auto settle = settle_time_from_environment(); !settle) return util::fail(settle.error());
  return {};
}

}  // namespace service
