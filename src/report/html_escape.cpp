#include "report/html_escape.hpp"

#include <array>
#include <cstdint>

namespace report {
namespace {

// What a byte of outside text needs in each form: 0 nothing; 1 one of the
// five named references; 2 a numeric reference (a control character, in
// the comment form).
using Table = std::array<std::uint8_t, 256>;

constexpr Table make_table(bool controls) {
  Table t{};
  for (const char c : std::string_view("&<>\"'")) t[static_cast<unsigned char>(c)] = 1;
  if (controls) {
    for (unsigned c = 0; c < 0x20; ++c) t[c] = 2;
    t[0x7F] = 2;
  }
  return t;
}

constexpr Table kPage = make_table(false);
constexpr Table kComment = make_table(true);

std::string_view named_reference(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&#34;";
    default:
      return "&#39;";
  }
}

void append_numeric_reference(std::string& out, unsigned char c) {
  out += "&#";
  if (c >= 100) out.push_back(static_cast<char>('0' + c / 100));
  if (c >= 10) out.push_back(static_cast<char>('0' + c / 10 % 10));
  out.push_back(static_cast<char>('0' + c % 10));
  out.push_back(';');
}

}  // namespace

void append_escaped(std::string& htmlOutput, std::string_view text, PrepOutputForGithub form) {
  const Table& table = form == PrepOutputForGithub::yes ? kComment : kPage;
  // Most texts (keys, identifiers) hold none of these bytes: then they go
  // out in one piece.
  std::size_t i = 0;
  while (i < text.size() && table[static_cast<unsigned char>(text[i])] == 0) ++i;
  if (i == text.size()) {
    htmlOutput.append(text);
    return;
  }
  std::size_t run = 0;  // start of the bytes not yet copied
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (table[c] == 0) continue;
    htmlOutput.append(text.substr(run, i - run));
    if (table[c] == 1) {
      htmlOutput.append(named_reference(text[i]));
    } else {
      append_numeric_reference(htmlOutput, c);
    }
    run = i + 1;
  }
  htmlOutput.append(text.substr(run));
}

bool needs_escaping(std::string_view text, PrepOutputForGithub form) {
  const Table& table = form == PrepOutputForGithub::yes ? kComment : kPage;
  for (const char c : text) {
    if (table[static_cast<unsigned char>(c)] != 0) return true;
  }
  return false;
}

bool holds_control_characters(std::string_view text) {
  for (const char c : text) {
    if (kComment[static_cast<unsigned char>(c)] == 2) return true;
  }
  return false;
}

}  // namespace report
