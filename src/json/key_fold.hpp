#pragma once

#include <string_view>

namespace json {

// Whether two keys are equal under simple case folding as far as it bears
// on ASCII names: ASCII letters ignore case, U+212A KELVIN SIGN equals 'k'
// and 'K', U+017F LATIN SMALL LETTER LONG S equals 's' and 'S'. Other
// non-ASCII bytes must match exactly.
bool fold_equal(std::string_view a, std::string_view b);

}  // namespace json
