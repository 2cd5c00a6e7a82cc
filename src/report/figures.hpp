#pragma once

#include <string>

#include "gates/metrics.hpp"

namespace report {

// A figure as the report's table and verdict show it, in its metric's
// unit, with the digits before the point in groups of three separated by a
// thin space (U+2009) and "−" (U+2212) for a minus:
//   count    whole                                   1 200
//   seconds  three significant digits, whole from    7.40 s, 0.123 s, 12.3 s,
//            100 s on                                1 234 s
//   dollars  four decimals under $1, two from $1 on  $0.2500, $12.50
//   score    three decimals                          0.775
//   share    likewise                                0.700
// A value that shows as zero has no minus.
std::string figure_text(double value, gates::Unit unit);

// The signed difference from `baseline` to `value`, with the decimals that
// figure_text() gives the larger of the two ("+1.60 s", "−0.075",
// "+$0.0100", "+200"); a difference that shows as zero has no sign
// ("0.000").
std::string difference_text(double value, double baseline, gates::Unit unit);

// The difference relative to the baseline's size, with one decimal, signed
// as above: "+27.6 %", "−8.8 %", "0.0 %". `baseline` is not 0.
std::string relative_change_text(double value, double baseline);

// The difference and, where the baseline is not 0, the relative change:
// "−0.075 (−8.8 %)", "+5".
std::string change_text(double value, double baseline, gates::Unit unit);

}  // namespace report
