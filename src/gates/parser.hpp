#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "gates/gates.hpp"

namespace gates {

// A refusal of parse() together with where it lies in the variable's text.
struct ParseError {
  std::string message;        // the text parse() returns
  std::size_t condition = 0;  // counted from 1; 0 when the whole text is refused
  // The condition's text as the message shows it (its blanks trimmed).
  std::size_t begin = 0;
  std::size_t end = 0;
  // Where the offending piece begins, or where the missing one belongs.
  std::size_t offset = 0;
};

// parse(), keeping the position of a refusal.
std::expected<std::vector<Condition>, ParseError> parse_located(std::string_view text,
                                                                std::string_view variable);

}  // namespace gates
