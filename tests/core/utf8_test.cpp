/*
 * Checks the conversion from UTF-16 for sequences of one to four bytes, including both ends of the
 * two- and three-byte ranges, and that an unpaired surrogate becomes U+FFFD (EF BF BD) without
 * swallowing the unit after it.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace {

TEST(Utf8FromUtf16, EachLengthOfSequenceAndLoneSurrogates) {
  struct Row {
    const char* name;
    WideString text;
    std::string utf8;
  };
  // A universal character name cannot stand for a surrogate, so the lone ones are built from
  // char16_t values. In the last row D800 has no low partner and is replaced, while D83D and DE00
  // still combine to U+1F600.
  const Row rows[] = {
      {"empty", u"", ""},
      {"ASCII, the last one-byte unit", u"a\u007F", "a\x7F"},
      {"two bytes, both ends", u"\u0080\u07FF", "\xC2\x80\xDF\xBF"},
      {"three bytes, both ends", u"\u0800\uFFFF", "\xE0\xA0\x80\xEF\xBF\xBF"},
      {"Chinese", u"\u9519\u8BEF", "\xE9\x94\x99\xE8\xAF\xAF"},
      {"a surrogate pair, four bytes", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"the last code point", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {"lone high surrogate", WideString(1, char16_t{0xD800}) + u"x", "\xEF\xBF\xBDx"},
      {"lone low surrogate", WideString(1, char16_t{0xDC00}), "\xEF\xBF\xBD"},
      {"high surrogate at the end", u"x" + WideString(1, char16_t{0xDBFF}), "x\xEF\xBF\xBD"},
      {"two high surrogates, then a pair", WideString{char16_t{0xD800}, char16_t{0xD83D}, char16_t{0xDE00}},
       "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Utf8FromUtf16(row.text), row.utf8);
  }
}

}  // namespace
