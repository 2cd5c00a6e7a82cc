/*
 * Splits the text of gate conditions into tokens, one per call, with pos_ as the only reading
 * position. The caller picks the entry point by what it expects: next() for general tokens,
 * next_name() where a name may hold any bare-key character, and next_key() for a feedback key
 * together with its ".n" or label. Malformed input comes back as an error token with a reason and
 * the offset of the offending piece. pos_ is moved past the refused text before such a token is
 * made, so its range covers what was read.
 */
#include "gates/lexer.hpp"

#include <utility>

#include "gates/metrics.hpp"
#include "gates/text.hpp"
#include "json/number.hpp"
#include "util/ascii.hpp"
#include "util/quote.hpp"
#include "util/utf8.hpp"

namespace gates {
namespace {

// The bytes that end a bare key: blanks, control characters, the
// separator and the operators' characters.
bool ends_run(char c) {
  // Where char is signed, bytes of 0x80 and above would be negative and pass the "below 0x20"
  // test; the cast keeps UTF-8 text inside the run.
  const auto u = static_cast<unsigned char>(c);
  return is_blank(c) || u < 0x20 || u == 0x7F || c == ';' || c == '<' || c == '>' || c == '=' ||
         c == '!' || c == '[';
}

bool is_operator_char(char c) { return c == '<' || c == '>' || c == '=' || c == '!'; }

// The length of the character at the start of `s` (not empty): a whole
// UTF-8 sequence, else one byte.
std::size_t char_length(std::string_view s) {
  const std::size_t n = util::decode_utf8(s).length;
  return n == 0 ? 1 : n;
}

// Whether `s` is a number as JSON writes one.
bool is_json_number(std::string_view s) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && util::is_ascii_digit(s[i])) ++i;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  // After a leading zero no further digit is consumed, so "01" stops at offset 1 and fails the
  // final length test.
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

}  // namespace

bool Lexer::skip_blanks() {
  const std::size_t from = pos_;
  while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
  return pos_ > from;
}

// The end is taken from pos_, so pos_ must already stand past the token when this is called.
Token Lexer::make(Token::Kind kind, std::size_t begin, bool blank_before) {
  Token t;
  t.kind = kind;
  t.begin = begin;
  t.end = pos_;
  t.blank_before = blank_before;
  return t;
}

// `begin` is where the whole token starts and `piece` the offset to blame, which may lie further
// in, such as a bad escape inside a quoted key.
Token Lexer::error(std::size_t begin, std::size_t piece, std::string reason, bool blank_before) {
  Token t = make(Token::Kind::error, begin, blank_before);
  t.piece = piece;
  t.reason = std::move(reason);
  return t;
}

Token Lexer::next() { return read(skip_blanks()); }

Token Lexer::next_name() {
  const bool blank = skip_blanks();
  const std::size_t begin = pos_;
  while (pos_ < text_.size() && is_bare_key_char(text_[pos_])) ++pos_;
  if (pos_ > begin) return make(Token::Kind::name, begin, blank);
  // The blanks are already skipped, so the flag is passed on; calling next() here would report
  // that none came before.
  return read(blank);
}

// Expects blanks to be skipped already and picks the token by its first byte. `blank` is only
// handed on to the token.
Token Lexer::read(bool blank) {
  const std::size_t begin = pos_;
  if (begin == text_.size()) return make(Token::Kind::end, begin, blank);
  const char c = text_[begin];
  const auto single = [&](Token::Kind kind) {
    ++pos_;
    return make(kind, begin, blank);
  };
  switch (c) {
    case ';':
      return single(Token::Kind::semicolon);
    case '+':
      return single(Token::Kind::plus);
    case '%':
      return single(Token::Kind::percent);
    case '@':
      return single(Token::Kind::at);
    case '.':
      return single(Token::Kind::dot);
    case '-':
      // A minus directly before a digit belongs to the number: "- 0.02" gives a minus and then
      // 0.02, but "-0.02" gives the single number -0.02.
      if (begin + 1 < text_.size() && util::is_ascii_digit(text_[begin + 1])) {
        return read_number(begin, blank);
      }
      return single(Token::Kind::minus);
    case '"':
      // Only the extent is found here; escapes and a missing closing quote are not checked.
      pos_ = quoted_end(begin);
      return make(Token::Kind::quoted, begin, blank);
    default:
      break;
  }
  if (is_operator_char(c)) return read_operator(begin, blank);
  if (util::is_ascii_digit(c)) return read_number(begin, blank);
  if (util::is_ascii_alpha(c) || c == '_') {
    while (pos_ < text_.size() && (util::is_ascii_alnum(text_[pos_]) || text_[pos_] == '_')) ++pos_;
    return make(Token::Kind::name, begin, blank);
  }
  // Takes a whole UTF-8 character, so that the token does not end in the middle of one.
  pos_ += char_length(text_.substr(begin));
  return make(Token::Kind::other, begin, blank);
}

Token Lexer::read_number(std::size_t begin, bool blank) {
  // The whole run that could be meant as one number, so that "01", "1.5.3"
  // and "5abc" are refused as they stand.
  pos_ = begin + 1;
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    const char before = text_[pos_ - 1];
    // A sign continues the number only right after an e: "1e+5" is one literal, while "1+5" stops
    // before the plus.
    if (util::is_ascii_alnum(c) || c == '_' || c == '.' ||
        ((c == '+' || c == '-') && (before == 'e' || before == 'E'))) {
      ++pos_;
    } else {
      break;
    }
  }
  const std::string_view literal = text_.substr(begin, pos_ - begin);
  if (!is_json_number(literal)) {
    return error(begin, begin, "invalid number " + util::quoted(literal), blank);
  }
  const std::optional<double> value = json::to_double(literal);
  if (!value) {
    return error(begin, begin, "number " + util::quoted(literal) + " is too large", blank);
  }
  Token t = make(Token::Kind::number, begin, blank);
  t.number = *value;
  return t;
}

// Takes the longest run of operator characters, so ">==" is refused as one unknown operator and
// not read as ">=" followed by "=".
Token Lexer::read_operator(std::size_t begin, bool blank) {
  while (pos_ < text_.size() && is_operator_char(text_[pos_])) ++pos_;
  const std::string_view op = text_.substr(begin, pos_ - begin);
  for (const OperatorInfo& o : kOperators) {
    if (op != o.text) continue;
    Token t = make(Token::Kind::op, begin, blank);
    t.op = o.op;
    return t;
  }
  return error(begin, begin, "unknown operator " + util::quoted(op), blank);
}

std::size_t Lexer::quoted_end(std::size_t begin) const {
  std::size_t i = begin + 1;
  while (i < text_.size()) {
    if (text_[i] == '"') return i + 1;
    // Skipping two bytes keeps an escaped quote from ending the text. A backslash at the very end
    // carries i past the size, which is why the size itself is returned below.
    i += text_[i] == '\\' ? 2 : 1;
  }
  return text_.size();
}

std::size_t Lexer::run_end(std::size_t begin) const {
  std::size_t i = begin;
  while (i < text_.size() && !ends_run(text_[i])) ++i;
  return i;
}

// Does not skip blanks, so the key must start right at pos_. With no key character there, the
// result is a key token with empty text, not an error.
Token Lexer::next_key() {
  const std::size_t begin = pos_;
  if (at('"')) return read_quoted_key(begin);
  pos_ = run_end(begin);
  std::string_view key = text_.substr(begin, pos_ - begin);
  // "correctness.n" becomes the key "correctness" with count set. The suffix is removed before the
  // quoting check, so its dot does not make the key need quotes.
  const bool count = key.ends_with(".n");
  if (count) key.remove_suffix(2);
  if (key_needs_quotes(key) && !key.empty()) {
    // Invalid bytes are looked for first, so that the error points at the exact byte and not at
    // the whole key.
    for (std::size_t i = 0; i < key.size();) {
      const std::size_t n = util::decode_utf8(key.substr(i)).length;
      if (n == 0) {
        return error(begin, begin + i,
                     "invalid UTF-8 " + util::quoted(key.substr(i, 1)) + " in a feedback key",
                     false);
      }
      i += n;
    }
    std::string reason = "the feedback key " + util::quoted(key) + " needs double quotes";
    // The corrected spelling is offered only when the key can be shown unchanged; for my.key.n it
    // is feedback."my.key".n.
    if (util::shows_as_is(key)) {
      reason += ": feedback.";
      append_key(reason, key);
      if (count) reason += ".n";
    }
    return error(begin, begin, std::move(reason), false);
  }
  Token t = make(Token::Kind::key, begin, false);
  t.key = key;
  t.count = count;
  return read_label(std::move(t), begin);
}

// Decodes the quoted text that opens at `begin` without moving pos_. A problem does not stop the
// scan: it goes on to the closing quote, so that the caller knows where to resume. The text is
// usable only when the scan closed and noted no problem.
Lexer::Quoted Lexer::scan_quoted(std::size_t begin, std::string_view what) const {
  // Closed when the scan stopped on a quote that no backslash escapes.
  Quoted q;
  const std::string in = " in a quoted " + std::string(what);
  const auto note = [&](std::size_t at, std::string why) {
    // Only the first problem is kept, so the error names the leftmost one.
    if (q.problem != std::string_view::npos) return;
    q.problem = at;
    q.reason = std::move(why) + in;
  };
  std::size_t i = begin + 1;
  while (i < text_.size()) {
    const char c = text_[i];
    const auto u = static_cast<unsigned char>(c);
    if (c == '"') {
      q.closed = true;
      ++i;
      break;
    }
    if (c == '\\') {
      // A final backslash has nothing to escape, so the scan ends with the text still unclosed.
      if (i + 1 == text_.size()) {
        ++i;
        break;
      }
      const char e = text_[i + 1];
      // Counts the whole character after the backslash, so that an unknown escape is quoted
      // without cutting a multi-byte character.
      const std::size_t n = 1 + char_length(text_.substr(i + 1));
      if (e == '"' || e == '\\') {
        q.text += e;
      } else {
        note(i, "unknown escape " + util::quoted(text_.substr(i, n)));
      }
      i += n;
      continue;
    }
    if (u < 0x20 || u == 0x7F) {
      note(i, "control character " + util::quoted(text_.substr(i, 1)));
      ++i;
      continue;
    }
    const util::Utf8Sequence seq = util::decode_utf8(text_.substr(i));
    const std::size_t n = seq.length;
    if (n == 0) {
      note(i, "invalid UTF-8 " + util::quoted(text_.substr(i, 1)));
      ++i;
      continue;
    }
    // Wherever a key is shown as it stands, nothing in it may break a line.
    if (breaks_line(seq.code_point)) {
      note(i, (seq.code_point < 0xA0 ? "control character " : "separator ") +
                  util::quoted(text_.substr(i, n)));
    }
    q.text.append(text_.substr(i, n));
    i += n;
  }
  q.end = i;
  return q;
}

Token Lexer::read_quoted_key(std::size_t begin) {
  Quoted q = scan_quoted(begin, "key");
  if (!q.closed) {
    // Without a closing quote there is no telling where the key ends, so the rest of the text is
    // consumed.
    pos_ = text_.size();
    return error(begin, begin, "no closing quote in " + util::quoted(text_.substr(begin)), false);
  }
  // What follows the closing quote: nothing of the key, or ".n".
  const std::size_t i = q.end;
  // Moved past the trailing run before any check, so the errors below also consume what is stuck
  // to the key.
  pos_ = run_end(i);
  const std::string_view after = text_.substr(i, pos_ - i);
  if (q.problem != std::string_view::npos)
    return error(begin, q.problem, std::move(q.reason), false);
  if (!after.empty() && after != ".n") {
    return error(begin, i, "unexpected " + util::quoted(after) + " after the quoted key", false);
  }
  if (q.text.empty()) {
    return error(begin, begin, "empty feedback key " + util::quoted(text_.substr(begin, i - begin)),
                 false);
  }
  Token t = make(Token::Kind::key, begin, false);
  t.key = std::move(q.text);
  t.count = after == ".n";
  return read_label(std::move(t), begin);
}

// Finishes a key token: it is returned unchanged when no "[" follows, otherwise with its label
// filled in or replaced by an error that starts at the key.
Token Lexer::read_label(Token key, std::size_t key_begin) {
  if (!at('[')) return key;
  const std::size_t open = pos_;
  const std::string_view written = text_.substr(key_begin, open - key_begin);
  if (key.count) {
    pos_ = run_end(open + 1);
    return error(key_begin, open, "a label cannot follow \".n\"", false);
  }
  const std::size_t begin = open + 1;
  if (begin == text_.size() || text_[begin] != '"') {
    // Up to the closing bracket, when one ends the run.
    std::size_t close = begin;
    while (close < text_.size() && text_[close] != ']' && !ends_run(text_[close])) ++close;
    const std::string_view bare = text_.substr(begin, close - begin);
    // Steps over the closing bracket if there is one. For tone[formal] the bare text is "formal"
    // and the suggestion reads feedback.tone["formal"].
    pos_ = close < text_.size() && text_[close] == ']' ? close + 1 : close;
    if (bare.empty()) return error(key_begin, open, "missing label after \"[\"", false);
    std::string reason = "the label " + util::quoted(bare) + " needs double quotes";
    if (util::shows_as_is(bare)) {
      reason += ": feedback.";
      reason += written;
      reason += '[';
      append_quoted(reason, bare);
      reason += ']';
    }
    return error(key_begin, begin, std::move(reason), false);
  }
  Quoted q = scan_quoted(begin, "label");
  if (!q.closed) {
    pos_ = text_.size();
    return error(key_begin, begin, "no closing quote in " + util::quoted(text_.substr(begin)),
                 false);
  }
  pos_ = q.end;
  if (q.problem != std::string_view::npos) {
    pos_ = run_end(pos_);
    return error(key_begin, q.problem, std::move(q.reason), false);
  }
  if (!at(']')) {
    pos_ = run_end(pos_);
    return error(key_begin, q.end, "missing \"]\" after the label", false);
  }
  ++pos_;
  // The label must end the key, so anything stuck to the bracket is refused, including a ".n" as
  // in tone["formal"].n.
  const std::size_t after = pos_;
  pos_ = run_end(after);
  if (pos_ > after) {
    return error(
        key_begin, after,
        "unexpected " + util::quoted(text_.substr(after, pos_ - after)) + " after the label",
        false);
  }
  if (q.text.empty()) {
    return error(key_begin, begin,
                 "empty label " + util::quoted(text_.substr(begin, q.end - begin)), false);
  }
  key.label = std::move(q.text);
  // The end was set before the label was read, so it is moved to cover the closing bracket.
  key.end = pos_;
  return key;
}

}  // namespace gates
