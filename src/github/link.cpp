#include "github/link.hpp"

#include "util/ascii.hpp"

namespace github {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }

class LinkScanner {
 public:
  explicit LinkScanner(std::string_view text) : text_(text) {}

  // Reads one link-value; false at the end or on malformed input.
  bool next(std::string_view& target, bool& is_next) {
    skip_separators();
    if (at_end() || text_[pos_] != '<') return false;
    const std::size_t close = text_.find('>', pos_ + 1);
    if (close == std::string_view::npos) return false;
    target = text_.substr(pos_ + 1, close - pos_ - 1);
    pos_ = close + 1;
    is_next = false;
    for (;;) {
      skip_spaces();
      if (at_end()) return true;
      if (text_[pos_] == ',') {
        ++pos_;
        return true;
      }
      if (text_[pos_] != ';') return false;
      ++pos_;
      skip_spaces();
      const std::string_view name = token();
      if (name.empty()) return false;
      skip_spaces();
      std::string value;
      if (!at_end() && text_[pos_] == '=') {
        ++pos_;
        skip_spaces();
        if (!param_value(value)) return false;
      }
      if (util::ascii_iequals(name, "rel") && names_next(value)) is_next = true;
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
        if (++pos_ == text_.size()) return false;
      }
      out.push_back(text_[pos_]);
    }
    return false;
  }

  // A rel value is a blank-separated list of relation types.
  static bool names_next(std::string_view value) {
    std::size_t pos = 0;
    while (pos < value.size()) {
      while (pos < value.size() && is_space(value[pos])) ++pos;
      std::size_t end = pos;
      while (end < value.size() && !is_space(value[end])) ++end;
      if (util::ascii_iequals(value.substr(pos, end - pos), "next")) return true;
      pos = end;
    }
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::string> next_link(std::string_view header_value) {
  LinkScanner scanner(header_value);
  std::string_view target;
  bool is_next = false;
  while (scanner.next(target, is_next)) {
    if (is_next) return std::string(target);
  }
  return std::nullopt;
}

std::optional<std::string> next_link(const http::Response& response) {
  for (const auto& header : response.headers) {
    if (!util::ascii_iequals(header.name, "Link")) continue;
    if (auto link = next_link(header.value)) return link;
  }
  return std::nullopt;
}

}  // namespace github
