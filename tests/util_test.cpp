#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/ascii.hpp"
#include "util/hex.hpp"
#include "util/quote.hpp"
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

TEST(Quote, EscapesOneSetOfCharactersTheSameWayInEveryForm) {
  struct Case {
    std::string text;
    std::string quoted;  // util::quoted()
    std::string shown;   // util::shown(); with line feeds kept, the same but for them
  };
  const Case cases[] = {
      {"", "\"\"", ""},
      {"plain words, caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80",
       "\"plain words, caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80\"",
       "plain words, caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80"},
      // Only the quoted form marks quotes and backslashes.
      {R"(say "a\b")", R"("say \"a\\b\"")", R"(say "a\b")"},
      // C0 controls: by name where they have one, else as \xNN; DEL too.
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")", R"(\a\b\f\n\r\t\v)"},
      {std::string("\0\x01\x1b[31m\x1f\x7f", 9), R"("\x00\x01\x1b[31m\x1f\x7f")",
       R"(\x00\x01\x1b[31m\x1f\x7f)"},
      // A hyperlink (OSC 8) and a colour (CSI) written with C1 controls.
      {"\x1b]8;;http://x/\x1b\\a\xC2\x9B"
       "2J\xC2\x85",
       R"("\x1b]8;;http://x/\x1b\\a\u009b2J\u0085")", R"(\x1b]8;;http://x/\x1b\a\u009b2J\u0085)"},
      // Bytes that are not valid UTF-8, one escape each: a stray
      // continuation byte, a cut sequence, an overlong form, a surrogate.
      {"\x80 \xC3 \xC0\xAF \xED\xA0\x80 \xFF", R"("\x80 \xc3 \xc0\xaf \xed\xa0\x80 \xff")",
       R"(\x80 \xc3 \xc0\xaf \xed\xa0\x80 \xff)"},
      // Characters that hide or reorder text: bidi controls, zero widths,
      // line and paragraph separators, the byte order mark, tags.
      {"a\xE2\x80\xAE"
       "b\xE2\x81\xA6"
       "c\xE2\x80\x8B"
       "d\xE2\x80\x8F\xE2\x80\xA8\xE2\x80\xA9\xEF\xBB\xBF"
       "\xD8\x9C\xC2\xAD\xF3\xA0\x81\x81",
       R"("a\u202eb\u2066c\u200bd\u200f\u2028\u2029\ufeff\u061c\u00ad\U000e0041")",
       R"(a\u202eb\u2066c\u200bd\u200f\u2028\u2029\ufeff\u061c\u00ad\U000e0041)"},
      // Blanks of other widths, and characters around the escaped ranges,
      // stand as they are.
      {"\xC2\xA0\xE3\x80\x80\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xAF\xEF\xBB\xBE\xF3\xA0\x82\x80",
       "\"\xC2\xA0\xE3\x80\x80\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xAF\xEF\xBB\xBE\xF3\xA0\x82\x80\"",
       "\xC2\xA0\xE3\x80\x80\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xAF\xEF\xBB\xBE\xF3\xA0\x82\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(util::quoted(c.text), c.quoted);
    EXPECT_EQ(util::shown(c.text), c.shown);
    std::string kept = c.shown;
    for (std::size_t at = kept.find("\\n"); at != std::string::npos;
         at = kept.find("\\n", at + 1)) {
      kept.replace(at, 2, "\n");
    }
    EXPECT_EQ(util::shown(c.text, util::LineFeeds::keep), kept);
    EXPECT_EQ(util::shows_as_is(c.text), c.shown == c.text);
  }
  EXPECT_EQ(util::shown("body\n", util::LineFeeds::keep), "body\n");
}

TEST(Quote, ShowsAtMostAKibibyteCutAfterAWholeCharacter) {
  const std::string a1023(1023, 'a');
  const std::string e = "\xC3\xA9";  // two bytes
  const std::string cut = "\xE2\x80\xA6";
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {a1023 + "a", a1023 + "a"},                   // exactly the bound
      {a1023 + "ab", a1023 + "a" + cut},            // one byte beyond it
      {a1023.substr(1) + e, a1023.substr(1) + e},   // a character that ends on it
      {a1023 + e, a1023 + cut},                     // one that would cross it
      {a1023 + "\xFF\xFF", a1023 + "\\xff" + cut},  // a lone byte is a character
      {a1023 + "\x1b" + std::string(4 << 20, '\x1b'), a1023 + "\\x1b" + cut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    EXPECT_EQ(util::shown(c.text), c.shown);
    EXPECT_EQ(util::shows_as_is(c.text), c.text.size() <= util::kShownBytes);
  }
  EXPECT_EQ(util::quoted(a1023 + "\"\""), "\"" + a1023 + "\\\"" + cut + "\"");
  // Four MiB of escapes give a few KiB at most.
  EXPECT_EQ(util::shown(std::string(4 << 20, '\x01')).size(), 4 * util::kShownBytes + cut.size());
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
