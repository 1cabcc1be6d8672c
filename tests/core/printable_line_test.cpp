#include <gtest/gtest.h>

#include "log/printable_line.h"
#include "tests/core/test_text.h"

namespace {

// Each character at an edge of a range the monitor shows by name or code,
// and its neighbour on the other side of that edge, between two letters.
TEST(PrintableLine, EveryEdgeOfTheEscapedRanges) {
  struct Row {
    const char* name;
    char16_t c;
    WideString shown;
  };
  const Row rows[] = {
      {"NUL", 0x00, u"<U+0000>"},
      {"backspace", 0x08, u"<U+0008>"},
      {"tab", 0x09, u"<TAB>"},
      {"line feed", 0x0A, u"<LF>"},
      {"vertical tab", 0x0B, u"<U+000B>"},
      {"form feed", 0x0C, u"<U+000C>"},
      {"carriage return", 0x0D, u"<CR>"},
      {"shift out", 0x0E, u"<U+000E>"},
      {"escape", 0x1B, u"<U+001B>"},
      {"last C0 control", 0x1F, u"<U+001F>"},
      {"blank", 0x20, u" "},
      {"tilde", 0x7E, u"~"},
      {"DEL", 0x7F, u"<U+007F>"},
      {"first C1 control", 0x80, u"<U+0080>"},
      {"next line", 0x85, u"<U+0085>"},
      {"last C1 control", 0x9F, u"<U+009F>"},
      {"no-break space", 0xA0, u"\u00A0"},
      {"before the line separator", 0x2027, u"\u2027"},
      {"line separator", 0x2028, u"<U+2028>"},
      {"paragraph separator", 0x2029, u"<U+2029>"},
      {"after the paragraph separator", 0x202A, u"\u202A"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const WideString line = u"a" + WideString(1, row.c) + u"b";
    const WideString expected = u"a" + row.shown + u"b\n";
    const WideString printed = PrintableLine(line);
    EXPECT_EQ(printed, expected) << Utf8(printed);
  }
}

// The line's own end goes, whatever its form; a break inside stays visible.
TEST(PrintableLine, OnlyTheLinesOwnEndIsDropped) {
  struct Row {
    const char* name;
    WideString line;
    WideString expected;
  };
  const Row rows[] = {
      {"CR LF", u"a\r\n", u"a\n"},
      {"LF", u"a\n", u"a\n"},
      {"several", u"a\r\n\r\n", u"a\n"},
      {"none", u"a", u"a\n"},
      {"empty", u"", u"\n"},
      {"inside", u"a\r\n[Error] forged\r\n", u"a<CR><LF>[Error] forged\n"},
      {"trailing blank stays", u"a \r\n", u"a \n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(PrintableLine(row.line), row.expected) << Utf8(PrintableLine(row.line));
  }
}

}  // namespace
