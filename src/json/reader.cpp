/*
 * Takes over from the inline fast paths when a token holds something uncommon or wrong, rescanning
 * it from p_, which those paths leave at its first byte. Callers first learn a value's kind from
 * peek(), then call the matching reader, which advances p_ past the value. Objects and arrays are
 * walked with a begin call and then a next call after each value. Errors meet in syntax_error()
 * and end_of_input(), which set failed_ and so stop later calls, while type mismatches are kept
 * apart and let reading go on.
 */
#include "json/reader.hpp"

#include <array>

#include "util/ascii.hpp"
#include "util/hex.hpp"
#include "util/quote.hpp"
#include "util/utf8.hpp"

namespace json {
namespace {

using detail::is_space;

using util::hex_value;

// A kind of value as a mismatch's text names it ("string", "object").
std::string_view kind_text(Kind kind) {
  // Indexed by the enum's value, so the texts must stand in the order of Kind. The assertion
  // catches a changed count only while Object stays the last enumerator, and it cannot notice a
  // reordering.
  constexpr std::array<std::string_view, 7> kTexts = {"",       "null",  "bool",  "number",
                                                      "string", "array", "object"};
  static_assert(static_cast<std::size_t>(Kind::Object) + 1 == kTexts.size());
  return kTexts[static_cast<std::size_t>(kind)];
}

// The four hex digits at s (which has at least four bytes), or -1.
int hex4(const char* s) {
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = hex_value(s[i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// How a byte is shown in an error text: 'x', '\'', '"', '\\', '\n', '\x01'.
std::string quote_char(unsigned char c) {
  switch (c) {
    case '\'':
      return "'\\''";
    case '"':
      return "'\"'";
    case '\\':
      return "'\\\\'";
    case '\a':
      return "'\\a'";
    case '\b':
      return "'\\b'";
    case '\f':
      return "'\\f'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    case '\v':
      return "'\\v'";
    default:
      break;
  }
  std::string out = "'";
  if (c < 0x20 || c == 0x7F) {
    out += "\\x";
    util::append_hex(out, c, 2);
  } else if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0xA1 || c == 0xAD) {
    // A byte beyond ASCII is shown as the Latin-1 character of that value;
    // the unprintable ones (C1 controls, no-break space, soft hyphen) as \u00xx.
    out += "\\u00";
    util::append_hex(out, c, 2);
  } else {
    // The two-byte UTF-8 form: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9, which is "é".
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  out.push_back('\'');
  return out;
}

}  // namespace

// Overwrites syntax_ without looking at failed_, so it may be called only while no error is
// recorded.
void Reader::end_of_input() {
  failed_ = true;
  syntax_ = util::Error("unexpected end of JSON input");
}

void Reader::syntax_error(std::string_view context) {
  if (failed_) return;
  // At the end of the input there is no byte to name, so the context is dropped. Callers can
  // therefore report a wrong byte without first testing for the end.
  if (p_ == end_) {
    end_of_input();
    return;
  }
  failed_ = true;
  std::string text = "invalid character ";
  text += quote_char(static_cast<unsigned char>(*p_));
  text += ' ';
  text += context;
  syntax_ = util::Error(std::move(text));
}

Kind Reader::peek_slow() {
  if (p_ == end_) {
    end_of_input();
  } else {
    syntax_error("looking for beginning of value");
  }
  return Kind::None;
}

bool Reader::enter(char close) {
  if (failed_) return false;
  // Counted before the bracket is consumed, so that p_ still stands on it and the error names it.
  // leave() takes the level off again, also for an empty container closed at once below.
  if (++depth_ > kMaxDepth) {
    syntax_error("exceeded max depth");
    return false;
  }
  ++p_;
  skip_whitespace();
  return !leave(close);
}

bool Reader::read_key_slow() {
  std::string_view view;
  if (!scan_string(true, key_buf_, view)) return false;
  // The test is for a null pointer, not for emptiness: the key "" yields an empty view that still
  // points into the text, while scan_string() hands back a null view when the result is in
  // key_buf_.
  key_ = view.data() != nullptr ? view : std::string_view(key_buf_);
  return true;
}

bool Reader::begin_object() {
  if (!enter('}')) return false;
  if (p_ == end_ || *p_ != '"') {
    syntax_error("looking for beginning of object key string");
    return false;
  }
  return read_key();
}

bool Reader::next_member_slow() {
  syntax_error("after object key:value pair");
  return false;
}

// True also when the input ends right after '['. The peek() for the first element then reports it.
bool Reader::begin_array() { return enter(']'); }

bool Reader::next_element() {
  if (failed_) return false;
  skip_whitespace();
  if (p_ != end_ && *p_ == ',') {
    ++p_;
    // The byte after the comma is not examined here. In [1,] the next peek() meets ']', which
    // begins no value, and records the error.
    return true;
  }
  if (leave(']')) return false;
  syntax_error("after array element");
  return false;
}

// Works in two passes. The first looks for the closing quote without copying; at the first escape,
// control character or invalid UTF-8 byte, the second takes over from that byte and builds the
// resolved text in `out`.
bool Reader::scan_string(bool resolve, std::string& out, std::string_view& view) {
  const char* const body = ++p_;  // past the opening quote
  const char* q = body;
  // Fast path: plain ASCII and valid UTF-8 need no copy.
  while (q != end_) {
    q = detail::skip_plain(q, end_);
    if (q == end_) break;
    const auto c = static_cast<unsigned char>(*q);
    if (c >= 0x80) {
      const std::size_t len = util::decode_utf8({q, static_cast<std::size_t>(end_ - q)}).length;
      if (len == 0) break;
      q += len;
    } else {
      break;
    }
  }
  if (q == end_) {
    p_ = q;
    end_of_input();
    return false;
  }
  if (*q == '"') {
    view = std::string_view(body, static_cast<std::size_t>(q - body));
    p_ = q + 1;
    return true;
  }
  // The null view tells the caller to use `out`. assign() also discards what an earlier string
  // left in the buffer, and keeps the part already scanned.
  view = {};
  if (resolve) out.assign(body, q);
  p_ = q;
  while (p_ != end_) {
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      return true;
    }
    if (c == '\\') {
      if (end_ - p_ < 2) {
        p_ = end_;
        end_of_input();
        return false;
      }
      const char e = p_[1];
      char plain = 0;
      switch (e) {
        case '"':
          plain = '"';
          break;
        case '\\':
          plain = '\\';
          break;
        case '/':
          plain = '/';
          break;
        case 'b':
          plain = '\b';
          break;
        case 'f':
          plain = '\f';
          break;
        case 'n':
          plain = '\n';
          break;
        case 'r':
          plain = '\r';
          break;
        case 't':
          plain = '\t';
          break;
        case 'u':
          break;
        default:
          // Steps past the backslash so that the error names the byte after it: \q is reported as
          // 'q'.
          ++p_;
          syntax_error("in string escape code");
          return false;
      }
      if (plain != 0) {
        if (resolve) out.push_back(plain);
        p_ += 2;
        continue;
      }
      // \uXXXX: check each digit so that the error names the bad one.
      for (int i = 2; i < 6; ++i) {
        // At least two bytes are known to remain, and each further one is tested against the end
        // in turn, so p_ + i never passes end_.
        if (p_ + i == end_) {
          p_ = end_;
          end_of_input();
          return false;
        }
        if (hex_value(p_[i]) < 0) {
          p_ += i;
          syntax_error("in \\u hexadecimal character escape");
          return false;
        }
      }
      std::uint32_t cp = static_cast<std::uint32_t>(hex4(p_ + 2));
      p_ += 6;
      if (cp >= 0xD800 && cp < 0xE000) {
        // A high surrogate followed by an escaped low one makes a pair;
        // anything else is an unpaired surrogate.
        int low = -1;
        // A malformed second escape makes hex4() give -1, which fails the range test below. p_ has
        // not moved past it, so the next round of the loop reports its bad digit.
        if (cp < 0xDC00 && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') low = hex4(p_ + 2);
        if (low >= 0xDC00 && low < 0xE000) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
          p_ += 6;
        } else {
          cp = 0xFFFD;
        }
      }
      if (resolve) util::append_utf8(out, cp);
      continue;
    }
    if (c < 0x20) {
      syntax_error("in string literal");
      return false;
    }
    if (c >= 0x80) {
      const std::size_t len = util::decode_utf8({p_, static_cast<std::size_t>(end_ - p_)}).length;
      if (len == 0) {
        if (resolve) out += "\xEF\xBF\xBD";
        // Moves on by a single byte, so each byte at which decoding fails gets its own replacement
        // and a valid sequence right after it is still recognized.
        ++p_;
      } else {
        if (resolve) out.append(p_, len);
        p_ += len;
      }
      continue;
    }
    const char* run = p_;
    // The byte at p_ has passed all the tests above and is plain, so this advances by at least one
    // and the loop cannot stall.
    p_ = detail::skip_plain(p_, end_);
    if (resolve) out.append(run, p_);
  }
  end_of_input();
  return false;
}

std::string_view Reader::read_string_slow() {
  std::string_view view;
  if (!scan_string(true, str_buf_, view)) return {};
  return view.data() != nullptr ? view : std::string_view(str_buf_);
}

// Needs p_ on '-' or a digit, as peek() ensures; the first byte is read without a test for the
// end.
std::string_view Reader::read_number_slow() {
  const char* const start = p_;
  auto digits = [&] {
    while (p_ != end_ && util::is_ascii_digit(*p_)) ++p_;
  };
  if (*p_ == '-') {
    ++p_;
    if (p_ == end_ || !util::is_ascii_digit(*p_)) {
      syntax_error("in numeric literal");
      return {};
    }
  }
  // A leading zero ends the integer part. For 01 the literal is "0", and the '1' is left for the
  // next call to reject, such as finish() with "after top-level value".
  if (*p_ == '0') {
    ++p_;
  } else {
    digits();
  }
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_ || !util::is_ascii_digit(*p_)) {
      syntax_error("after decimal point in numeric literal");
      return {};
    }
    digits();
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_ || !util::is_ascii_digit(*p_)) {
      syntax_error("in exponent of numeric literal");
      return {};
    }
    digits();
  }
  return std::string_view(start, static_cast<std::size_t>(p_ - start));
}

bool Reader::expect_literal(std::string_view word) {
  // Starts at 1 because peek() chose the word by its first byte. For "nulx" the loop stops at i =
  // 3 and reports 'x' where 'l' was expected.
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (p_ + i == end_) {
      p_ = end_;
      end_of_input();
      return false;
    }
    if (p_[i] != word[i]) {
      p_ += i;
      std::string context = "in literal ";
      context += word;
      context += " (expecting ";
      context += quote_char(static_cast<unsigned char>(word[i]));
      context += ')';
      syntax_error(context);
      return false;
    }
  }
  p_ += word.size();
  return true;
}

bool Reader::read_bool() {
  if (failed_) return false;
  if (*p_ == 't') return expect_literal("true");
  expect_literal("false");
  // False stands for the literal false and for a failed read alike; failed() tells them apart.
  return false;
}

void Reader::read_null() {
  if (!failed_) expect_literal("null");
}

// skip_stack_ holds one opening bracket for each container still open. For {"a":[1]} it grows to
// "{[", the 1 completes an element, next_element() consumes ']' and pops, next_member() consumes
// '}' and pops, and the stack is back at its starting size.
void Reader::skip_value() {
  // Iterative, so that deep nesting cannot exhaust the call stack.
  const std::size_t base = skip_stack_.size();
  for (;;) {
    switch (peek()) {
      case Kind::None:
        skip_stack_.resize(base);
        return;
      case Kind::Object:
        if (begin_object()) {
          skip_stack_.push_back('{');
          continue;
        }
        // Either the object was empty and is already closed, or reading failed. The closing loop
        // below tells which from failed_.
        break;
      case Kind::Array:
        if (begin_array()) {
          skip_stack_.push_back('[');
          continue;
        }
        break;
      case Kind::String: {
        std::string_view unused;
        // With resolve false the string is checked but nothing is written to str_buf_.
        scan_string(false, str_buf_, unused);
        break;
      }
      case Kind::Number:
        read_number();
        break;
      case Kind::Bool:
        read_bool();
        break;
      case Kind::Null:
        read_null();
        break;
    }
    // A value is complete: close the containers it completes.
    for (;;) {
      if (failed_ || skip_stack_.size() == base) {
        skip_stack_.resize(base);
        return;
      }
      const bool more = skip_stack_.back() == '{' ? next_member() : next_element();
      // After an object's comma next_member() has also read the next key and its ':', so in both
      // cases p_ is ready for peek() to find a value.
      if (more) break;
      if (!failed_) skip_stack_.pop_back();
    }
  }
}

void Reader::finish() {
  if (failed_) return;
  skip_whitespace();
  if (p_ != end_) syntax_error("after top-level value");
}

std::string Reader::describe_next() {
  // Kept from before the value is consumed, since a later peek() would tell the kind of whatever
  // comes next.
  const Kind kind = peek();
  switch (kind) {
    case Kind::None:
      return {};
    case Kind::Number:
      // The literal itself, which the reader has at hand.
      return "number " + util::shown(read_number());
    default:
      skip_value();
      return std::string(kind_text(kind));
  }
}

void Reader::skip_mismatch(std::string_view target) {
  if (mismatch_.has_value()) {
    // The value must be consumed even when its mismatch is not recorded, or the caller's
    // next_member() or next_element() would find p_ still in front of it.
    skip_value();
    return;
  }
  std::string found = describe_next();
  // The value broke off with a syntax error, which status() puts first, so no mismatch is
  // recorded.
  if (failed_) return;
  mismatch_ = util::Error("json: cannot decode " + found + " into " + std::string(target));
}

void Reader::number_mismatch(std::string_view literal, std::string_view target) {
  if (mismatch_.has_value() || failed_) return;
  value_mismatch("number " + util::shown(literal), target);
}

void Reader::value_mismatch(std::string_view found, std::string_view target) {
  if (mismatch_.has_value() || failed_) return;
  mismatch_ =
      util::Error("json: cannot decode " + std::string(found) + " into " + std::string(target));
}

util::Status Reader::status() const {
  if (failed_) return util::fail(syntax_);
  if (mismatch_.has_value()) return util::fail(*mismatch_);
  return {};
}

}  // namespace json

namespace json {}  // namespace json
