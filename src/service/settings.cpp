#include "service/settings.hpp"

#include "service/github.hpp"

namespace service {

util::Status checkSettings() {
  if (auto mode = comment_mode_from_environment(); !mode) return util::fail(mode.error());
  if (auto key = check_report_key(); !key) return key;
  return {};
}

}  // namespace service
