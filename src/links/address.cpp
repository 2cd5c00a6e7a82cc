#include <cstddef>
#include <string_view>

#include "links/links.hpp"
#include "util/utf8.hpp"

namespace links {
namespace {

bool is_visible_ascii(unsigned char c) { return c >= '!' && c <= '~'; }
bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }

// atext, dots included. A permissive atom (a word of a display name) also
// takes ( ) [ ] ; @ \ and the comma. Bytes from 0x80 up belong to non-ASCII
// characters (the text is known to be valid UTF-8).
bool is_atom_char(unsigned char c, bool permissive) {
  if (c >= 0x80) return true;
  switch (c) {
    case '(':
    case ')':
    case '[':
    case ']':
    case ';':
    case '@':
    case '\\':
    case ',':
      return permissive;
    case '<':
    case '>':
    case '"':
    case ':':
      return false;
    default:
      return is_visible_ascii(c);
  }
}

// A recursive-descent reader of one mailbox, consuming `rest_` from the
// front. Each step reports whether its part matched; a failed address puts
// the reader back where it began, so the display-name forms can be tried.
class AddressReader {
 public:
  explicit AddressReader(std::string_view text) : rest_(text) {}

  bool single_mailbox() {
    std::size_t members = 0;
    if (!address(/*allow_group=*/true, members)) return false;
    if (!skip_comments_and_blanks()) return false;
    return rest_.empty() && members == 1;
  }

 private:
  bool empty() const { return rest_.empty(); }
  unsigned char peek() const { return static_cast<unsigned char>(rest_.front()); }
  bool consume(char c) {
    if (rest_.empty() || rest_.front() != c) return false;
    rest_.remove_prefix(1);
    return true;
  }
  void skip_blanks() {
    while (!rest_.empty() && is_blank(peek())) rest_.remove_prefix(1);
  }

  // After '(': the comment up to its matching ')'. Parentheses nest; a
  // backslash takes the next character literally.
  bool comment() {
    int depth = 1;
    while (!rest_.empty() && depth > 0) {
      const char c = rest_.front();
      if (c == '\\' && rest_.size() > 1) {
        rest_.remove_prefix(1);
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        --depth;
      }
      rest_.remove_prefix(1);
    }
    return depth == 0;
  }

  bool skip_comments_and_blanks() {
    skip_blanks();
    while (consume('(')) {
      if (!comment()) return false;
      skip_blanks();
    }
    return true;
  }

  // A dot-atom (strict), or a display-name word (permissive: no dot rules).
  bool atom(bool permissive) {
    std::size_t n = 0;
    while (n < rest_.size() && is_atom_char(static_cast<unsigned char>(rest_[n]), permissive)) ++n;
    if (n == 0) return false;
    const std::string_view atom_text = rest_.substr(0, n);
    if (!permissive && (atom_text.front() == '.' || atom_text.back() == '.' ||
                        atom_text.find("..") != std::string_view::npos)) {
      return false;
    }
    rest_.remove_prefix(n);
    return true;
  }

  // At '"': the quoted string. `has_content` tells whether anything stood
  // between the quotes.
  bool quoted_string(bool& has_content) {
    has_content = false;
    std::size_t i = 1;
    bool escaped = false;
    for (;; ++i) {
      if (i >= rest_.size()) return false;
      const auto c = static_cast<unsigned char>(rest_[i]);
      if (escaped) {
        if (!is_visible_ascii(c) && !is_blank(c)) return false;
        escaped = false;
        has_content = true;
      } else if (c == '"') {
        break;
      } else if (c == '\\') {
        escaped = true;
      } else if (is_visible_ascii(c) || is_blank(c) || c >= 0x80) {
        has_content = true;
      } else {
        return false;
      }
    }
    rest_.remove_prefix(i + 1);
    return true;
  }

  // local-part "@" [blanks] domain; on failure the reader stays put.
  bool addr_spec() {
    const std::string_view start = rest_;
    if (!addr_spec_parts()) {
      rest_ = start;
      return false;
    }
    return true;
  }

  bool addr_spec_parts() {
    skip_blanks();
    if (empty()) return false;
    if (peek() == '"') {
      bool has_content = false;
      if (!quoted_string(has_content) || !has_content) return false;
    } else if (!atom(/*permissive=*/false)) {
      return false;
    }
    if (!consume('@')) return false;
    skip_blanks();
    // A domain literal ("[...]") is not an atom, so it fails here.
    return !empty() && atom(/*permissive=*/false);
  }

  // One or more words, with blanks and comments between them.
  bool display_name() {
    std::size_t words = 0;
    for (;;) {
      if (words > 0 && !skip_comments_and_blanks()) return false;
      skip_blanks();
      if (empty()) break;
      if (peek() == '"') {
        bool has_content = false;
        if (!quoted_string(has_content)) break;
      } else if (!atom(/*permissive=*/true)) {
        break;
      }
      ++words;
    }
    return words > 0;
  }

  // A mailbox (bare address with an optional comment, or [display name]
  // <address>), or with `allow_group` a group; counts the mailboxes read.
  bool address(bool allow_group, std::size_t& members) {
    skip_blanks();
    if (empty()) return false;

    if (addr_spec()) {
      skip_blanks();
      if (consume('(') && !comment()) return false;
      ++members;
      return true;
    }

    if (peek() != '<' && !display_name()) return false;
    skip_blanks();
    if (allow_group && consume(':')) return group_members(members);
    if (!consume('<') || !addr_spec() || !consume('>')) return false;
    ++members;
    return true;
  }

  // After "name:": the members up to ';'. Groups do not nest.
  bool group_members(std::size_t& members) {
    skip_blanks();
    if (consume(';')) return skip_comments_and_blanks();
    for (;;) {
      skip_blanks();
      if (!address(/*allow_group=*/false, members)) return false;
      if (!skip_comments_and_blanks()) return false;
      if (consume(';')) return skip_comments_and_blanks();
      if (!consume(',')) return false;
    }
  }

  std::string_view rest_;
};

}  // namespace

bool is_single_address(std::string_view text) {
  if (!util::is_valid_utf8(text)) return false;
  return AddressReader(text).single_mailbox();
}

}  // namespace links
