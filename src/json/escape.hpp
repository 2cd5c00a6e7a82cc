#pragma once

#include <string>
#include <string_view>

namespace json {

// Appends `text` to `out` as a JSON string, quotes included.
// Control characters become \u00XX (lower-case hex) except tab, line feed
// and carriage return (\t \n \r); '"' and '\\' are backslash-escaped;
// invalid UTF-8 becomes \ufffd; U+2028 and U+2029 are escaped;
// '<', '>' and '&' are written as they are.
void append_string_literal(std::string& out, std::string_view text);

// `text` as a JSON string literal (see append_string_literal).
std::string string_literal(std::string_view text);

}  // namespace json
