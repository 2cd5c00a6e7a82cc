#include "json/key_fold.hpp"

#include "util/ascii.hpp"

namespace json {
namespace {

// The next unit of a key under folding, and its length in bytes. ASCII
// letters fold to lower case; U+212A KELVIN SIGN folds to 'k' and U+017F
// LATIN SMALL LETTER LONG S to 's'. Any other byte stands for itself,
// kept apart from the ASCII units.
int fold_unit(std::string_view s, std::size_t i, std::size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  len = 1;
  if (c < 0x80) return static_cast<unsigned char>(util::ascii_lower(s[i]));
  if (c == 0xE2 && s.size() - i >= 3 && static_cast<unsigned char>(s[i + 1]) == 0x84 &&
      static_cast<unsigned char>(s[i + 2]) == 0xAA) {
    len = 3;
    return 'k';
  }
  if (c == 0xC5 && s.size() - i >= 2 && static_cast<unsigned char>(s[i + 1]) == 0xBF) {
    len = 2;
    return 's';
  }
  return 0x100 | c;
}

}  // namespace

bool fold_equal(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    std::size_t la = 0;
    std::size_t lb = 0;
    if (fold_unit(a, i, la) != fold_unit(b, j, lb)) return false;
    i += la;
    j += lb;
  }
  return i == a.size() && j == b.size();
}

}  // namespace json
