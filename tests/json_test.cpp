/*
 * Pins down what the json library accepts, rejects, decodes and writes, down to the exact error
 * text and the bits of each double. Table-driven tests put input and expected result side by side
 * and trace the current entry, so a failure names its case. The randomised tests compare with an
 * independent reference instead: the C++ library's own conversions, a simple linear-search model,
 * or the tree from which the text was written. Number literals go through two routes, straight
 * from the text and through the parts a Reader collects, and both must give the same answer. The
 * tests share no mutable state, and the random ones seed their own generators with constants.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "json/escape.hpp"
#include "json/key_fold.hpp"
#include "json/number.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"

namespace {

// Folds success and failure into one string. No expected message equals the marker for success, so
// a text that wrongly parses fails the comparison instead of passing unnoticed.
std::string error_of(std::string_view text) {
  auto result = json::parse(text);
  return result ? std::string("<no error>") : result.error().message();
}

TEST(JsonSyntax, ErrorsNameTheOffendingCharacterAndTheContext) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The escapes have two levels. An expected '\\x01' is four visible characters in the message,
  // while a single \x01 in the input is the raw byte. The position of the reported character
  // matters too: in 01 the number is complete after the 0, so the 1 is reported as following a
  // top-level value, not as part of a bad number.
  const std::vector<Case> cases = {
      {"", "unexpected end of JSON input"},
      {" \t\r\n", "unexpected end of JSON input"},
      {"[1,2", "unexpected end of JSON input"},
      {"{\"a\":1", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"\"ab\\", "unexpected end of JSON input"},
      {"\"\\u12", "unexpected end of JSON input"},
      {"tru", "unexpected end of JSON input"},
      {"-", "unexpected end of JSON input"},
      {"1.", "unexpected end of JSON input"},
      {"1e+", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{\"a\":}", "invalid character '}' looking for beginning of value"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"{,}", "invalid character ',' looking for beginning of object key string"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"{'a':1}", "invalid character '\\'' looking for beginning of object key string"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[1}", "invalid character '}' after array element"},
      {"{\"a\":1]", "invalid character ']' after object key:value pair"},
      {"1 2", "invalid character '2' after top-level value"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"+1", "invalid character '+' looking for beginning of value"},
      {".5", "invalid character '.' looking for beginning of value"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"fals0", "invalid character '0' in literal false (expecting 'e')"},
      {"nUll", "invalid character 'U' in literal null (expecting 'u')"},
      {"\"\\a\"", "invalid character 'a' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {std::string("\"a\x01\""), "invalid character '\\x01' in string literal"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"a\tb\"", "invalid character '\\t' in string literal"},
      {std::string("\x7f"), "invalid character '\\x7f' looking for beginning of value"},
      {"\\", "invalid character '\\\\' looking for beginning of value"},
      // Bytes beyond ASCII are named as the Latin-1 character of that value.
      {"\xEF\xBB\xBF{}", "invalid character '\xC3\xAF' looking for beginning of value"},
      {"\x85", "invalid character '\\u0085' looking for beginning of value"},
      {"\xA0", "invalid character '\\u00a0' looking for beginning of value"},
      // A syntax error anywhere wins over a value that does not fit.
      {"[1e999,", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of(c.text), c.error);
  }
}

TEST(JsonSyntax, NestingIsLimitedWithoutExhaustingTheStack) {
  // Tests both sides of the boundary: exactly this many nested arrays must parse, and one more
  // must be refused, so an off-by-one in either direction shows.
  const int limit = json::Reader::kMaxDepth;
  const std::string ok = std::string(limit, '[') + std::string(limit, ']');
  EXPECT_TRUE(json::parse(ok).has_value());
  const std::string deep = std::string(limit + 1, '[') + std::string(limit + 1, ']');
  EXPECT_EQ(error_of(deep), "invalid character '[' exceeded max depth");
  // Far deeper input still fails cleanly, also inside skipped values.
  const std::string huge = std::string(1'000'000, '[');
  // The brackets are never closed, so a parser that read to the end would report unexpected end of
  // input. Getting the depth message shows that the parser stops at the first bracket beyond the
  // limit.
  EXPECT_EQ(error_of(huge), "invalid character '[' exceeded max depth");
  EXPECT_EQ(json::parse_object("{\"x\":" + huge).error().message(),
            "invalid character '[' exceeded max depth");
}

TEST(JsonStrings, EscapesAndInvalidUtf8AreResolved) {
  struct Case {
    std::string literal;  // a JSON string, quotes included
    std::string value;
  };
  // In the raw literals the backslashes reach the JSON parser untouched, so the escapes are
  // decoded by the code under test and not by the C++ compiler. Some ordinary literals are split
  // in two because a C++ \x escape swallows every hex digit that follows: "\xFF" and "b" written
  // together would be one escape. Replacement goes byte by byte, so the cut-off sequence E2 82
  // before x gives two U+FFFD, and the encoded surrogate ED A0 80 gives three.
  const std::vector<Case> cases = {
      {R"("")", ""},
      {R"("plain text")", "plain text"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\u0000")", std::string(1, '\0')},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\uD83D\uDE00x")", "\xF0\x9F\x98\x80x"},
      // Unpaired surrogates, each one U+FFFD.
      {R"("\ud800")", "\xEF\xBF\xBD"},
      {R"("\udc00x")", "\xEF\xBF\xBDx"},
      {R"("\ud800\ud800")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\ud800\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {R"("\ud800\n")", "\xEF\xBF\xBD\n"},
      // Valid UTF-8 passes as it is; each invalid byte becomes U+FFFD.
      {"\"h\xC3\xA9llo \xE2\x80\xA8 \xF0\x9F\x98\x80\"",
       "h\xC3\xA9llo \xE2\x80\xA8 \xF0\x9F\x98\x80"},
      {"\"a\xFF"
       "b\"",
       "a\xEF\xBF\xBD"
       "b"},
      {"\"\xC0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xE2\x82x\"", "\xEF\xBF\xBD\xEF\xBF\xBDx"},
      {"\"\xF4\x90\x80\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"x\\n\xFF\"", "x\n\xEF\xBF\xBD"},
      {"\"\x7F\"", "\x7F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    auto v = json::parse(c.literal);
    ASSERT_TRUE(v.has_value()) << v.error().message();
    ASSERT_TRUE(v->is_string());
    EXPECT_EQ(std::get<std::string>(v->v), c.value);
    // The same rules hold for keys.
    auto o = json::parse_object("{" + c.literal + ":1}");
    // The same literal becomes the only key of an object, so key decoding cannot drift away from
    // value decoding.
    ASSERT_TRUE(o.has_value());
    ASSERT_EQ(o->size(), 1u);
    EXPECT_EQ((*o)[0].first, c.value);
  }
}

TEST(JsonNumbers, LiteralsToDoublesAndInt32) {
  struct Case {
    std::string literal;
    std::optional<double> value;  // nullopt: beyond the double range
    // Filled only for a plain integer literal within range. Whole values written as 5.0 or 1e3
    // still expect nullopt, because the spelling decides and not the value; -0 expects 0.
    std::optional<std::int32_t> int32;
  };
  // The smallest positive double, which is what 5e-324 must round to and not to zero.
  const double min_sub = std::numeric_limits<double>::denorm_min();
  // The two ends of the range are treated differently: a literal that is too large has no double
  // at all, while one that is too small becomes a zero that keeps its sign. Rounding is also
  // covered: 9007199254740993 is 2^53 + 1, exactly halfway between two doubles, and goes to the
  // even neighbour 9007199254740992.
  const std::vector<Case> cases = {
      {"0", 0.0, 0},
      {"-0", -0.0, 0},
      {"2147483647", 2147483647.0, INT32_MAX},
      {"-2147483648", -2147483648.0, INT32_MIN},
      {"2147483648", 2147483648.0, std::nullopt},
      {"-2147483649", -2147483649.0, std::nullopt},
      {"12345678901", 12345678901.0, std::nullopt},
      {"5.0", 5.0, std::nullopt},
      {"1e3", 1000.0, std::nullopt},
      {"1E+0", 1.0, std::nullopt},
      {"0.1", 0.1, std::nullopt},
      {"1.7976931348623157e308", 1.7976931348623157e308, std::nullopt},
      {"1.8e308", std::nullopt, std::nullopt},
      {"-1e400", std::nullopt, std::nullopt},
      {"1e99999999999999999999", std::nullopt, std::nullopt},
      {"123456789012345678901234567890e300", std::nullopt, std::nullopt},
      {"4e-320", 4e-320, std::nullopt},
      {"5e-324", min_sub, std::nullopt},
      {"1e-400", 0.0, std::nullopt},
      {"-1e-400", -0.0, std::nullopt},
      {"0.0000000000000000000000000000000000001e-300", 0.0, std::nullopt},
      {"1e-99999999999999999999", 0.0, std::nullopt},
      {"12345678901234567890", 12345678901234567890.0, std::nullopt},
      {"-0.0", -0.0, std::nullopt},
      {"0.3", 0.3, std::nullopt},
      {"0.8333333333333334", 0.8333333333333334, std::nullopt},
      {"123456789012345.6", 123456789012345.6, std::nullopt},
      {"9007199254740992", 9007199254740992.0, std::nullopt},
      {"9007199254740993", 9007199254740992.0, std::nullopt},
      {"9007199254740993.0", 9007199254740992.0, std::nullopt},
      {"9999999999999999999", 9999999999999999999.0, std::nullopt},
      {"0.0000000000000000000001", 1e-22, std::nullopt},
      {"0.00000000000000000000001", 1e-23, std::nullopt},
      {"1e22", 1e22, std::nullopt},
      {"1e23", 1e23, std::nullopt},
      {"2.2250738585072014e-308", 2.2250738585072014e-308, std::nullopt},
      {"-2147483648.0", -2147483648.0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    const auto d = json::to_double(c.literal);
    // Must be fatal, since the lines below dereference the expected value whenever a result
    // exists.
    ASSERT_EQ(d.has_value(), c.value.has_value());
    if (d) {
      EXPECT_EQ(*d, *c.value);
      // -0.0 compares equal to 0.0, so the equality check alone would miss a lost minus sign.
      EXPECT_EQ(std::signbit(*d), std::signbit(*c.value));
    }
    EXPECT_EQ(json::to_int32(c.literal), c.int32);
    // The same through the digits that the reader takes in while scanning.
    json::Reader r(c.literal);
    // Second route: the reader recognises the number and scans it once, handing over parts from
    // which both conversions work.
    ASSERT_EQ(r.peek(), json::Kind::Number);
    const json::NumberParts parts = r.read_number_parts();
    // The parts must cover the whole spelling, neither stopping early nor taking in more, since
    // error messages quote the number as written.
    EXPECT_EQ(parts.literal, c.literal);
    const auto scanned = json::to_double(parts);
    ASSERT_EQ(scanned.has_value(), c.value.has_value());
    if (scanned) {
      EXPECT_EQ(*scanned, *c.value);
      EXPECT_EQ(std::signbit(*scanned), std::signbit(*c.value));
    }
    EXPECT_EQ(json::to_int32(parts), c.int32);
    auto tree = json::parse(c.literal);
    if (c.value) {
      ASSERT_TRUE(tree.has_value()) << tree.error().message();
      EXPECT_EQ(std::get<double>(tree->v), *c.value);
    } else {
      // The literal is valid JSON, so the failure comes from the conversion, and the message
      // repeats the source spelling, for instance 1.8e308.
      EXPECT_EQ(tree.error().message(),
                "json: cannot decode number " + c.literal + " into value of type float64");
    }
  }
}

// Random doubles written in positional form, shortest or with 1 to 19
// digits after the point (short digit strings take the exact one-division
// path, long ones the general conversion), read back bit for bit as
// std::from_chars reads them, through the text and through the reader's
// scan.
TEST(JsonNumbers, PositionalLiteralsMatchTheStandardConversion) {
  // The constant seed repeats the same engine sequence on each run, so a failing literal turns up
  // again.
  std::mt19937_64 rng(7);
  // Drawing the exponent uniformly spreads the magnitudes evenly from 1e-12 to 1e12. Drawing the
  // value itself uniformly would leave hardly any small numbers.
  std::uniform_real_distribution<double> exponent(-12, 12);
  for (int i = 0; i < 20000; ++i) {
    const double x = std::pow(10.0, exponent(rng)) * (rng() % 2 ? 1 : -1);
    // Ample for the longest text here: a sign, about 13 digits before the point and at most 19
    // after it, or the shortest form of a value near 1e-12.
    char buf[128];
    const int digits = 1 + static_cast<int>(rng() % 19);
    // Odd rounds write the shortest text that gives x back. Even rounds cut or pad to the chosen
    // number of digits, so their literal may stand for another double than x.
    const auto end =
        i % 2 ? std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed).ptr
              : std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, digits).ptr;
    const std::string literal(buf, end);
    SCOPED_TRACE(literal);
    // The reference is read from the literal and not taken from x, because the text may have been
    // rounded. With one digit after the point, -1e-12 is written as -0.0, and the expected value
    // is then negative zero.
    double expected = 0;
    std::from_chars(literal.data(), literal.data() + literal.size(), expected);
    const auto d = json::to_double(literal);
    ASSERT_TRUE(d.has_value());
    // Comparing the bytes demands the identical double, including the sign of a zero, which ==
    // would let pass.
    EXPECT_EQ(std::memcmp(&*d, &expected, sizeof expected), 0);
    json::Reader r(literal);
    ASSERT_EQ(r.peek(), json::Kind::Number);
    const auto scanned = json::to_double(r.read_number_parts());
    ASSERT_TRUE(scanned.has_value());
    EXPECT_EQ(std::memcmp(&*scanned, &expected, sizeof expected), 0);
  }
}

TEST(JsonNumbers, DoublesAreWrittenInShortestRoundTripForm) {
  struct Case {
    double value;
    std::string text;
  };
  // Pins the switch between notations on both sides: 0.000001 and 1e20 stay positional, 0.0000001
  // and 1e21 take an exponent. The exponent carries a sign in both directions and no padding
  // zeros, as in 1e-7 and 1e+21.
  const std::vector<Case> cases = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {100000, "100000"},
      {123456789, "123456789"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {1.5e-300, "1.5e-300"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1.2345e22, "-1.2345e+22"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {0.8333333333333334, "0.8333333333333334"},
      // Whole numbers beyond 2^53 with every digit of the value.
      {123456789012345678901.0, "123456789012345683968"},
      {4.35e20, "435000000000000000000"},
      {9007199254740994.0, "9007199254740994"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Text already in the buffer shows that the writer appends and leaves earlier output alone.
    std::string out = "x";
    ASSERT_TRUE(json::append_double(out, c.value).has_value());
    EXPECT_EQ(out, "x" + c.text);
    // The written text must also read back as the value it came from; the shortest digits are only
    // correct if they still identify the double.
    EXPECT_EQ(json::to_double(c.text), c.value);
  }
  struct Bad {
    double value;
    std::string error;
  };
  const std::vector<Bad> bad = {
      {std::nan(""), "json: unsupported value: NaN"},
      {HUGE_VAL, "json: unsupported value: +Inf"},
      {-HUGE_VAL, "json: unsupported value: -Inf"},
  };
  // JSON has no spelling for these values. Besides the message, the loop checks that a refused
  // value leaves the buffer as it was, with no partial text behind.
  for (const auto& b : bad) {
    SCOPED_TRACE(b.error);
    std::string out = "x";
    auto status = json::append_double(out, b.value);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), b.error);
    EXPECT_EQ(out, "x");
  }
}

// What std::to_chars writes for a finite double: its shortest digits and
// their exponent, and the JSON text that the writer makes of them
// (positional from 1e-6 up to 1e21, else an exponent without leading
// zeros).
struct StandardForm {
  // Significant digits without sign or point. They can differ from those in the JSON text:
  // 123456789012345678901.0 has the digits 12345678901234568 with exponent 4, while its JSON text
  // is 123456789012345683968.
  std::string digits;
  int exponent = 0;  // of the digits read as a whole number
  std::string json;
};

StandardForm standard_form(double x) {
  StandardForm out;
  char buf[400];
  // The sign is dropped for the digits only; the JSON text below is made from x itself and so
  // keeps the minus, also for -0.0.
  const double magnitude = std::fabs(x);
  const auto sci = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  const std::string text(buf, sci.ptr);
  const std::size_t e = text.find('e');
  for (std::size_t i = 0; i < e; ++i) {
    if (text[i] != '.') out.digits += text[i];
  }
  // Moves the point from behind the first digit to behind the last. For 1.5e-300 the digits are
  // 15, so the exponent is -300 - 2 + 1 = -301, and 15e-301 is the same number.
  out.exponent = std::stoi(text.substr(e + 1)) - static_cast<int>(out.digits.size()) + 1;
  // Zero is excluded by hand, since it lies below 1e-6 and would otherwise be written with an
  // exponent.
  const bool exponent_form = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  const auto end =
      std::to_chars(buf, buf + sizeof buf, x,
                    exponent_form ? std::chars_format::scientific : std::chars_format::fixed);
  out.json.assign(buf, end.ptr);
  if (exponent_form) {
    const std::size_t at = out.json.find('e');
    // The library pads exponents to two digits and JSON output here does not. In 1e-07 the e is at
    // index 1, so the scan starts at index 3, behind the sign, and one zero is erased, giving
    // 1e-7. The bound in the loop always leaves the last digit, and 1e+21 passes unchanged.
    std::size_t zeros = at + 2;
    while (zeros + 1 < out.json.size() && out.json[zeros] == '0') ++zeros;
    out.json.erase(at + 2, zeros - at - 2);
  }
  return out;
}

// The writer's own shortest digits against the C++ library's, on random
// bit patterns and on the doubles where the method has its edges: powers
// of two and ten, subnormals, whole numbers about 2^53, short mantissas
// (ties between two decimals), the range's ends and floats widened.
TEST(JsonNumbers, ShortestDigitsMatchTheStandardConversion) {
  std::vector<double> values;
  std::mt19937_64 rng(11);
  for (int i = 0; i < 1000000; ++i) {
    // Random bits reach every binary exponent about equally often, which a uniform distribution
    // over values would not. Patterns that spell an infinity or NaN are dropped.
    const double x = std::bit_cast<double>(rng());
    if (std::isfinite(x)) values.push_back(x);
  }
  // These exponents span all powers of two that a double can hold, from the smallest subnormal up.
  // At a normal power of two the gap to the next lower double is half the gap to the next higher
  // one, so the interval in which digits may be chosen is lopsided.
  for (int e = -1074; e <= 1023; ++e) {
    values.push_back(std::ldexp(1.0, e));
    values.push_back(std::nextafter(std::ldexp(1.0, e), 0.0));
    // At most twelve significant bits, scaled to lie at or below 2^e. Near the bottom of the range
    // the result may round or become zero.
    values.push_back(std::ldexp(static_cast<double>(1 + rng() % 4096), e - 12));
  }
  for (int e = -323; e <= 308; ++e) {
    // strtod gives the double nearest to the decimal power, whereas repeated multiplication could
    // land on a neighbour. The values next to it check that the short form 1eN is not given to the
    // wrong double.
    const double p = std::strtod(("1e" + std::to_string(e)).c_str(), nullptr);
    // Five times the largest power overflows to infinity; the main loop skips it.
    values.insert(values.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, HUGE_VAL), 5 * p});
  }
  // The spacing of doubles grows from 1 to 2 at 2^53. Above it the odd integers are rounded in the
  // cast, so some values occur twice, which does no harm.
  for (std::int64_t k = -300; k <= 300; ++k) {
    values.push_back(static_cast<double>((std::int64_t{1} << 53) + k));
  }
  for (int i = 0; i < 20000; ++i) {
    // A widened float has a short binary mantissa but often needs many decimal digits as a double.
    // Some of these patterns are infinities or NaNs, filtered out later.
    values.push_back(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(rng()))));
    values.push_back(static_cast<double>(rng() % 100000000) / 1e6);
    // Bit patterns below 4096 are zero and the smallest subnormals, where few significant bits
    // remain and the shortest text may be a single digit.
    values.push_back(std::bit_cast<double>(rng() % 4096));
  }
  values.insert(values.end(),
                {std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                 std::numeric_limits<double>::denorm_min(), 0.0, -0.0});
  for (const double x : values) {
    if (!std::isfinite(x)) continue;
    const StandardForm want = standard_form(x);
    // The digit generator gets the magnitude only. The sign is the business of append_double,
    // which is checked with the signed value further down.
    const json::ShortestDecimal d = json::shortest_decimal(std::fabs(x));
    // The digits are taken with their count, not as a terminated string. The bit pattern goes into
    // the message because it identifies the double exactly.
    ASSERT_EQ(std::string(d.digits, static_cast<std::size_t>(d.count)), want.digits)
        << std::bit_cast<std::uint64_t>(x);
    ASSERT_EQ(d.exponent, want.exponent) << std::bit_cast<std::uint64_t>(x);
    std::string out;
    ASSERT_TRUE(json::append_double(out, x).has_value());
    ASSERT_EQ(out, want.json) << std::bit_cast<std::uint64_t>(x);
  }
}

TEST(JsonTree, ObjectsKeepFirstPlaceAndLaterValueOfRepeatedKeys) {
  auto v = json::parse(R"( {"b":1,"a":[true,false,null,"s",{}],"b":{"x":2},"c":-0.5} )");
  ASSERT_TRUE(v.has_value()) << v.error().message();
  json::Object inner{{"x", json::Value{2.0}}};
  json::Array list{json::Value{true}, json::Value{false}, json::Value{}, json::Value{"s"},
                   json::Value{json::Object{}}};
  // Key b stays in front, where it first appeared, but holds the object given by its second
  // occurrence.
  json::Object expected{
      {"b", json::Value{inner}}, {"a", json::Value{list}}, {"c", json::Value{-0.5}}};
  EXPECT_EQ(*v, json::Value{expected});

  // Large objects find repeats through their index, and objects whose
  // keys have so far come in ascending order through the last key alone:
  // compare with a model, for keys in random order and for a long
  // ascending run (repeating its last key) that later repeats earlier keys.
  std::mt19937 rng(7);
  // 3000 draws from 700 possible keys guarantee many repeats at all distances.
  std::vector<std::string> shuffled;
  for (int i = 0; i < 3000; ++i) shuffled.push_back("k" + std::to_string(rng() % 700));
  std::vector<std::string> ascending;
  // All numbers have three digits, so the string order is the numeric order and the run really
  // ascends. The multiples of 7, such as 105, come twice in a row and repeat the last key without
  // breaking the order.
  for (int i = 100; i < 140; ++i) {
    ascending.push_back("k" + std::to_string(i));
    if (i % 7 == 0) ascending.push_back("k" + std::to_string(i));
  }
  // Breaks the ascending run: keys up to k139 repeat earlier members, while k140 to k159 are new
  // the first time they are drawn.
  for (int i = 0; i < 200; ++i) ascending.push_back("k" + std::to_string(100 + rng() % 60));
  for (const auto& keys : {shuffled, ascending}) {
    std::string text = "{";
    std::vector<std::pair<std::string, double>> model;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const std::string& key = keys[i];
      // The value is the position in the text, so each occurrence is distinguishable. If a key
      // stands at positions 5 and 9, the member must keep the place earned at 5 and hold 9.
      const double value = static_cast<double>(i);
      if (i > 0) text += ",";
      text += "\"" + key + "\":" + std::to_string(i);
      // A linear search over the pairs is slow but plainly correct, and it shares nothing with the
      // lookup under test.
      auto it = std::find_if(model.begin(), model.end(), [&](auto& m) { return m.first == key; });
      if (it != model.end()) {
        it->second = value;
      } else {
        model.emplace_back(key, value);
      }
    }
    text += "}";
    auto big = json::parse_object(text);
    ASSERT_TRUE(big.has_value());
    ASSERT_EQ(big->size(), model.size());
    // Walks both by index, so the order of the members is checked along with their values.
    for (std::size_t i = 0; i < model.size(); ++i) {
      EXPECT_EQ((*big)[i].first, model[i].first);
      EXPECT_EQ(std::get<double>((*big)[i].second.v), model[i].second);
    }
  }
}

// Strings and keys are scanned eight bytes at a time: each byte that ends
// the plain run (quote, escape, control byte, non-ASCII, invalid UTF-8)
// at every offset of the word, with plain bytes on both sides.
TEST(JsonTree, StringBytesAtEveryOffsetOfAWord) {
  struct Case {
    std::string raw;      // as it stands between the plain runs
    std::string decoded;  // empty with `fails`
    bool fails = false;
  };
  const std::vector<Case> cases = {
      {"\\n", "\n"},
      {"\\\"", "\""},
      {"\x7F", "\x7F"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xFF", "\xEF\xBF\xBD"},
      {" ~", " ~"},
      {"\x01", "", true},
      {"\x1F", "", true},
  };
  for (const Case& c : cases) {
    // Prefixes of 0 to 16 bytes put the special byte at each position of two whole words and at
    // the start of a third.
    for (std::size_t before = 0; before < 17; ++before) {
      const std::string head(before, 'a');
      // Nine bytes are longer than a word, so scanning has to resume and cross another word after
      // the special byte.
      const std::string tail(9, 'b');
      const std::string body = head + c.raw + tail;
      // The body serves as key and as value, since both need scanning. The bare prefix is a second
      // key; it lacks the tail and so cannot coincide with the first, not even when it is empty.
      const std::string text = "{\"" + body + "\":\"" + body + "\",\"" + head + "\":1}";
      auto v = json::parse_object(text);
      SCOPED_TRACE(text);
      if (c.fails) {
        EXPECT_FALSE(v.has_value());
        continue;
      }
      ASSERT_TRUE(v.has_value()) << v.error().message();
      const std::string expected = head + c.decoded + tail;
      ASSERT_EQ(v->size(), 2u);
      EXPECT_EQ((*v)[0].first, expected);
      EXPECT_EQ((*v)[0].second, json::Value{expected});
      EXPECT_EQ((*v)[1].first, head);
    }
  }
}

TEST(JsonTree, TopLevelOfParseObject) {
  struct Case {
    std::string text;
    std::string error;  // empty: success
    std::size_t members = 0;
  };
  // A top-level null counts as an empty object. Other kinds are refused, but only once the whole
  // text has proved to be valid JSON: [1] alone gives the type error, while [1] 2 gives the syntax
  // error. A number is quoted as spelled, -12.50e1, and not as its value.
  const std::vector<Case> cases = {
      {"{\"a\":1,\"b\":2}", "", 2},
      {" null ", "", 0},
      {"{}", "", 0},
      {"[1]", "json: cannot decode array into value of type object"},
      {"\"s\"", "json: cannot decode string into value of type object"},
      {"-12.50e1", "json: cannot decode number -12.50e1 into value of type object"},
      {"true", "json: cannot decode bool into value of type object"},
      {"[1] 2", "invalid character '2' after top-level value"},
      {"[1", "unexpected end of JSON input"},
      {"{\"a\":1e999}", "json: cannot decode number 1e999 into value of type float64"},
      {"", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto o = json::parse_object(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(o.has_value()) << o.error().message();
      EXPECT_EQ(o->size(), c.members);
    } else {
      ASSERT_FALSE(o.has_value());
      EXPECT_EQ(o.error().message(), c.error);
    }
  }
}

TEST(JsonTree, FindMemberPrefersExactThenFirstFolded) {
  // The order of the members is part of the test, because it decides between several that match
  // only after folding. U+212A, the Kelvin sign, folds to k, and U+017F, the long s, folds to s.
  auto o = json::parse_object(
      R"({"Number":1,"number":2,"NUMBER":3,"message":"m","DOCUMENTATION_URL":"d",)"
      R"("to\u212Aen":"kelvin","\u017Fize":"long s","TOKEN":"upper"})");
  ASSERT_TRUE(o.has_value());
  struct Case {
    std::string key;
    std::optional<json::Value> value;
  };
  // An exact match wins even when it stands later: number finds 2 although Number comes first.
  // Without an exact match the first folded one counts, so nUmBeR finds 1 and token finds the
  // member spelled with the Kelvin sign, not TOKEN.
  const std::vector<Case> cases = {
      {"number", json::Value{2.0}},
      {"NUMBER", json::Value{3.0}},
      {"nUmBeR", json::Value{1.0}},
      {"Message", json::Value{"m"}},
      {"documentation_url", json::Value{"d"}},
      {"token", json::Value{"kelvin"}},
      {"TOKEN", json::Value{"upper"}},
      {"size", json::Value{"long s"}},
      {"SIZE", json::Value{"long s"}},
      {"errors", std::nullopt},
      {"numbe", std::nullopt},
      {"numberr", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const json::Value* found = json::find_member(*o, c.key);
    // A missing key is reported as a null pointer, so presence is settled before the value is
    // compared.
    ASSERT_EQ(found != nullptr, c.value.has_value());
    if (found) {
      EXPECT_EQ(*found, *c.value);
    }
  }
  struct Fold {
    std::string a, b;
    bool equal;
  };
  const std::vector<Fold> folds = {
      {"total_tokens", "TOTAL_TOKENS", true},
      {"total_to\xE2\x84\xAA"
       "ens",
       "total_tokens", true},
      {"\xC5\xBFtat", "Stat", true},
      {"\xE2\x84\xAA", "\xC5\xBF", false},
      {"\xC3\xA9", "\xC3\x89", false},  // only what can fold onto ASCII
      {"a_b", "a-b", false},
      {"", "", true},
      {"k", "", false},
  };
  for (const auto& f : folds) {
    SCOPED_TRACE(f.a + " / " + f.b);
    EXPECT_EQ(json::fold_equal(f.a, f.b), f.equal);
    // Asked both ways round, since the two spellings may differ in byte length and the comparison
    // must not depend on which one comes first.
    EXPECT_EQ(json::fold_equal(f.b, f.a), f.equal);
  }
}

// Random trees written as JSON text and read back must come back equal.
class RandomTree {
 public:
  explicit RandomTree(unsigned seed) : rng_(seed) {}

  json::Value value(int depth) {
    // Below depth 4 any kind may come, from there on only the four leaf kinds. This ends the
    // recursion: containers appear at depths 0 to 3 at most.
    switch (pick(depth > 3 ? 4 : 6)) {
      case 0:
        return json::Value{};
      case 1:
        return json::Value{pick(2) == 0};
      case 2:
        return json::Value{number()};
      case 3:
        return json::Value{text()};
      case 4: {
        json::Array a;
        for (int n = pick(5); n > 0; --n) a.push_back(value(depth + 1));
        return json::Value{std::move(a)};
      }
      default: {
        json::Object o;
        // Up to four attempts, including none, so empty objects occur. A key already used is
        // skipped, because the parser would merge the two members and the tree could not come back
        // equal.
        for (int n = pick(5); n > 0; --n) {
          std::string k = text();
          bool seen = false;
          for (auto& m : o) seen = seen || m.first == k;
          if (!seen) o.emplace_back(std::move(k), value(depth + 1));
        }
        return json::Value{std::move(o)};
      }
    }
  }

  // Appends to a parameter instead of returning the text, as the fatal ASSERT inside needs a
  // function returning void. A value has one kind, so just one of the branches applies. The uneven
  // spaces, tabs and newlines around the punctuation make the reader skip whitespace between
  // tokens as well.
  static void write(std::string& out, const json::Value& v) {
    if (v.is_null()) out += "null";
    if (v.is_bool()) out += std::get<bool>(v.v) ? "true" : "false";
    if (v.is_number()) {
      ASSERT_TRUE(json::append_double(out, std::get<double>(v.v)).has_value());
    }
    if (v.is_string()) json::append_string_literal(out, std::get<std::string>(v.v));
    if (v.is_array()) {
      out += "[ ";
      const auto& a = std::get<json::Array>(v.v);
      for (std::size_t i = 0; i < a.size(); ++i) {
        // Separators go in front of every element but the first, as JSON allows no trailing comma.
        if (i) out += " ,\n";
        write(out, a[i]);
      }
      out += "]";
    }
    if (v.is_object()) {
      out += "{\t";
      const auto& o = std::get<json::Object>(v.v);
      for (std::size_t i = 0; i < o.size(); ++i) {
        if (i) out += ",";
        json::append_string_literal(out, o[i].first);
        out += " : ";
        write(out, o[i].second);
      }
      out += "}";
    }
  }

 private:
  // Gives 0 to n - 1, so n must be positive.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  double number() {
    switch (pick(3)) {
      case 0:
        return static_cast<double>(static_cast<std::int32_t>(rng_()));
      case 1:
        return std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
      default: {
        // Two 32-bit draws fill the 64 bits of a double, reaching extreme exponents that the other
        // two cases do not.
        std::uint64_t bits = (static_cast<std::uint64_t>(rng_()) << 32) | rng_();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // Infinities and NaNs become zero, since append_double refuses them.
        return std::isfinite(d) ? d : 0.0;
      }
    }
  }
  std::string text() {
    // Each piece is valid UTF-8 by itself, so any sequence of them is too; an invalid byte would
    // come back as U+FFFD and break the comparison. The NUL piece is built by length, because the
    // literal "\0" would convert to an empty string.
    static const std::vector<std::string> pieces = {"a",
                                                    "Z",
                                                    " ",
                                                    "\"",
                                                    "\\",
                                                    "/",
                                                    "\n",
                                                    "\t",
                                                    std::string(1, '\0'),
                                                    "\x1f",
                                                    "<",
                                                    "&",
                                                    "\xC3\xA9",
                                                    "\xE2\x80\xA8",
                                                    "\xF0\x9F\x98\x80",
                                                    "\xE2\x84\xAA",
                                                    "key",
                                                    "\x7F"};
    std::string s;
    // Joins zero to five pieces, so empty strings occur, as values and as keys.
    for (int n = pick(6); n > 0; --n)
      s += pieces[static_cast<std::size_t>(pick(static_cast<int>(pieces.size())))];
    return s;
  }
  // Every draw advances this one engine, so adding or reordering a draw changes all trees that
  // follow.
  std::mt19937 rng_;
};

TEST(JsonTree, RandomTreesRoundTripThroughText) {
  RandomTree gen(20261220);
  for (int i = 0; i < 300; ++i) {
    // Each round takes the next tree from the same generator, so the trees differ while the whole
    // series stays repeatable.
    const json::Value original = gen.value(0);
    std::string text;
    RandomTree::write(text, original);
    SCOPED_TRACE(text);
    auto back = json::parse(text);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, original);
  }
}

}  // namespace
