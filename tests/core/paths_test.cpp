#include <gtest/gtest.h>

#include "install/paths.h"
#include "tests/core/test_text.h"

namespace {

BuiltInSettings Settings() {
  BuiltInSettings s;
  s.serverHost = u"studio.test";
  return s;
}

TEST(InstallationPaths, FromModulePath) {
  struct Row {
    const char* name;
    WideString modulePath;
    WideString exeName;
    WideString installDir;
  };
  const Row rows[] = {
      {"ordinary", u"D:\\Apps\\Tool\\start.exe", u"start.exe", u"D:\\Apps\\Tool"},
      {"drive root", u"C:\\start.exe", u"start.exe", u"C:"},
      {"no backslash", u"start.exe", u"start.exe", u"start.exe"},
      {"forward slashes do not separate", u"C:/a/start.exe", u"C:/a/start.exe", u"C:/a/start.exe"},
      {"empty", u"", u"", u""},
      {"chinese names", u"D:\\\u7F16\u8F91\u5668 1\\\u542F\u52A8.exe", u"\u542F\u52A8.exe",
       u"D:\\\u7F16\u8F91\u5668 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(LauncherExeNameFromModulePath(row.modulePath), row.exeName);
    EXPECT_EQ(InstallDirFromModulePath(row.modulePath), row.installDir);
  }
  const WideString gameRoot = GameRootFromInstallDir(u"D:\\Apps\\Tool", Settings());
  EXPECT_EQ(gameRoot, u"D:\\Apps\\Tool\\Win");
  EXPECT_EQ(EditorExePathFromGameRoot(gameRoot, Settings()), u"D:\\Apps\\Tool\\Win\\ORVGame");
  EXPECT_EQ(GameRootFromInstallDir(u"", Settings()), u"\\Win");
}

TEST(InstallationPaths, UpdateCandidates) {
  const WideString base = u"D:\\T\\Win\\Update\\studio.test";
  struct Row {
    const char* name;
    WideString binary;
    WideString suffix;  // what ends both candidates
  };
  const Row rows[] = {
      {"absent or empty", u"", u"\\win"},
      {"other platform", u"\\win64", u"\\win64"},
      {"dots inside a component", u"\\win..old", u"\\win..old"},
      {"no leading backslash", u"x", u"x"},
      {"parent components", u"\\..\\..\\x", u"\\win"},
      {"parent with forward slash", u"/../x", u"\\win"},
      {"trailing parent", u"\\win\\..", u"\\win"},
      {"bare parent", u"..", u"\\win"},
      {"star", u"\\win\\*", u"\\win"},
      {"question mark", u"\\wi?", u"\\win"},
      // These collapse to the staging folder itself or its parent.
      {"single dot", u"\\.", u"\\win"},
      {"dot and blank", u"\\. ", u"\\win"},
      {"three dots", u"\\...", u"\\win"},
      {"blank only component", u"\\ ", u"\\win"},
      {"only a separator", u"\\", u"\\win"},
      {"only separators", u"\\/\\", u"\\win"},
      {"drive or stream colon", u"\\win:stream", u"\\win"},
      {"nested accepted", u"\\win\\x64", u"\\win\\x64"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const UpdateSourceCandidates c = UpdateSourceCandidatesFromGameRoot(u"D:\\T\\Win", row.binary, Settings());
    EXPECT_EQ(c.test, base + u"_test" + row.suffix);
    EXPECT_EQ(c.production, base + row.suffix);
  }
}

TEST(InstallationPaths, FontsAndVersionPrefix) {
  EXPECT_EQ(FontsSourceDirFrom(u"D:\\T\\Win\\Update\\studio.test\\win", Settings()),
            u"D:\\T\\Win\\Update\\studio.test\\win\\update\\studio.test\\res\\fonts");
  EXPECT_EQ(FontsTargetDirFrom(u"D:\\T\\Win", Settings()), u"D:\\T\\Win\\update\\studio.test\\res\\fonts");
  EXPECT_EQ(VersionDirPrefixFrom(u"D:\\T"), u"D:\\T\\version-");
}

}  // namespace
