#pragma once

#include <string>
#include <string_view>

namespace http {

// `text` in double quotes, as error texts show a name or an address: '"'
// and '\\' get a backslash before them; \a \b \f \n \r \t \v are written by
// name; other control bytes and bytes that are not valid UTF-8 as \xNN (two
// lower-case hexadecimal digits); other code points that do not print as
// \uNNNN or, above U+FFFF, \UNNNNNNNN; everything else, multi-byte UTF-8
// included, as it is. A code point does not print when it is a control, a
// separator other than U+0020, a format character, a surrogate, for private
// use or a non-character (an unassigned one prints). So `a"b`, a line feed
// and the byte 0xFF are shown as `"a\"b\n\xff"`.
std::string quoted(std::string_view text);

}  // namespace http
