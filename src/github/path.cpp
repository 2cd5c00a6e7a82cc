#include "github/path.hpp"

#include <string_view>

#include "util/ascii.hpp"
#include "util/percent.hpp"

namespace github {
namespace {

// Besides letters and digits, the bytes that a path segment carries as they are.
bool stays_in_segment(unsigned char c) {
  if (util::is_ascii_alnum(c)) return true;
  return c != 0 &&
         std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string escape_path_segment(std::string_view text) {
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  return util::percent_encode(text, stays_in_segment);
}

}  // namespace github
