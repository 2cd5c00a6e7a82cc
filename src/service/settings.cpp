#include "service/settings.hpp"

#include "http/retry.hpp"
#include "service/github.hpp"
#include "service/settle.hpp"

namespace service {

util::Status checkSettings() {
  if (auto mode = comment_mode_from_environment(); !mode) return util::fail(mode.error());
  if (auto key = check_report_key(); !key) return key;
  if (auto retries = http::retries_from_environment(); !retries) return util::fail(retries.error());
  if (auto settle = settle_time_from_environment(); !settle) return util::fail(settle.error());
  return {};
}

}  // namespace service
