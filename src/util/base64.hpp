#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace util {

// The bytes that standard base64 text (RFC 4648, "+/" and "=" padding)
// stands for, as PEM writes it: white space anywhere is passed over; the
// padding may only end the text, and the text must fill whole groups of
// four. Nothing for any other character or a text cut short.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace util
