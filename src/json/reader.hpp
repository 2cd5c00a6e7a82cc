#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "json/number.hpp"
#include "util/ascii.hpp"
#include "util/error.hpp"

namespace json {

// The kind of the next JSON value, told from its first byte.
enum class Kind { None, Null, Bool, Number, String, Array, Object };

// A single-pass pull reader over one JSON text, which must outlive it.
// Every consumer (the generic tree, typed decoders) drives it with the calls
// below; together they check the whole syntax of the text. Strings that need
// no unescaping are handed out as views into the text, without copying.
//
// The first syntax error stops the reader: from then on peek() gives
// Kind::None and every loop call gives false, so callers simply fall out of
// their loops. Type mismatches found by a decoder are recorded (the first
// one wins) while reading goes on; status() reports the syntax error if
// there is one, else the first mismatch.
//
// Typical use for an object:
//   if (r.begin_object()) do { use(r.key()); read the value; } while (r.next_member());
class Reader {
 public:
  // Containers may nest this deep; one more level is a syntax error.
  static constexpr int kMaxDepth = 10000;

  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Skips whitespace and tells the kind of the next value. At the end of the
  // input, or at a byte that cannot begin a value, it records the syntax
  // error and gives Kind::None.
  Kind peek();

  // The value readers below expect peek() to have told their kind.

  // Consumes '{'. For a non-empty object it also reads the first key and its
  // ':' and gives true; for {} it gives false.
  bool begin_object();
  // After a member's value: reads ',' and the next key and gives true, or
  // consumes '}' and gives false.
  bool next_member();
  // The current member's key with escapes resolved; valid until the next
  // call on the reader.
  std::string_view key() const { return key_; }

  // Consumes '['; gives true when an element follows, false for [].
  bool begin_array();
  // After an element: reads ',' and gives true, or consumes ']' and gives false.
  bool next_element();

  // A string with its escapes resolved; invalid UTF-8 bytes and unpaired
  // surrogate escapes become U+FFFD. The view is valid until the next call.
  std::string_view read_string();
  // A number's literal text exactly as written (grammar checked).
  std::string_view read_number();
  // The same literal with its digits taken in on the way (see NumberParts),
  // for decoders that convert it.
  NumberParts read_number_parts();
  bool read_bool();
  void read_null();
  // Skips one value of any kind, checking its syntax.
  void skip_value();

  // Checks that only whitespace follows the top-level value.
  void finish();

  // Records "json: cannot decode <found> into <target>" unless a mismatch
  // is already recorded, and skips the value. `target` is e.g.
  // "Evaluation.name of type string" or "value of type object".
  void skip_mismatch(std::string_view target);
  // The same for a number already read whose value does not fit.
  void number_mismatch(std::string_view literal, std::string_view target);
  // The same for a value already read, described as `found` ("string").
  void value_mismatch(std::string_view found, std::string_view target);

  bool failed() const { return failed_; }
  bool has_mismatch() const { return mismatch_.has_value(); }
  // The syntax error if any, else the first mismatch, else success.
  util::Status status() const;

 private:
  // The hot paths are defined below, inline; the *_slow functions take
  // over for everything uncommon, including every error.
  void skip_whitespace();
  Kind peek_slow();
  bool next_member_slow();
  bool read_key();  // '"' key '"' ws ':'
  bool read_key_slow();
  std::string_view read_string_slow();
  std::string_view read_number_slow();
  void syntax_error(std::string_view context);  // at the byte under p_
  void end_of_input();
  // Consumes '{' or '[' under the depth limit and the whitespace after it;
  // false when the reader has failed or the container ends at once with
  // `close`, which is consumed.
  bool enter(char close);
  // Consumes `close`, the end of the container, when it comes next.
  bool leave(char close);
  // Scans a string at p_ (on its opening quote). Resolves into `out` unless
  // `resolve` is false. Sets `view` to the raw body when nothing needed
  // resolving (then `out` is untouched).
  bool scan_string(bool resolve, std::string& out, std::string_view& view);
  bool expect_literal(std::string_view word);
  std::string describe_next();

  const char* p_;
  const char* end_;
  int depth_ = 0;
  bool failed_ = false;
  std::string_view key_;
  std::string key_buf_;
  std::string str_buf_;
  std::string skip_stack_;
  util::Error syntax_;
  std::optional<util::Error> mismatch_;
};

namespace detail {

// Bytes that a string body may hold as they are: everything but the quote,
// the backslash, control characters and non-ASCII (which needs checking).
inline constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

// The kind of value that a byte begins; None for bytes that begin none.
inline constexpr std::array<Kind, 256> kKindOf = [] {
  std::array<Kind, 256> t{};
  t['{'] = Kind::Object;
  t['['] = Kind::Array;
  t['"'] = Kind::String;
  t['t'] = Kind::Bool;
  t['f'] = Kind::Bool;
  t['n'] = Kind::Null;
  t['-'] = Kind::Number;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = Kind::Number;
  return t;
}();

// Compact JSON has no whitespace at all, so the test rejects visible bytes
// with a single comparison.
inline bool is_space(char c) {
  return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\t' || c == '\n' || c == '\r');
}
inline bool is_plain(char c) { return kPlain[static_cast<unsigned char>(c)]; }

// Eight bytes from s in text order, the first in the lowest byte.
inline std::uint64_t load8_text_order(const char* s) {
  std::uint64_t w;
  std::memcpy(&w, s, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// Whether eight bytes (text order) are all ASCII digits.
inline bool eight_digits(std::uint64_t w) {
  return ((w & 0xF0F0F0F0F0F0F0F0u) | (((w + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) >> 4)) ==
         0x3333333333333333u;
}

// The value of eight ASCII digits (text order), three multiplications
// instead of eight dependent steps: pairs, then quadruples, then the whole.
inline std::uint64_t eight_digits_value(std::uint64_t w) {
  w -= 0x3030303030303030u;
  w = w * 10 + (w >> 8);  // each even byte: the value of a digit pair
  constexpr std::uint64_t kMask = 0x000000FF000000FFu;
  constexpr std::uint64_t kMul1 = 100 + (std::uint64_t{1000000} << 32);
  constexpr std::uint64_t kMul2 = 1 + (std::uint64_t{10000} << 32);
  return (((w & kMask) * kMul1) + (((w >> 16) & kMask) * kMul2)) >> 32;
}

// The first byte from q on that is not plain (or end), eight at a time:
// a flag marks each byte below 0x20, each quote and backslash, and each
// byte from 0x80 up. A borrow can only flag bytes after a flagged one, so
// the lowest flag is the first such byte.
inline const char* skip_plain(const char* q, const char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  while (end - q >= 8) {
    const std::uint64_t w = load8_text_order(q);
    const std::uint64_t quote = w ^ (kOnes * '"');
    const std::uint64_t backslash = w ^ (kOnes * '\\');
    const std::uint64_t marks = (((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) |
                                 ((backslash - kOnes) & ~backslash) | w) &
                                kHighs;
    if (marks != 0) return q + (std::countr_zero(marks) >> 3);
    q += 8;
  }
  while (q != end && is_plain(*q)) ++q;
  return q;
}

// Adds the digits from q on to v, moving q past them.
inline void take_digits(const char*& q, const char* end, std::uint64_t& v) {
  while (end - q >= 8) {
    const std::uint64_t w = load8_text_order(q);
    if (!eight_digits(w)) break;
    v = v * 100000000u + eight_digits_value(w);
    q += 8;
  }
  while (q != end && util::is_ascii_digit(*q)) v = v * 10 + static_cast<unsigned char>(*q++ - '0');
}

}  // namespace detail

inline void Reader::skip_whitespace() {
  while (p_ != end_ && detail::is_space(*p_)) ++p_;
}

inline Kind Reader::peek() {
  if (failed_) return Kind::None;
  skip_whitespace();
  if (p_ != end_) {
    const Kind kind = detail::kKindOf[static_cast<unsigned char>(*p_)];
    if (kind != Kind::None) return kind;
  }
  return peek_slow();
}

inline bool Reader::read_key() {
  const char* q = p_ + 1;
  q = detail::skip_plain(q, end_);
  if (q != end_ && *q == '"') {
    key_ = std::string_view(p_ + 1, static_cast<std::size_t>(q - p_ - 1));
    p_ = q + 1;
  } else if (!read_key_slow()) {
    return false;
  }
  skip_whitespace();
  if (p_ != end_ && *p_ == ':') {
    ++p_;
    return true;
  }
  syntax_error("after object key");
  return false;
}

[[gnu::always_inline]] inline bool Reader::leave(char close) {
  if (p_ == end_ || *p_ != close) return false;
  ++p_;
  --depth_;
  return true;
}

// Always inlined, like read_number_parts(): they run for every member and
// number of a large answer, and GCC would otherwise keep them as calls.
[[gnu::always_inline]] inline bool Reader::next_member() {
  if (failed_) return false;
  skip_whitespace();
  if (p_ != end_) {
    if (*p_ == ',') {
      ++p_;
      skip_whitespace();
      if (p_ != end_ && *p_ == '"') return read_key();
      syntax_error("looking for beginning of object key string");
      return false;
    }
    if (leave('}')) return false;
  }
  return next_member_slow();
}

inline std::string_view Reader::read_string() {
  if (failed_) return {};
  const char* q = p_ + 1;
  q = detail::skip_plain(q, end_);
  if (q != end_ && *q == '"') {
    const std::string_view view(p_ + 1, static_cast<std::size_t>(q - p_ - 1));
    p_ = q + 1;
    return view;
  }
  return read_string_slow();
}

inline std::string_view Reader::read_number() {
  if (failed_) return {};
  // Fast path: -?(0|[1-9][0-9]*)(.[0-9]+)? ; anything else is rescanned.
  const char* q = p_;
  if (*q == '-') ++q;
  if (q == end_ || !util::is_ascii_digit(*q)) return read_number_slow();
  if (*q == '0') {
    ++q;
  } else {
    while (q != end_ && util::is_ascii_digit(*q)) ++q;
  }
  if (q != end_ && *q == '.') {
    ++q;
    if (q == end_ || !util::is_ascii_digit(*q)) return read_number_slow();
    while (q != end_ && util::is_ascii_digit(*q)) ++q;
  }
  if (q != end_ && (*q == 'e' || *q == 'E')) return read_number_slow();
  const std::string_view literal(p_, static_cast<std::size_t>(q - p_));
  p_ = q;
  return literal;
}

[[gnu::always_inline]] inline NumberParts Reader::read_number_parts() {
  NumberParts n;
  if (failed_) return n;
  // Fast path as in read_number(), adding up the digits as they pass.
  const char* q = p_;
  n.negative = *q == '-';
  if (n.negative) ++q;
  if (q == end_ || !util::is_ascii_digit(*q)) {
    n.literal = read_number_slow();
    return n;
  }
  const char* const first = q;
  std::uint64_t v = 0;
  if (*q == '0') {
    ++q;
  } else {
    detail::take_digits(q, end_, v);
  }
  std::ptrdiff_t count = q - first;
  if (q != end_ && *q == '.') {
    ++q;
    if (q == end_ || !util::is_ascii_digit(*q)) {
      n.literal = read_number_slow();
      return n;
    }
    const char* const point = q;
    detail::take_digits(q, end_, v);
    n.fraction = static_cast<std::int32_t>(q - point);
    count += q - point;
  }
  if (q != end_ && (*q == 'e' || *q == 'E')) {
    n = NumberParts{};
    n.literal = read_number_slow();
    return n;
  }
  n.literal = std::string_view(p_, static_cast<std::size_t>(q - p_));
  p_ = q;
  // Beyond 19 digits the sum has wrapped around; then only the text counts.
  n.exact = count <= 19;
  if (n.exact) {
    n.digits = v;
  } else {
    n.fraction = 0;
  }
  return n;
}

}  // namespace json
