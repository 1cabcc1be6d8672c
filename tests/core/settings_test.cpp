#include <gtest/gtest.h>

#include "launcher/settings.h"

namespace {

// Each setting reaches the program as the value it was configured with, none
// in another's place. The host build is configured with a distinct value for
// each (CMakePresets.json), so that settings that share their default cannot
// hide a swap; the expected values come to this test from CMake directly.
TEST(BuiltInSettings, EachIsTheValueItWasConfiguredWith) {
  const BuiltInSettings& s = GetBuiltInSettings();
  EXPECT_EQ(s.serverHost, CONFIGURED_SERVER_HOST);
  EXPECT_EQ(s.lobbyArgument, CONFIGURED_LOBBY_ARGUMENT);
  EXPECT_EQ(s.extraEditorArguments, CONFIGURED_EXTRA_EDITOR_ARGUMENTS);
  EXPECT_EQ(s.platformDirName, CONFIGURED_PLATFORM_DIR_NAME);
  EXPECT_EQ(s.editorExeName, CONFIGURED_EDITOR_EXE_NAME);
  EXPECT_EQ(s.editorApiVersion, CONFIGURED_EDITOR_API_VERSION);
  EXPECT_EQ(s.actualBinaryApiVersion, CONFIGURED_ACTUAL_BINARY_API_VERSION);
  EXPECT_EQ(s.filePathApiVersion, CONFIGURED_FILE_PATH_API_VERSION);
}

}  // namespace
