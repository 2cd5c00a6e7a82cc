#include "report/figures.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

#include "gates/gates.hpp"

namespace report {
namespace {

constexpr std::string_view kThinSpace = "\xe2\x80\x89";
constexpr std::string_view kMinus = "\xe2\x88\x92";

// The magnitude of `value` with `decimals` digits after the point, its
// digits before the point grouped; `zero` when every digit is 0.
struct Magnitude {
  std::string text;
  bool zero = true;
};

Magnitude magnitude(double value, int decimals) {
  // The largest double has 309 digits before the point.
  char buffer[400];
  const auto printed = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                     std::chars_format::fixed, decimals);
  Magnitude out;
  if (printed.ec != std::errc()) {
    out.text.push_back('?');
    out.zero = false;
    return out;
  }
  const std::string_view digits(buffer, static_cast<std::size_t>(printed.ptr - buffer));
  const std::size_t point = std::min(digits.find('.'), digits.size());
  for (std::size_t i = 0; i < point; ++i) {
    if (i > 0 && (point - i) % 3 == 0) out.text += kThinSpace;
    out.text.push_back(digits[i]);
  }
  out.text.append(digits.substr(point));
  out.zero = digits.find_first_of("123456789") == std::string_view::npos;
  return out;
}

// How many decimals a figure of this size shows in `unit`.
int decimals_of(double size, gates::Unit unit) {
  switch (unit) {
    case gates::Unit::count:
      return 0;
    case gates::Unit::score:
    case gates::Unit::share:
      return 3;
    case gates::Unit::dollars:
      // What shows as $1.0000 shows as $1.00.
      return size < 0.99995 ? 4 : 2;
    case gates::Unit::seconds: {
      if (!(size > 0) || !std::isfinite(size)) return 2;
      // Rounded to three digits first, so that 9.996 counts as 10.0.
      char buffer[64];
      const auto printed =
          std::to_chars(buffer, buffer + sizeof buffer, size, std::chars_format::general, 3);
      double rounded = size;
      std::from_chars(buffer, printed.ptr, rounded);
      const int exponent = static_cast<int>(std::floor(std::log10(rounded)));
      return std::clamp(2 - exponent, 0, 20);
    }
  }
  return 3;
}

enum class Sign { minus_only, always };

// `value` with `decimals` decimals in `unit`'s form, signed as `sign` says.
std::string text_of(double value, int decimals, gates::Unit unit, Sign sign) {
  if (!std::isfinite(value)) return gates::format_number(value);
  const Magnitude m = magnitude(value, decimals);
  std::string out;
  if (!m.zero && std::signbit(value)) {
    out += kMinus;
  } else if (!m.zero && sign == Sign::always) {
    out += '+';
  }
  if (unit == gates::Unit::dollars) out += '$';
  out += m.text;
  if (unit == gates::Unit::seconds) out += " s";
  return out;
}

}  // namespace

std::string figure_text(double value, gates::Unit unit) {
  return text_of(value, decimals_of(std::fabs(value), unit), unit, Sign::minus_only);
}

std::string difference_text(double value, double baseline, gates::Unit unit) {
  const double size = std::max(std::fabs(value), std::fabs(baseline));
  return text_of(value - baseline, decimals_of(size, unit), unit, Sign::always);
}

std::string relative_change_text(double value, double baseline) {
  const double percent = (value - baseline) / std::fabs(baseline) * 100;
  return text_of(percent, 1, gates::Unit::score, Sign::always) + " %";
}

std::string change_text(double value, double baseline, gates::Unit unit) {
  std::string out = difference_text(value, baseline, unit);
  if (baseline != 0) {
    out += " (";
    out += relative_change_text(value, baseline);
    out += ')';
  }
  return out;
}

}  // namespace report
