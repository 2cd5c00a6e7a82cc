#pragma once

#include "util/error.hpp"

namespace service {

// Checks every setting that the environment alone gives (the QUORVANE_*
// variables), so that a wrong one is reported before the evaluation
// command runs rather than after it. Each setting is read again where it is
// used; this only refuses what that reading would refuse.
util::Status checkSettings();

}  // namespace service
