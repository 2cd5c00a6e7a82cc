/*
 * Finds the address for a relation such as "next" in Link headers, and decides whether an address
 * lies under the API's base. find_link drives a LinkScanner over one header value, link by link,
 * and copies the first matching target out. within_base compares addresses as text and then
 * compares their paths with the dot segments resolved, so a path that climbs out of the base is
 * refused.
 */
#include "github/link.hpp"

#include <vector>

#include "util/ascii.hpp"

namespace github {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }

// A forward-only cursor over one header value. It keeps a view, so the text must outlive the
// scanner and the targets it hands out. After next() returns false the position may be in the
// middle of a link, so scanning must end there.
class LinkScanner {
 public:
  explicit LinkScanner(std::string_view text) : text_(text) {}

  // Reads one link-value; false at the end or on malformed input.
  // `has_rel` tells whether its relation types include `rel`.
  bool next(std::string_view rel, std::string_view& target, bool& has_rel) {
    skip_separators();
    if (at_end() || text_[pos_] != '<') return false;
    // The target runs to the closing bracket, so commas and semicolons inside the address do not
    // split it.
    const std::size_t close = text_.find('>', pos_ + 1);
    if (close == std::string_view::npos) return false;
    target = text_.substr(pos_ + 1, close - pos_ - 1);
    pos_ = close + 1;
    has_rel = false;
    for (;;) {
      skip_spaces();
      if (at_end()) return true;
      if (text_[pos_] == ',') {
        ++pos_;
        return true;
      }
      // Malformed parameters discard the link even when its rel has already matched, since the
      // caller ignores has_rel once the result is false.
      if (text_[pos_] != ';') return false;
      ++pos_;
      skip_spaces();
      const std::string_view name = token();
      if (name.empty()) return false;
      skip_spaces();
      std::string value;
      // A parameter without "=" is accepted and its value stays empty.
      if (!at_end() && text_[pos_] == '=') {
        ++pos_;
        skip_spaces();
        if (!param_value(value)) return false;
      }
      // Has to set the flag and never clear it, so that a later parameter cannot undo a match.
      if (util::ascii_iequals(name, "rel") && names_type(value, rel)) has_rel = true;
    }
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  void skip_spaces() {
    while (!at_end() && is_space(text_[pos_])) ++pos_;
  }
  void skip_separators() {
    while (!at_end() && (is_space(text_[pos_]) || text_[pos_] == ',')) ++pos_;
  }

  // May return an empty view without moving, when a delimiter or the end comes at once; next()
  // treats an empty name as malformed.
  std::string_view token() {
    const std::size_t start = pos_;
    while (!at_end()) {
      const char c = text_[pos_];
      if (is_space(c) || c == ';' || c == ',' || c == '=' || c == '"') break;
      ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }

  // A token or a quoted string (with backslash escapes resolved).
  bool param_value(std::string& out) {
    if (at_end() || text_[pos_] != '"') {
      out = std::string(token());
      return true;
    }
    for (++pos_; !at_end(); ++pos_) {
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        // A backslash as the last character has nothing to escape; stopping here also keeps the
        // read below inside the text.
        if (++pos_ == text_.size()) return false;
      }
      out.push_back(text_[pos_]);
    }
    // The closing quote never came.
    return false;
  }

  // A rel value is a blank-separated list of relation types.
  static bool names_type(std::string_view value, std::string_view rel) {
    // Whole words are compared, so in "prev next" both types match, but "nex" does not.
    std::size_t pos = 0;
    while (pos < value.size()) {
      while (pos < value.size() && is_space(value[pos])) ++pos;
      std::size_t end = pos;
      while (end < value.size() && !is_space(value[end])) ++end;
      if (util::ascii_iequals(value.substr(pos, end - pos), rel)) return true;
      pos = end;
    }
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// "." or "..", also with its dots written %2E, which servers read as dots.
bool is_dot_segment(std::string_view segment, int dots) {
  // Counts dots, not characters: "%2E." gives 2 and matches "..", while "..." gives 3 and is an
  // ordinary name. An empty segment gives 0 and matches neither.
  int seen = 0;
  for (std::size_t i = 0; i < segment.size(); ++seen) {
    if (segment[i] == '.') {
      ++i;
    } else if (segment.size() - i >= 3 && segment[i] == '%' && segment[i + 1] == '2' &&
               util::ascii_lower(segment[i + 2]) == 'e') {
      i += 3;
    } else {
      return false;
    }
  }
  return seen == dots;
}

// `path` (which begins with "/") with its "." and ".." segments resolved as
// a server resolves them: "/a/b/../c/./d" gives "/a/c/d"; ".." never climbs
// above "/".
std::string without_dot_segments(std::string_view path) {
  std::vector<std::string_view> kept;
  bool ends_with_slash = false;
  // Starts after the leading "/". A trailing "/" yields one last empty segment, which is kept, so
  // "/a/" comes out as "/a/" again.
  std::size_t pos = 1;
  for (;;) {
    const std::size_t end = path.find('/', pos);
    const std::string_view segment =
        path.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    ends_with_slash = false;
    if (is_dot_segment(segment, 1)) {
      ends_with_slash = true;
    } else if (is_dot_segment(segment, 2)) {
      // With nothing left to drop, ".." is ignored, which keeps "/../x" at "/x".
      if (!kept.empty()) kept.pop_back();
      ends_with_slash = true;
    } else {
      kept.push_back(segment);
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  std::string out;
  for (const auto segment : kept) out.append("/").append(segment);
  // A final dot segment names a directory: "/a/b/.." keeps only "a" and becomes "/a/", not "/a".
  if (ends_with_slash || out.empty()) out.push_back('/');
  return out;
}

// The path of an absolute address "scheme://authority/path?query#fragment",
// or nothing when it has no "//" authority followed by a path.
std::optional<std::string_view> path_of(std::string_view url) {
  const std::size_t authority = url.find("://");
  if (authority == std::string_view::npos) return std::nullopt;
  const std::size_t start = url.find_first_of("/?#", authority + 3);
  if (start == std::string_view::npos || url[start] != '/') return std::nullopt;
  const std::size_t end = url.find_first_of("?#", start);
  return url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace

std::optional<std::string> find_link(std::string_view header_value, std::string_view rel) {
  LinkScanner scanner(header_value);
  std::string_view target;
  bool has_rel = false;
  while (scanner.next(rel, target, has_rel)) {
    if (has_rel) return std::string(target);
  }
  return std::nullopt;
}

// Repeated Link headers are tried in order, and a malformed one does not hide those after it.
std::optional<std::string> find_link(const http::Response& response, std::string_view rel) {
  for (const auto& header : response.headers) {
    if (!util::ascii_iequals(header.name, "Link")) continue;
    if (auto link = find_link(header.value, rel)) return link;
  }
  return std::nullopt;
}

bool within_base(std::string_view url, std::string_view base) {
  // Fixes the scheme and host as well, provided the base ends with "/"; without that slash a
  // longer host name could share the prefix.
  if (!url.starts_with(base)) return false;
  const auto url_path = path_of(url);
  const auto base_path = path_of(base);
  if (!url_path || !base_path) return false;
  return without_dot_segments(*url_path).starts_with(without_dot_segments(*base_path));
}

}  // namespace github
