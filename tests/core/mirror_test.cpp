#include <gtest/gtest.h>

#include "install/mirror.h"

namespace {

TEST(MirrorEntries, SkipsExcludesAndRefusesLinkedDirectories) {
  using enum MirrorEntryAction;
  const ExcludedNames update{u"update"};
  struct Row {
    const char* name;
    WideString entry;
    bool isDirectory;
    bool isReparsePoint;
    const ExcludedNames* excluded;
    MirrorEntryAction expected;
  };
  const ExcludedNames none;
  const ExcludedNames pattern{u"upd*"};
  const Row rows[] = {
      {"dot", u".", true, false, &none, kSkip},
      {"dot dot", u"..", true, false, &none, kSkip},
      {"dots in a name", u"...", false, false, &none, kCopyFile},
      {"excluded directory", u"update", true, false, &update, kSkip},
      {"excluded name as a file", u"update", false, false, &update, kSkip},
      {"case differs: not excluded", u"Update", true, false, &update, kMirrorDirectory},
      {"longer name: not excluded", u"update ", false, false, &update, kCopyFile},
      {"prefix: not excluded", u"updat", false, false, &update, kCopyFile},
      {"no patterns", u"update", true, false, &pattern, kMirrorDirectory},
      {"plain directory", u"res 资源", true, false, &update, kMirrorDirectory},
      {"plain file", u"字体.ttf", false, false, &none, kCopyFile},
      {"linked directory", u"res", true, true, &none, kRefuseLink},
      {"linked file is copied", u"a.txt", false, true, &none, kCopyFile},
      {"excluded link", u"update", true, true, &update, kSkip},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ClassifyMirrorEntry(row.entry, row.isDirectory, row.isReparsePoint, *row.excluded),
              row.expected);
  }
}

}  // namespace
