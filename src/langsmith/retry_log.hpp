#pragma once

#include "http/retry.hpp"

namespace langsmith {

// Logs "retrying request" at info level with the method, the address, the
// attempt that failed, its status or error, and the wait ("1s", "1.25s").
void log_retry(const http::Retry& retry);

}  // namespace langsmith
