#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/client.hpp"

namespace github {

// The target of the first link whose relation types include "next", in the
// Link headers of `response` ("<URL>; rel=\"next\", <URL>; rel=\"last\""),
// exactly as written between the angle brackets. Nothing when there is
// none or the headers cannot be read as links.
std::optional<std::string> next_link(const http::Response& response);

// The same for one header value.
std::optional<std::string> next_link(std::string_view header_value);

}  // namespace github
