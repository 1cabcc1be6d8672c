/*
 * Pins down the decisions behind the cleanup: the name of the editor's state channel, which state
 * bytes permit cleaning, and which image paths count as stale. The last two run tables of rows,
 * with SCOPED_TRACE naming the row that failed.
 */
#include <gtest/gtest.h>

#include "cleanup/cleanup.h"
#include "cleanup/editor_state.h"
#include "install/paths.h"
#include "tests/core/test_text.h"

namespace {

TEST(EditorState, ChannelNameFollowsTheLauncherFile) {
  EXPECT_EQ(EditorStateChannelName(u"launcher.exe"), u"ORV_EditorState-launcher.exe");
  // The file name goes in unchanged: non-ASCII letters, the blank and the capitals of the
  // extension all survive.
  EXPECT_EQ(EditorStateChannelName(u"\u542F\u52A8 2.EXE"), u"ORV_EditorState-\u542F\u52A8 2.EXE");
}

// The forbidden range is one unbroken run from 65 to 122, so the signs 91 to 96 forbid as well; 64
// and 123 are the nearest values that allow.
TEST(EditorState, LettersAndTheSignsBetweenForbidTheCleanup) {
  struct Row {
    const char* name;
    unsigned char byte;
    int state;
    bool allows;
  };
  const Row rows[] = {
      {"zero", 0, 0, true},
      {"'@', just below 'A'", 64, 64, true},
      {"'A'", 65, 65, false},
      {"'Z'", 90, 90, false},
      {"'[' between 'Z' and 'a'", 91, 91, false},
      {"'`' between 'Z' and 'a'", 96, 96, false},
      {"'z'", 122, 122, false},
      {"'{', just above 'z'", 123, 123, true},
      {"127", 127, 127, true},
      {"0x80 reads negative", 0x80, -128, true},
      {"0xC1 reads negative, not as 'A' + 128", 0xC1, -63, true},
      {"0xFF reads -1", 0xFF, -1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The byte is read as signed: 0xC1 is 193, which becomes 193 - 256 = -63 and so lies below the
    // forbidden range.
    const int8_t state = EditorStateFromByte(row.byte);
    EXPECT_EQ(state, row.state);
    EXPECT_EQ(StateAllowsCleanup(state), row.allows);
  }
}

// The match is an exact, case-sensitive comparison of the path's start, so another case or a
// forward slash is enough to miss. What follows the prefix does not matter: a file directly in the
// installation matches, and so does the bare prefix.
TEST(StaleEditorPath, MatchesOnlyBelowTheVersionPrefix) {
  const WideString prefix = VersionDirPrefixFrom(u"C:\\Games\\ORV");
  struct Row {
    const char* name;
    WideString path;
    bool matches;
  };
  const Row rows[] = {
      {"version folder", u"C:\\Games\\ORV\\version-1\\ORVGame.exe", true},
      {"nested below a version folder", u"C:\\Games\\ORV\\version-2.3\\bin\\tool.exe", true},
      {"file named version- in the installation", u"C:\\Games\\ORV\\version-tool.exe", true},
      {"exactly the prefix", u"C:\\Games\\ORV\\version-", true},
      {"the launcher itself", u"C:\\Games\\ORV\\launcher.exe", false},
      {"editor in the platform folder", u"C:\\Games\\ORV\\Win\\ORVGame.exe", false},
      {"versions folder", u"C:\\Games\\ORV\\versions\\ORVGame.exe", false},
      {"version12 folder", u"C:\\Games\\ORV\\version12\\ORVGame.exe", false},
      {"folder in other case", u"C:\\Games\\ORV\\Version-1\\ORVGame.exe", false},
      {"installation in other case", u"C:\\games\\ORV\\version-1\\ORVGame.exe", false},
      {"drive in other case", u"c:\\Games\\ORV\\version-1\\ORVGame.exe", false},
      {"other installation with the same start", u"C:\\Games\\ORV2\\version-1\\ORVGame.exe", false},
      {"forward slash", u"C:\\Games\\ORV/version-1\\ORVGame.exe", false},
      {"shorter than the prefix", u"C:\\Games\\ORV\\version", false},
      {"empty", u"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IsStaleEditorImagePath(row.path, prefix), row.matches) << Utf8(row.path);
  }
}

}  // namespace
