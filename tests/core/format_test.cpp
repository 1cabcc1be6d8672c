/*
 * Checks two formatters that take a format text with %d, %s and %%. FormatLogLine returns a string
 * with the level in brackets in front and CR LF at the end, and shortens a long message.
 * FormatText fills a buffer of the caller and returns the length without the closing null, or
 * nullopt when the text doesn't fit or the arguments don't match the format.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "log/format.h"
#include "tests/core/test_text.h"

namespace {

// Wraps each argument in a FormatArg and keeps the list in a local, so it lives until the
// formatter returns. With no arguments the list has size zero, which std::array allows.
template <class... Args>
WideString Line(LogLevel level, WideStringView format, const Args&... args) {
  const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
  return FormatLogLine(level, format, list);
}

TEST(FormatLogLine, PrefixesAndConversions) {
  struct Row {
    const char* name;
    WideString actual;
    WideString expected;
  };
  // %d reads its argument as a signed 32-bit number, so 4294967295 prints as -1. The int32 minimum
  // has its own row because its magnitude, 2147483648, doesn't fit the type and can't be had by
  // plain negation.
  const Row rows[] = {
      {"info", Line(LogLevel::kInfo, u"launcher will exit"), u"[Info] launcher will exit\r\n"},
      {"error with code", Line(LogLevel::kError, u"CreateProcess failed [%d]", 2),
       u"[Error] CreateProcess failed [2]\r\n"},
      {"unsigned prints signed", Line(LogLevel::kError, u"x [%d]", uint32_t{4294967295u}), u"[Error] x [-1]\r\n"},
      {"int32 minimum", Line(LogLevel::kInfo, u"%d", INT32_MIN), u"[Info] -2147483648\r\n"},
      {"empty text", Line(LogLevel::kInfo, u"No file in path [%s].", WideString()), u"[Info] No file in path [].\r\n"},
      {"two texts, wide characters",
       Line(LogLevel::kInfo, u"Copying [%s] => [%s]", WideString(u"C:\\\u4E2D a"), WideString(u"D:\\\u6587")),
       u"[Info] Copying [C:\\\u4E2D a] => [D:\\\u6587]\r\n"},
      {"mixed",
       Line(LogLevel::kInfo, u"Could not open file mapping object:  lpName[%s] errorCode[%d]",
            WideString(u"ORV_EditorState-a.exe"), 2),
       u"[Info] Could not open file mapping object:  lpName[ORV_EditorState-a.exe] errorCode[2]\r\n"},
      {"percent sign", Line(LogLevel::kInfo, u"100%% of %d", 3), u"[Info] 100% of 3\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.actual, row.expected) << Utf8(row.actual);
  }
}

// The limit counts the message alone: 1023 units plus 7 for "[Info] " and 2 for the line end make
// 1032, and "[Error] " adds one more.
TEST(FormatLogLine, MessageIsCutToItsFirst1023Units) {
  const WideString exact(1023, u'a');
  const WideString info = Line(LogLevel::kInfo, u"%s", exact);
  EXPECT_EQ(info.size(), 1032u);
  EXPECT_EQ(info, u"[Info] " + exact + u"\r\n");
  EXPECT_EQ(Line(LogLevel::kError, u"%s", exact).size(), 1033u);

  // 1026 units. The opening bracket takes one of the 1023, so 1022 of these remain; the closing
  // bracket is lost but the line end is not.
  const WideString longer = WideString(1020, u'b') + u"cdefgh";
  EXPECT_EQ(Line(LogLevel::kInfo, u"[%s]", longer), u"[Info] [" + longer.substr(0, 1022) + u"\r\n");
  EXPECT_EQ(Line(LogLevel::kInfo, u"%s", WideString(40000, u'z')).size(), 1032u);
}

TEST(FormatText, SplashWarning) {
  char16_t buffer[512];
  const std::optional<size_t> n =
      FormatText(buffer, 512, u"显示编辑器Logo失败(%d)，但编辑器正在启动中，请耐心等待", 1410);
  // Counted in UTF-16 units, not bytes: 12 before the number, 4 digits and 17 after it.
  EXPECT_EQ(n, 33u);
  EXPECT_EQ(WideString(buffer), u"显示编辑器Logo失败(1410)，但编辑器正在启动中，请耐心等待");
}

TEST(FormatText, NeverWritesPastItsBuffer) {
  // Guard units around a small buffer show any write outside it.
  std::vector<char16_t> memory(16, u'#');
  // The buffer covers units 4 to 11, which leaves four guard units on either side.
  char16_t* buffer = memory.data() + 4;
  // Eleven units are cut to seven, as the eighth place belongs to the closing null.
  EXPECT_EQ(FormatText(buffer, 8, u"%s!", WideString(u"abcdefghij")), std::nullopt);
  EXPECT_EQ(WideString(buffer), u"abcdefg");
  for (size_t i : {0, 1, 2, 3, 12, 13, 14, 15}) EXPECT_EQ(memory[i], u'#') << i;

  // Seven digits and the null fill the buffer exactly; an eighth digit is already too much.
  EXPECT_EQ(FormatText(buffer, 8, u"%d", 1234567), 7u);
  EXPECT_EQ(FormatText(buffer, 8, u"%d", 12345678), std::nullopt);
  EXPECT_EQ(WideString(buffer), u"1234567");
  // One unit has room for the null only, so even a single letter fails but leaves an empty string.
  EXPECT_EQ(FormatText(buffer, 1, u"x"), std::nullopt);
  EXPECT_EQ(buffer[0], u'\0');
  EXPECT_EQ(FormatText(nullptr, 0, u"x"), std::nullopt);
  EXPECT_EQ(memory[12], u'#');
}

// A wrong argument type, a missing argument and an unknown conversion each give nullopt. A single
// percent sign at the very end is copied as it is.
TEST(FormatText, FormatAndArgumentsMustAgree) {
  char16_t buffer[64];
  EXPECT_EQ(FormatText(buffer, 64, u"a %d", WideString(u"text")), std::nullopt);
  EXPECT_EQ(FormatText(buffer, 64, u"a %s", 1), std::nullopt);
  EXPECT_EQ(FormatText(buffer, 64, u"a %d %d", 1), std::nullopt);
  EXPECT_EQ(FormatText(buffer, 64, u"a %x", 1), std::nullopt);
  EXPECT_EQ(FormatText(buffer, 64, u"trailing %"), 10u);
  EXPECT_EQ(WideString(buffer), u"trailing %");
}

}  // namespace
