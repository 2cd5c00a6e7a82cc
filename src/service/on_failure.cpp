#include "service/on_failure.hpp"

#include <string>

#include "util/env.hpp"
#include "util/quote.hpp"

namespace service {

util::Result<OnFailure> on_failure_from_environment() {
  const std::string value = util::getenv_or_empty("QUORVANE_ON_FAILURE");
  if (value.empty() || value == "stop") return OnFailure::stop;
  if (value == "report") return OnFailure::report;
  return util::fail("invalid QUORVANE_ON_FAILURE value " + util::quoted(value) +
                    ": want \"stop\" or \"report\"");
}

}  // namespace service
