#pragma once

#include <cfloat>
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

// The signed 64-bit value of a literal that has no fraction and no
// exponent and lies within -9223372036854775808..9223372036854775807.
std::optional<std::int64_t> to_int64(std::string_view literal);

// The double nearest to a literal. A magnitude beyond the double range
// gives nullopt; one below the smallest subnormal gives zero (keeping the
// sign).
std::optional<double> to_double(std::string_view literal);

// A number literal together with its digits as one integer, when the
// reader could take them in while scanning: the literal has no exponent and
// at most 19 digits (leading zeros included), so that they fit 64 bits.
struct NumberParts {
  std::string_view literal;
  std::uint64_t digits = 0;   // every digit of the literal, point left out
  std::int32_t fraction = 0;  // how many of them follow the point
  bool negative = false;
  bool exact = false;  // false: only `literal` is set
};

// The same conversions from a scanned literal, without scanning it again.
inline std::optional<std::int32_t> to_int32(const NumberParts& n);
inline std::optional<std::int64_t> to_int64(const NumberParts& n);
inline std::optional<double> to_double(const NumberParts& n);

// Services that keep amounts as exact decimals send them as JSON strings
// of the form [+-] digits [. digits] (leading zeros, a leading or trailing
// point allowed, at least one digit, no exponent): "0.0123", "+1.50",
// ".5", "007". Gives the double that the same digits written as a JSON
// number read as ("-.5" as -0.5); nothing for a text of another form or a
// magnitude beyond the double range.
std::optional<double> decimal_text_to_double(std::string_view text);

// Appends a double as JSON in its shortest round-trip form: positional
// notation for magnitudes from 1e-6 up to 1e21, otherwise an exponent form
// such as 1e+21 or 1e-7. NaN and infinities cannot be written and fail with
// "json: unsupported value: NaN" (or +Inf, -Inf); `out` is then unchanged.
util::Status append_double(std::string& out, double value);

// Appends an integer in plain decimal.
void append_int(std::string& out, std::int64_t value);

namespace detail {

// The parts of a valid literal as the reader would scan them.
NumberParts scan_number(std::string_view literal);
// The literal's conversions the long way round.
std::optional<std::int32_t> to_int32_slow(std::string_view literal);
std::optional<std::int64_t> to_int64_slow(std::string_view literal);
std::optional<double> to_double_slow(std::string_view literal);

// Powers of ten that a double holds exactly.
inline constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace detail

inline std::optional<std::int32_t> to_int32(const NumberParts& n) {
  if (!n.exact) return detail::to_int32_slow(n.literal);
  if (n.fraction != 0) return std::nullopt;  // a point: not an integer
  const std::uint64_t limit = n.negative ? 2147483648u : 2147483647u;
  if (n.digits > limit) return std::nullopt;
  const auto magnitude = static_cast<std::int64_t>(n.digits);
  return static_cast<std::int32_t>(n.negative ? -magnitude : magnitude);
}

inline std::optional<std::int64_t> to_int64(const NumberParts& n) {
  if (!n.exact) return detail::to_int64_slow(n.literal);
  if (n.fraction != 0) return std::nullopt;  // a point: not an integer
  constexpr std::uint64_t kMagnitude = std::uint64_t{1} << 63;
  if (n.digits > (n.negative ? kMagnitude : kMagnitude - 1)) return std::nullopt;
  // (Negated in the unsigned type, which wraps to the two's complement.)
  return static_cast<std::int64_t>(n.negative ? 0 - n.digits : n.digits);
}

inline std::optional<double> to_double(const NumberParts& n) {
  // When the digits and the power of ten are both exact doubles, one
  // correctly rounded division gives the double nearest to the literal.
  // That needs arithmetic in double precision itself (no wider x87
  // intermediates, which would round twice).
#if FLT_EVAL_METHOD == 0
  constexpr std::uint64_t kExactInteger = std::uint64_t{1} << 53;
  if (n.exact && n.digits <= kExactInteger && n.fraction <= 22) {
    // (Through the signed type, which converts in one instruction.)
    const double magnitude =
        static_cast<double>(static_cast<std::int64_t>(n.digits)) / detail::kExactPow10[n.fraction];
    return n.negative ? -magnitude : magnitude;
  }
#endif
  return detail::to_double_slow(n.literal);
}

}  // namespace json
