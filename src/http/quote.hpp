#pragma once

#include <string>
#include <string_view>

namespace http {

// `text` in double quotes with Go's %q escaping: '"' and '\\' escaped,
// \a \b \f \n \r \t \v by name, other control bytes and invalid UTF-8 bytes
// as \xNN, non-printable code points as \uNNNN or \UNNNNNNNN; printable
// UTF-8 is kept as it is. Code points are judged printable unless they are
// controls, separators other than U+0020, format characters, surrogates,
// private-use or non-characters (unassigned ones count as printable).
std::string go_quoted(std::string_view text);

}  // namespace http
