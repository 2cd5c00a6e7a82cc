#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/client.hpp"

namespace github {

// The target of the first link whose relation types include `rel`
// ("next", "prev", "last", compared ignoring case), in the Link headers of
// `response` ("<URL>; rel=\"next\", <URL>; rel=\"last\""), exactly as
// written between the angle brackets. Nothing when there is none or the
// headers cannot be read as links.
std::optional<std::string> find_link(const http::Response& response, std::string_view rel);

// The same for one header value.
std::optional<std::string> find_link(std::string_view header_value, std::string_view rel);

// Whether the address `url` lies under `base` (an absolute address ending
// with "/"), so that the token may go there: `url` begins with the text of
// `base`, and its path, once its "." and ".." segments are resolved (a dot
// also written %2E), still begins with the path of `base`, resolved alike.
// "BASE../x" begins with the text of BASE but leads out of it.
bool within_base(std::string_view url, std::string_view base);

}  // namespace github
