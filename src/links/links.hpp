#pragma once

#include <string_view>

// Decisions about whether a text value of the report is shown as a link.
// They only decide; nothing they parse is kept.
namespace links {

// Whether `text` reads as an HTTP request target: "*", an absolute path
// (with valid %-escapes), or a text with a scheme (and, after "scheme://",
// an authority that passes the host and user-part checks).
bool is_request_uri(std::string_view text);

// Whether `text` is one mailbox: a bare address ("a@b"), an address in
// angle brackets with an optional display name, or a group holding exactly
// that one mailbox. Comments may follow. Invalid UTF-8 anywhere fails.
bool is_single_address(std::string_view text);

// Whether the scheme of `text` (found the way is_request_uri finds it) is
// javascript, vbscript or data, in any ASCII case. A browser runs script
// from such an href, so these texts are never made links.
bool has_script_scheme(std::string_view text);

}  // namespace links
