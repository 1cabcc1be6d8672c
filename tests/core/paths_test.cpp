/*
 * Checks the functions that derive an installation's paths and names by working on text alone. The
 * module path gives the install folder, that gives the game root, and the editor path, update
 * folders, font folders and discard folder follow from there. Two inputs can come from outside,
 * the binary value and the host name, and both become part of a folder path. An unfit binary value
 * is therefore replaced by \win, and an unfit host name is reported as not plain.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "install/paths.h"
#include "tests/core/test_text.h"

namespace {

// Names compare as on the platform for ASCII: letter case does not matter.
bool SameNameIgnoringAsciiCase(WideStringView a, WideStringView b) {
  // In ASCII a small letter lies 32 above its capital. Other characters pass unchanged, so
  // accented letters compare exactly.
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  // The sizes are compared first because std::equal reads as many units from b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

TEST(InstallationPaths, FromModulePath) {
  struct Row {
    const char* name;
    WideString modulePath;
    WideString exeName;
    WideString installDir;
  };
  // Only a backslash separates. Without one, both functions return the whole path, and for a drive
  // root the folder is "C:" with no backslash after it.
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
  const WideString gameRoot = GameRootFromInstallDir(u"D:\\Apps\\Tool", u"Win");
  EXPECT_EQ(gameRoot, u"D:\\Apps\\Tool\\Win");
  EXPECT_EQ(EditorExePathFromGameRoot(gameRoot, u"ORVGame"), u"D:\\Apps\\Tool\\Win\\ORVGame");
  // The parts are joined by one backslash even when the first is empty.
  EXPECT_EQ(GameRootFromInstallDir(u"", u"Win"), u"\\Win");
}

TEST(InstallationPaths, UpdateCandidates) {
  // Ends at the host name without a separator, because the suffix brings its own.
  const WideString base = u"D:\\T\\Win\\Update\\studio.test";
  struct Row {
    const char* name;
    WideString binary;
    WideString suffix;  // what ends both candidates
  };
  // An accepted value is appended as it is, so "x" leads to studio.testx and not to a folder below
  // studio.test. Repeated separators shrink to the first of their run, which turns \win//\x into
  // \win/x. A refused value gives the same result as an empty one.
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
      // One staging directory per value: separators that add nothing are dropped.
      {"trailing separator", u"\\win\\", u"\\win"},
      {"trailing separators of both kinds", u"\\win64/\\", u"\\win64"},
      {"doubled leading separator", u"\\\\win64", u"\\win64"},
      {"doubled inner separators keep the first", u"\\win//\\x", u"\\win/x"},
      // Components the platform would resolve to another name.
      {"component ending in a dot", u"\\win.", u"\\win"},
      {"inner component ending in a blank", u"\\a \\b", u"\\win"},
      {"device name", u"\\con", u"\\win"},
      {"device name with extension, other case", u"\\x\\Lpt1.dat", u"\\win"},
      {"not a device name", u"\\console", u"\\console"},
      {"listing wildcard", u"\\win<", u"\\win"},
      {"control character", u"\\win\u0001", u"\\win"},
      // The installed fonts lie in <update folder>\res\fonts.
      {"parent of the fonts", u"\\res", u"\\win"},
      {"the fonts", u"\\res\\fonts", u"\\win"},
      {"inside the fonts, other case and separators", u"/RES//Fonts/x/", u"\\win"},
      {"beside the fonts", u"\\res\\other", u"\\res\\other"},
      {"res glued to the host name", u"res\\fonts", u"res\\fonts"},
      {"longer first name", u"\\resx", u"\\resx"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The comparison of names is passed in by the caller. It lets /RES//Fonts/x/ be recognized as
    // lying inside the fonts folder.
    const UpdateSourceCandidates c =
        UpdateSourceCandidatesFromGameRoot(u"D:\\T\\Win", row.binary, u"studio.test", SameNameIgnoringAsciiCase);
    // The test mark belongs to the host folder, before the suffix: \win64 gives
    // studio.test_test\win64.
    EXPECT_EQ(c.test, base + u"_test" + row.suffix);
    EXPECT_EQ(c.production, base + row.suffix);
  }
}

TEST(InstallationPaths, FontsAndVersionPrefix) {
  // The fonts lie in an update\studio.test folder inside the update source itself, so the host
  // name appears twice in the path.
  EXPECT_EQ(FontsSourceDirFrom(u"D:\\T\\Win\\Update\\studio.test\\win", u"studio.test"),
            u"D:\\T\\Win\\Update\\studio.test\\win\\update\\studio.test\\res\\fonts");
  EXPECT_EQ(FontsTargetDirFrom(u"D:\\T\\Win", u"studio.test"), u"D:\\T\\Win\\update\\studio.test\\res\\fonts");
  // Ends in a dash, as the start of a folder name and not a folder.
  EXPECT_EQ(VersionDirPrefixFrom(u"D:\\T"), u"D:\\T\\version-");
  EXPECT_EQ(DiscardFolderFrom(u"D:\\T\\Win"), u"D:\\T\\Win\\Update\\.discarded");
}

TEST(InstallationPaths, DeploymentLockIsNamedAfterTheInstallation) {
  const WideString one = DeploymentLockNameFrom(u"D:\\APPS\\ORV\\WIN");
  // A kernel object name of its own: no namespace separator, fixed length.
  EXPECT_TRUE(one.starts_with(u"ORV_Deploy-")) << Utf8(one);
  // Eleven units for "ORV_Deploy-" and sixteen after it, however long the path is.
  EXPECT_EQ(one.size(), 11u + 16u);
  EXPECT_EQ(one.find(u'\\'), WideString::npos);
  // The same path must give the same name on each call, or two launchers of one installation would
  // not meet at one lock.
  EXPECT_EQ(DeploymentLockNameFrom(u"D:\\APPS\\ORV\\WIN"), one);
  // Paths that differ by one character, by the drive or by a deeper folder, and even an empty
  // path, must not share the lock.
  for (const WideStringView other :
       {u"D:\\APPS\\ORV2\\WIN", u"E:\\APPS\\ORV\\WIN", u"D:\\APPS\\ORV\\WIN\\X", u"\u5B89\u88C5\\WIN", u""}) {
    SCOPED_TRACE(Utf8(other));
    EXPECT_NE(DeploymentLockNameFrom(other), one);
  }
}

// A host read from an installation chooses a folder below the update folder
// and nothing else: whatever could reach another folder is refused.
TEST(InstallationPaths, PlainHostNames) {
  // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253 units, the longest name accepted. The last label is kept
  // two short of 63, so the row that adds one more letter can fail only by its total length.
  const WideString longest =
      WideString(63, u'a') + u"." + WideString(63, u'b') + u"." + WideString(63, u'c') + u"." + WideString(61, u'd');
  struct Row {
    const char* name;
    WideString host;
    bool plain;
  };
  // Dots are accepted only between labels that aren't empty, which rules out "." and ".." without
  // a case of their own. Letters beyond ASCII are refused too.
  const Row rows[] = {
      {"the built-in host", u"studio.orv-editor.net", true},
      {"one label", u"localhost", true},
      {"digits, dashes and underscores", u"a-1_b.example", true},
      {"253 units", longest, true},
      {"254 units", longest + u"d", false},
      {"empty", u"", false},
      {"a dot", u".", false},
      {"two dots", u"..", false},
      {"a leading dot", u".example.test", false},
      {"a trailing dot, dropped by Win32 paths", u"example.test.", false},
      {"an empty label", u"example..test", false},
      {"a backslash", u"example\\..\\x", false},
      {"a slash", u"example/x", false},
      {"a colon (a stream)", u"example:x", false},
      {"a blank", u"example test", false},
      {"a wildcard", u"exa*ple", false},
      {"a control character", u"exam\nple", false},
      {"a letter beyond ASCII", u"b\u00FCcher.example", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IsPlainHostName(row.host), row.plain);
  }
}

}  // namespace
