/*
 * Holds one warning sink for the whole process, atomic because threads may warn while it is set.
 */
#include "http/warning.hpp"

#include <atomic>

namespace http {
namespace {

constinit std::atomic<WarningSink> g_sink{nullptr};

}  // namespace

void set_warning_sink(WarningSink sink) { g_sink.store(sink); }

void warn(const std::string& message) {
  // Loaded once, so the test and the call use the same pointer.
  if (const WarningSink sink = g_sink.load()) sink(message);
}

}  // namespace http
