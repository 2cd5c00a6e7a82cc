#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "gates/gates.hpp"

namespace gates {

struct Token {
  enum class Kind {
    end,        // the end of the text
    semicolon,  // ;
    name,       // a metric's name, or a word such as "baseline"
    key,        // a feedback key, with `key` and `count` set
    quoted,     // double-quoted text where no key is read
    number,     // a number as JSON writes one, with `number` set
    op,         // >= > <= <, with `op` set
    plus,
    minus,
    percent,
    at,  // @, before a confidence
    dot,
    other,  // a byte (or UTF-8 character) that starts no token
    error,  // a malformed token: `reason` says what is wrong
  };
  Kind kind = Kind::end;
  // The token's bytes in the text; for an error, those of the whole
  // malformed token (a quoted key runs to its closing quote).
  std::size_t begin = 0;
  std::size_t end = 0;
  bool blank_before = false;  // blanks stand between it and what came before
  std::string key;
  bool count = false;                // the key was followed by ".n"
  std::optional<std::string> label;  // the key was followed by ["LABEL"]
  double number = 0;
  Op op = Op::at_least;
  std::string reason;     // an error's reason, naming the offending piece
  std::size_t piece = 0;  // where the offending piece of an error begins
};

// Reads the tokens of the conditions one at a time. What a byte starts
// depends on where the parser stands, so the parser picks the reading:
// next() anywhere, next_name() where a metric begins, next_key() right
// after "feedback.".
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  std::string_view text() const { return text_; }
  std::size_t position() const { return pos_; }
  // Whether `c` is the very next byte (no blanks skipped).
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  // After blanks: ";", an operator, "+", "-", "%", "@", ".", a number (a "-"
  // directly before a digit belongs to it), a name of letters, digits and
  // "_" (starting with a letter or "_"), quoted text, or one other byte.
  Token next();

  // After blanks: a run of letters, digits, "_" and "-" as a name; else
  // what next() reads.
  Token next_name();

  // A feedback key right at the current position: bare (letters, digits,
  // "_", "-") or in double quotes with \" and \\, either followed by ".n"
  // for the count or by a label in double quotes within brackets
  // (["LABEL"]). A bare key runs to a blank, a control character, ";",
  // "<", ">", "=", "!", "[" or the end, so that "a.b" is refused as a key
  // that needs quotes rather than read as something else.
  Token next_key();

  // The end of the run from `begin` up to a byte that ends a bare key
  // (see next_key).
  std::size_t run_end(std::size_t begin) const;

 private:
  Token make(Token::Kind kind, std::size_t begin, bool blank_before);
  Token error(std::size_t begin, std::size_t piece, std::string reason, bool blank_before);
  Token read_number(std::size_t begin, bool blank_before);
  Token read_operator(std::size_t begin, bool blank_before);
  // Quoted text at `begin` (on its opening quote): a key or a label, as
  // `what` names it in refusals ("key", "label").
  struct Quoted {
    bool closed = false;
    std::string text;
    std::size_t end = 0;  // after the closing quote
    std::size_t problem = std::string_view::npos;
    std::string reason;
  };
  Quoted scan_quoted(std::size_t begin, std::string_view what) const;
  Token read_quoted_key(std::size_t begin);
  // The key token `key` with what follows it: nothing, or ["LABEL"].
  Token read_label(Token key, std::size_t key_begin);
  Token read(bool blank_before);
  // The end of the quoted text that starts at `begin` (after its closing
  // quote, or the end of the text).
  std::size_t quoted_end(std::size_t begin) const;
  bool skip_blanks();

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace gates
