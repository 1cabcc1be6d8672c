/*
 * Checks how a debug line becomes one line of the log file: a time stamp, the process id in
 * brackets and the text in UTF-8, closed by CR LF. A line end at the close of the text is replaced
 * rather than doubled, a break inside it turns into blanks, and a lone surrogate becomes U+FFFD.
 */
#include "log/log_file.h"

#include <gtest/gtest.h>

namespace {

TEST(LogFileLine, StampPidAndUtf8Text) {
  // Small values show the padding: month 3 prints as 03 and 42 milliseconds as 042.
  const LogStamp stamp{2026, 3, 7, 4, 5, 9, 42};
  struct Row {
    const char* name;
    WideString debugLine;
    std::string expected;
  };
  const Row rows[] = {
      {"padded stamp, own line end replaced", u"[Info] launcher will exit\r\n",
       "2026-03-07 04:05:09.042 [4242] [Info] launcher will exit\r\n"},
      {"no line end of its own", u"[Info] a", "2026-03-07 04:05:09.042 [4242] [Info] a\r\n"},
      {"Chinese text", u"[Error] 启动失败\r\n",
       "2026-03-07 04:05:09.042 [4242] [Error] \xE5\x90\xAF\xE5\x8A\xA8\xE5\xA4\xB1\xE8\xB4\xA5\r\n"},
      {"surrogate pair", u"x\U0001F600y", "2026-03-07 04:05:09.042 [4242] x\xF0\x9F\x98\x80y\r\n"},
      {"lone surrogates", WideString(u"a") + char16_t(0xD800) + u"b" + char16_t(0xDC00),
       "2026-03-07 04:05:09.042 [4242] a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\r\n"},
      {"a break inside forges no line", u"[Info] cmd [x\r\n2026-01-01 00:00:00.000 [1] [Info] forged]\r\n",
       "2026-03-07 04:05:09.042 [4242] [Info] cmd [x  2026-01-01 00:00:00.000 [1] [Info] forged]\r\n"},
      {"empty", u"", "2026-03-07 04:05:09.042 [4242] \r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(LogFileLine(stamp, 4242, row.debugLine), row.expected);
  }
}

// The field widths are minimums, so a five-digit year and the largest 32-bit process id are
// printed whole.
TEST(LogFileLine, WideFields) {
  const LogStamp stamp{12026, 12, 31, 23, 59, 59, 999};
  EXPECT_EQ(LogFileLine(stamp, 4294967295u, u"x"), "12026-12-31 23:59:59.999 [4294967295] x\r\n");
}

}  // namespace
