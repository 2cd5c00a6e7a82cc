#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace json {

// Number literals below are valid JSON numbers (the reader checks them).

// The signed 32-bit value of a literal that has no fraction and no
// exponent and lies within -2147483648..2147483647.
std::optional<std::int32_t> to_int32(std::string_view literal);

// The double nearest to a literal. A magnitude beyond the double range
// gives nullopt; one below the smallest subnormal gives zero (keeping the
// sign).
std::optional<double> to_double(std::string_view literal);

// Appends a double as JSON in its shortest round-trip form: positional
// notation for magnitudes from 1e-6 up to 1e21, otherwise an exponent form
// such as 1e+21 or 1e-7. NaN and infinities cannot be written and fail with
// "json: unsupported value: NaN" (or +Inf, -Inf); `out` is then unchanged.
util::Status append_double(std::string& out, double value);

// Appends an integer in plain decimal.
void append_int(std::string& out, std::int64_t value);

}  // namespace json
