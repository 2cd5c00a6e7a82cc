#pragma once

#include <string>

namespace http {

// Where the transport's warnings go: a line for something it passed over
// that the user may want to mend (certificate files with blocks that do
// not decode). Until a sink is set they go nowhere. Set it before the
// first request; the sink may be called on any thread that sends one.
using WarningSink = void (*)(const std::string& message);
void set_warning_sink(WarningSink sink);

// Hands `message` to the sink, if any.
void warn(const std::string& message);

}  // namespace http
