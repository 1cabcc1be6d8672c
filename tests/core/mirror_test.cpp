/*
 * Checks, row by row, which action ClassifyMirrorEntry picks for a directory entry from its name
 * and three flags: directory, link and excluded. Each row is one independent call, so nothing here
 * touches a disk. The rows that meet two conditions at once fix the order in which the rules
 * apply.
 */
#include <gtest/gtest.h>

#include "install/mirror.h"
#include "tests/core/test_text.h"

namespace {

TEST(MirrorEntries, SkipsExcludedEntriesAndRefusesLinksAndUnaddressableNames) {
  using enum MirrorEntryAction;
  struct Row {
    const char* name;
    WideString entry;
    bool isDirectory;
    bool isLink;
    bool isExcluded;
    MirrorEntryAction expected;
  };
  // Exclusion beats the link rule, and a bad name beats it too: the excluded link is skipped,
  // while the link called "nul" is refused for its name. "." and ".." are skipped although "a." is
  // refused for its trailing dot.
  const Row rows[] = {
      {"dot", u".", true, false, false, kSkip},
      {"dot dot", u"..", true, false, false, kSkip},
      {"excluded directory", u"update", true, false, true, kSkip},
      {"excluded file", u"Update", false, false, true, kSkip},
      {"excluded link", u"update", true, true, true, kSkip},
      {"plain directory", u"res \u8D44\u6E90", true, false, false, kMirrorDirectory},
      {"plain file", u"\u5B57\u4F53.ttf", false, false, false, kCopyFile},
      {"dots inside a name", u"...a", false, false, false, kCopyFile},
      {"linked directory", u"res", true, true, false, kRefuseLink},
      {"linked file", u"a.txt", false, true, false, kRefuseLink},
      {"trailing dot", u"a.", false, false, false, kRefuseName},
      {"trailing blank", u"b ", true, false, false, kRefuseName},
      {"directory ending in a dot", u"lv.", true, false, false, kRefuseName},
      {"device name", u"con", false, false, false, kRefuseName},
      {"device name with extension", u"aux.txt", false, false, false, kRefuseName},
      {"link with a device name", u"nul", true, true, false, kRefuseName},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ClassifyMirrorEntry(row.entry, row.isDirectory, row.isLink, row.isExcluded), row.expected);
  }
}

}  // namespace
