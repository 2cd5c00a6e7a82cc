#pragma once

#include <string>

namespace process {

// The description of a signal ("killed", "segmentation fault"), or
// "signal N" for a number without one.
std::string signal_text(int signal_number);

}  // namespace process
