#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/ascii.hpp"
#include "util/hex.hpp"
#include "util/scheme.hpp"
#include "util/utf8.hpp"

namespace {

TEST(Utf8, DecodesStrictSequencesOnly) {
  struct Case {
    std::string bytes;
    std::size_t length;  // 0: invalid
    std::uint32_t code_point;
  };
  const std::vector<Case> cases = {
      {"a", 1, 'a'},
      {"\x7F", 1, 0x7F},
      {"\xC2\x80", 2, 0x80},
      {"\xDF\xBF", 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xED\x9F\xBF", 3, 0xD7FF},
      {"\xEE\x80\x80", 3, 0xE000},
      {"\xE2\x80\xA8", 3, 0x2028},
      {"\xEF\xBF\xBF", 3, 0xFFFF},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xC3\xA9z", 2, 0xE9},  // only the first sequence is read
      {"\x80", 0, 0},          // continuation byte alone
      {"\xBF", 0, 0},
      {"\xC0\x80", 0, 0},          // overlong U+0000
      {"\xC1\xBF", 0, 0},          // overlong U+007F
      {"\xE0\x9F\xBF", 0, 0},      // overlong U+07FF
      {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong U+FFFF
      {"\xED\xA0\x80", 0, 0},      // surrogate U+D800
      {"\xED\xBF\xBF", 0, 0},      // surrogate U+DFFF
      {"\xF4\x90\x80\x80", 0, 0},  // U+110000
      {"\xF5\x80\x80\x80", 0, 0},
      {"\xFF", 0, 0},
      {"\xC3", 0, 0},  // cut short
      {"\xE2\x82", 0, 0},
      {"\xF0\x9F\x98", 0, 0},
      {"\xC3(", 0, 0},  // continuation byte missing
      {"\xE2(\xA1", 0, 0},
      {"\xF0\x9F(\x80", 0, 0},
      {"\xF0\x9F\x98(", 0, 0},
  };
  for (const auto& c : cases) {
    const util::Utf8Sequence got = util::decode_utf8(c.bytes);
    EXPECT_EQ(got.length, c.length) << testing::PrintToString(c.bytes);
    if (c.length != 0) {
      EXPECT_EQ(got.code_point, c.code_point) << testing::PrintToString(c.bytes);
    }
  }
}

TEST(Utf8, ValidatesWholeTextsAndEncodesBack) {
  EXPECT_TRUE(util::is_valid_utf8(""));
  EXPECT_TRUE(util::is_valid_utf8("caf\xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(util::is_valid_utf8("caf\xC3"));
  EXPECT_FALSE(util::is_valid_utf8("a\xED\xA0\x80z"));
  for (const std::uint32_t cp :
       {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string text;
    util::append_utf8(text, cp);
    const util::Utf8Sequence back = util::decode_utf8(text);
    EXPECT_EQ(back.length, text.size()) << cp;
    EXPECT_EQ(back.code_point, cp);
  }
}

TEST(Hex, EncodesInEitherCaseAndDecodesBoth) {
  std::string out;
  util::append_hex(out, 0x1F, 2);
  util::append_hex(out, 0xABCD, 4, util::HexCase::upper);
  util::append_hex(out, 0x10FFFF, 8);
  util::append_hex(out, 0x7, 2);
  EXPECT_EQ(out, "1fABCD0010ffff07");

  const unsigned char digest[] = {0x00, 0x09, 0xA0, 0xFF};
  EXPECT_EQ(util::hex_encode(digest), "0009a0ff");
  EXPECT_EQ(util::hex_encode({}), "");

  const std::string digits = "0123456789abcdefABCDEF";
  const std::vector<int> values = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                   11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (std::size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(util::hex_value(digits[i]), values[i]);
  for (const char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xC3'}) {
    EXPECT_EQ(util::hex_value(c), -1) << static_cast<int>(c);
  }
}

TEST(Ascii, ClassesAndFoldingLeaveOtherBytesAlone) {
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    const bool upper = i >= 'A' && i <= 'Z';
    const bool lower = i >= 'a' && i <= 'z';
    const bool digit = i >= '0' && i <= '9';
    EXPECT_EQ(util::is_ascii_upper(c), upper) << i;
    EXPECT_EQ(util::is_ascii_lower(c), lower) << i;
    EXPECT_EQ(util::is_ascii_digit(c), digit) << i;
    EXPECT_EQ(util::is_ascii_alnum(c), upper || lower || digit) << i;
    EXPECT_EQ(util::ascii_lower(c), upper ? static_cast<char>(i + 32) : c) << i;
  }
  EXPECT_TRUE(util::ascii_iequals("Content-Type", "content-TYPE"));
  EXPECT_FALSE(util::ascii_iequals("\xC3\x89", "\xC3\xA9"));  // no folding beyond ASCII
  EXPECT_FALSE(util::ascii_iequals("data", "dat"));
  EXPECT_EQ(util::ascii_lowered("HTTPS://H\xC3\x89/P"), "https://h\xC3\x89/p");
}

TEST(Scheme, SplitsALetterLedNameBeforeTheFirstColon) {
  struct Case {
    std::string_view text;
    bool valid;
    bool has_scheme;
    std::string_view scheme;
    std::string_view rest;
  };
  const std::vector<Case> cases = {
      {"HTTPS://h/p", true, true, "HTTPS", "//h/p"},
      {"a+b-c.d9:x", true, true, "a+b-c.d9", "x"},
      {"mailto:", true, true, "mailto", ""},
      {":x", false, false, "", ""},
      {"", true, false, "", ""},
      {"9p:x", true, false, "", "9p:x"},  // must begin with a letter
      {"127.0.0.1:80/x", true, false, "", "127.0.0.1:80/x"},
      {"/a:b", true, false, "", "/a:b"},
      {"a_b:c", true, false, "", "a_b:c"},                  // '_' ends the scan
      {"caf\xC3\xA9:x", true, false, "", "caf\xC3\xA9:x"},  // no bytes beyond ASCII
      {"noscheme", true, false, "", "noscheme"},
  };
  for (const auto& c : cases) {
    const util::SchemeSplit split = util::split_scheme(c.text);
    EXPECT_EQ(split.valid, c.valid) << c.text;
    EXPECT_EQ(split.has_scheme, c.has_scheme) << c.text;
    EXPECT_EQ(split.scheme, c.scheme) << c.text;
    EXPECT_EQ(split.rest, c.rest) << c.text;
  }
}

}  // namespace
