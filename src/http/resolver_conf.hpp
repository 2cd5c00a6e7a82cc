#pragma once

#include <string_view>

namespace http {

// How long a name lookup waits for a name server and how often it asks,
// as the C library takes it: 5 s and 2 attempts unless resolv.conf says
// otherwise.
struct ResolverTiming {
  int timeout_seconds = 5;
  int attempts = 2;
};

// The timing that the text of resolv.conf and the RES_OPTIONS variable
// give, read as the C library reads them: "timeout:n" (at most 30) and
// "attempts:n" (at most 5) on an "options" line, a later one counting over
// an earlier one and RES_OPTIONS over the file; anything else is ignored.
// Each value is at least 1: a lookup always asks once and waits a second.
ResolverTiming resolver_timing(std::string_view resolv_conf, std::string_view res_options);

}  // namespace http
