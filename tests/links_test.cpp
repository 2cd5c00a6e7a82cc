#include "links/links.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  std::string text;
  bool expected;
};

TEST(IsRequestUri, DecidesByShapeSchemeAndPath) {
  const Case cases[] = {
      {"*", true},
      {"/", true},
      {"/x", true},
      {"/a%41b", true},
      {"/a b", true},     // a path may hold blanks
      {"//a b", true},    // without a scheme "//" is just path
      {"/path?", true},   // lone trailing '?'
      {"/ok?%zz", true},  // the query is not examined
      {"/a%zz", false},
      {"/a%2", false},
      {"/a%", false},
      {"/a#%zz", false},  // '#' is part of the path
      {"//x%zz", false},
      {"Error: timeout", true},  // scheme "Error"
      {"x:", true},
      {"x:%zz", true},  // opaque rest is not examined
      {"http:%zz", true},
      {"http:/%zz", false},
      {"a+b.c-d:rest", true},
      {"mailto:a@b", true},
      {"12:30", false},  // digit first: no scheme, no '/'
      {"1http://x", false},
      {"-x:/y", false},
      {"a_b:c", false},  // '_' ends the scheme: none
      {"a b", false},
      {"demo", false},
      {":foo", false},
      {":/x", false},
      {"", false},
      {"/a\tb", false},  // control bytes anywhere
      {"Error:\ntimeout", false},
      {"/x\x7f", false},
      {"/x\xc3\xa9", true},  // non-ASCII bytes pass through
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(links::is_request_uri(c.text), c.expected);
  }
}

TEST(IsRequestUri, ChecksTheAuthorityAfterSchemeSlashSlash) {
  const Case cases[] = {
      {"https://host", true},
      {"http://example.com/path", true},
      {"http://host:/", true},  // empty port
      {"http://host:8080/x", true},
      {"http://host:8a/", false},
      {"http://a b/", false},
      {"http://h{x}/", false},
      {"http://h|/", false},
      {"http://ho\"st/", true},  // the host allows the double quote
      {"http://h<x>/", true},
      {"http://h\xc3\xa9st/", true},  // raw non-ASCII host
      {"http://h%C3%A9st/", true},    // escapes of bytes from 0x80 up
      {"http://h%41/", false},        // escape of an ASCII byte
      {"http://h%25/", true},         // "%25" is allowed anyway
      {"http://a%/", false},
      {"http://x/%zz", false},  // the path after the authority
      {"http://x/ok?%zz", true},
      // Brackets.
      {"http://[::1]:80/", true},
      {"http://[::1]/", true},
      {"http://[::1]:/", true},
      {"http://[::1/", false},    // no ']'
      {"http://[::1]x/", false},  // after ']' only a port
      {"http://[::1]:8a/", false},
      {"http://[%41]/", false},  // no zone: host escape rules
      // Zone identifiers: from the first "%25" to the last ']'.
      {"http://[fe80::1%25eth0]/", true},
      {"http://[fe80::1%250]/", true},
      {"http://[fe80::1%25en%200]/", true},  // escaped blank
      {"http://[fe80::1%25a%2Db]/", true},   // escaped '-', allowed raw
      {"http://[fe80::1%25a%25b]/", true},
      {"http://[fe80::1%25eth%2F0]/", false},  // '/' may not be in a host
      {"http://[fe80::1%25eth%C3%A9]/", false},
      {"http://[fe80::1%25eth%zz]/", false},
      {"http://[fe80::1%25a b]/", false},  // raw blank in the zone
      // User part: before the last '@'.
      {"https://user:pa%20ss@host/", true},
      {"http://a@b@c/", true},
      {"http://-._:~!$&'()*+,;=@h/", true},
      {"http://us er@host/", false},
      {"http://us%zz@host/", false},
      {"http://us\"er@host/", false},
      {"http://\xc3\xbc@host/", false},  // non-ASCII in the user part
      {"http://user@a b/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(links::is_request_uri(c.text), c.expected);
  }
}

TEST(HasScriptScheme, FindsScriptSchemesInAnyCase) {
  const Case cases[] = {
      {"javascript:alert(1)", true},
      {"JavaScript:alert(1)", true},
      {"VBSCRIPT:msgbox", true},
      {"data:text/html,<script>x</script>", true},
      {"DaTa:,x", true},
      {"javascript", false},
      {" javascript:x", false},  // not a scheme: does not pass as a link either
      {"javascripts:x", false},
      {"java script:x", false},
      {"datax:y", false},
      {"/javascript:x", false},
      {"http://x/javascript:y", false},
      {"mailto:a@b", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(links::has_script_scheme(c.text), c.expected);
  }
}

TEST(IsSingleAddress, AcceptsTheThreeFormsOfOneMailbox) {
  const Case cases[] = {
      // A bare address, then only blanks, tabs and comments.
      {"a@b", true},
      {"john.doe@example.com", true},
      {"  \ta@b", true},
      {"a@ \tb", true},
      {"a@b\t ", true},
      {"a@b (comment)", true},
      {"a@b(comment) (another)", true},
      {"a@b (outer (nested) x)", true},
      {"a@b (esc \\) paren)", true},
      {"a@b (line\nfeed)", true},
      {"!#$%&'*+-/=?^_`{|}~@x", true},
      {"\xc3\xbcn\xc3\xaf@c\xc3\xb6"
       "d\xc3\xa9.example",
       true},
      {"\"john doe\"@example.com", true},
      {"\"a\\\"b\"@c", true},
      {"\"a\\\tb\"@c", true},
      {"\"a(b)<c>\"@d", true},
      // [display name] <address>.
      {"John Doe <john@example.com>", true},
      {"<a@b>", true},
      {"< a@b>", true},
      {"Name<a@b>", true},
      {"\"Doe, John\" <j@d>", true},
      {"John (x) Doe <a@b>", true},
      {"J. R. \"Bob\" Dobbs <a@b>", true},
      {"J\xc3\xb6hn <a@b>", true},
      {"Name <a@b> (trailing)", true},
      // A group of exactly one member.
      {"Team: a@b;", true},
      {"Team:a@b;", true},
      {"Team: John <a@b>;", true},
      {"Team: a@b (c) ; (d)", true},
      {"Team:;", false},
      {"Team: ;", false},
      {"Team: a@b, c@d;", false},
      {"Team: a@b", false},
      {": a@b;", false},
      {"A: B: a@b;;", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(links::is_single_address(c.text), c.expected);
  }
}

TEST(IsSingleAddress, RefusesMalformedAndUnsupportedTexts) {
  const Case cases[] = {
      {"", false},
      {"  ", false},
      {"ab", false},
      {"a b", false},
      {"Name", false},
      {"Name a@b", false},
      {"@b", false},
      {"a@", false},
      {"a@ ", false},
      {"a @b", false},
      {"a@b@c", false},
      {"a@b c", false},
      {"a@b.c <x@y>", false},  // begins with an address: first form only
      {"a@b\nc", false},
      {".a@b", false},
      {"a.@b", false},
      {"a..b@c", false},
      {"a@b..c", false},
      {"a@.b", false},
      {"a@b.", false},
      {"a@[127.0.0.1]", false},  // domain literals are not accepted
      {"Name <a@[1.2.3.4]>", false},
      {"\"\"@b", false},  // empty quoted local part
      {"\"abc@b", false},
      {"\"a\x01\"@b", false},
      {"\"a\\\x01\"@b", false},
      {"\"a\\\xc3\xa9\"@b", false},  // backslash before a non-ASCII character
      {"a@b (unclosed", false},
      {"a@b (x))", false},
      {"John (unclosed <a@b>", false},
      {"Name <a@b", false},
      {"Name <a@b >", false},
      {"Name <a@b> x", false},
      {"Name <<a@b>>", false},
      {"mailto:a@b", false},
      // Invalid UTF-8 anywhere, comments included.
      {"a@b\xff", false},
      {"a@b (\xc3)", false},
      {"\xc0\xaf@b", false},          // overlong
      {"\xed\xa0\x80@b", false},      // surrogate
      {"\xf4\x90\x80\x80@b", false},  // above U+10FFFF
      {"\xe2\x82@b", false},          // cut short
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(links::is_single_address(c.text), c.expected);
  }
}

}  // namespace
