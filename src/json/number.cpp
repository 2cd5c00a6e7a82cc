/*
 * Turns number literals into integers and doubles, and writes numbers as JSON text. The public
 * conversions scan a literal once with scan_number(). The inline overloads in the header then work
 * from its digits where they can, and otherwise fall back on the slow functions here, which read
 * the literal again. decimal_text_to_double() first rewrites its text as a JSON literal and then
 * takes the same path. A value that does not fit or has the wrong form gives nullopt.
 */
#include "json/number.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "util/ascii.hpp"

namespace json {
namespace {

// True when a literal that the double range cannot hold lies below it (its
// leading significant digit stands after the decimal point), false when it
// lies above it.
bool below_range(std::string_view literal) {
  std::size_t i = literal.empty() || literal[0] != '-' ? 0 : 1;
  std::int64_t lead = 0;  // decimal exponent of the first significant digit
  bool found = false;
  for (; i < literal.size() && util::is_ascii_digit(literal[i]); ++i) {
    if (!found && literal[i] != '0') {
      found = true;
      lead = -1;  // counts up over the remaining integer digits below
    }
    // Also runs for the first significant digit, taking -1 to 0, so "123" ends with 2.
    if (found) ++lead;
  }
  if (i < literal.size() && literal[i] == '.') {
    ++i;
    // The first place after the point is -1, so "0.00012" gives a lead of -4.
    std::int64_t place = -1;
    for (; i < literal.size() && util::is_ascii_digit(literal[i]); ++i, --place) {
      if (!found && literal[i] != '0') {
        found = true;
        lead = place;
      }
    }
  }
  std::int64_t exponent = 0;
  if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < literal.size() && (literal[i] == '+' || literal[i] == '-'))
      negative = literal[i++] == '-';
    for (; i < literal.size() && util::is_ascii_digit(literal[i]); ++i) {
      // Digits stop counting once the exponent reaches 1'000'000'000. It stays below ten times
      // that, so a very long exponent cannot overflow.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (literal[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // The sign is enough, because only literals outside the double range come here and those lie far
  // from 1. "123.4e-400" gives 2 - 400 = -398, so below; "1e400" gives 400, so above.
  return lead + exponent < 0;
}

}  // namespace

namespace detail {

NumberParts scan_number(std::string_view literal) {
  NumberParts n;
  n.literal = literal;
  std::size_t i = 0;
  n.negative = !literal.empty() && literal[0] == '-';
  if (n.negative) i = 1;
  std::size_t count = 0;
  bool point = false;
  for (; i < literal.size(); ++i) {
    const char c = literal[i];
    if (util::is_ascii_digit(c)) {
      // May wrap on a long literal, which is harmless: the type is unsigned and the count below
      // discards the result. "-12.50" gives digits 1250, fraction 2 and negative set.
      n.digits = n.digits * 10 + static_cast<std::uint64_t>(c - '0');
      ++count;
      if (point) ++n.fraction;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return NumberParts{literal};  // an exponent, or not a number
    }
  }
  // Nineteen nines are still below 2^64, while twenty digits may not fit.
  n.exact = count > 0 && count <= 19;
  if (!n.exact) return NumberParts{literal};
  return n;
}

std::optional<std::int32_t> to_int32_slow(std::string_view literal) {
  std::size_t i = 0;
  const bool negative = !literal.empty() && literal[0] == '-';
  if (negative) i = 1;
  // More than ten digits cannot be in range (JSON has no leading zeros).
  if (literal.size() - i > 10 || literal.size() == i) return std::nullopt;
  // Ten digits at most reach this loop, so 64 bits hold the value and the range can be tested
  // after the sign is applied. That way -2147483648 is accepted and 2147483648 is not.
  std::int64_t v = 0;
  for (; i < literal.size(); ++i) {
    if (!util::is_ascii_digit(literal[i])) return std::nullopt;  // fraction or exponent
    v = v * 10 + (literal[i] - '0');
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

std::optional<std::int64_t> to_int64_slow(std::string_view literal) {
  std::int64_t value = 0;
  const char* end = literal.data() + literal.size();
  // A fraction or an exponent stops the conversion short of the end.
  const auto [ptr, ec] = std::from_chars(literal.data(), end, value);
  // A value beyond 64 bits is reported through `ec`.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<double> to_double_slow(std::string_view literal) {
  double value = 0;
  const auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (ec == std::errc{} && ptr == literal.data() + literal.size()) return value;
  // from_chars() reports too large and too small with the same error, so below_range() tells them
  // apart: "-1e-400" becomes -0.0, "1e400" gives nullopt.
  if (ec == std::errc::result_out_of_range && below_range(literal)) {
    return literal[0] == '-' ? -0.0 : 0.0;
  }
  return std::nullopt;
}

}  // namespace detail

std::optional<std::int32_t> to_int32(std::string_view literal) {
  // The argument's type selects the inline overload for NumberParts, so this does not call itself.
  // The two functions below work the same way.
  return to_int32(detail::scan_number(literal));
}

std::optional<double> to_double(std::string_view literal) {
  return to_double(detail::scan_number(literal));
}

std::optional<std::int64_t> to_int64(std::string_view literal) {
  return to_int64(detail::scan_number(literal));
}

std::optional<double> decimal_text_to_double(std::string_view text) {
  std::string literal;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    // JSON allows no leading '+', so only a minus is carried over.
    if (text[i] == '-') literal.push_back('-');
    ++i;
  }
  // Leading zeros go, as JSON writes none; a zero stays before the point.
  while (i + 1 < text.size() && text[i] == '0' && util::is_ascii_digit(text[i + 1])) ++i;
  const std::size_t integer = i;
  while (i < text.size() && util::is_ascii_digit(text[i])) ++i;
  const std::string_view whole = text.substr(integer, i - integer);
  std::string_view fraction;
  if (i < text.size() && text[i] == '.') {
    const std::size_t from = ++i;
    while (i < text.size() && util::is_ascii_digit(text[i])) ++i;
    fraction = text.substr(from, i - from);
  }
  // Anything left over, such as an exponent, a space or a second point, refuses the text, and so
  // does a lone sign or point.
  if (i != text.size() || (whole.empty() && fraction.empty())) return std::nullopt;
  // JSON wants a digit before the point, so ".5" becomes "0.5". "+007.50" becomes "7.50" and "5."
  // becomes "5".
  literal.append(whole.empty() ? std::string_view("0") : whole);
  if (!fraction.empty()) literal.append(".").append(fraction);
  return to_double(literal);
}

util::Status append_double(std::string& out, double value) {
  // NaN and the infinities are turned away before anything is appended, which keeps `out`
  // unchanged on failure.
  if (std::isnan(value)) return util::fail("json: unsupported value: NaN");
  if (std::isinf(value)) {
    return util::fail(value > 0 ? "json: unsupported value: +Inf"
                                : "json: unsupported value: -Inf");
  }
  // The longest form is a sign, "0.00000" and 17 digits, 25 characters, so the conversion cannot
  // run out of room.
  char buf[64];
  const double magnitude = std::fabs(value);
  // Zero is below 1e-6 but is kept out of the exponent form, which would write it as "0e+00".
  const bool exponent_form = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  const auto format = exponent_form ? std::chars_format::scientific : std::chars_format::fixed;
  const auto result = std::to_chars(buf, buf + sizeof buf, value, format);
  std::size_t n = static_cast<std::size_t>(result.ptr - buf);
  // Two-digit negative exponents lose their leading zero: 1e-07 -> 1e-7.
  if (exponent_form && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    // Three-digit exponents such as 1e-100 do not match, as their 'e' stands one place earlier.
    // Positive ones start at 21 and have no zero to lose.
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out.append(buf, n);
  return {};
}

void append_int(std::string& out, std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters.
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, result.ptr);
}

}  // namespace json
