/*
 * The first call copies the ORV_ build macros over the struct's defaults, once even if threads
 * race; later calls return the same object by const reference, so callers adapt a copy.
 */
#include "launcher/settings.h"

#include "launcher/settings_build.h"

const BuiltInSettings& GetBuiltInSettings() {
  static const BuiltInSettings settings = [] {
    BuiltInSettings s;
    s.serverHost = ORV_SERVER_HOST;
    s.lobbyArgument = ORV_LOBBY_ARGUMENT;
    s.extraEditorArguments = ORV_EXTRA_EDITOR_ARGUMENTS;
    s.platformDirName = ORV_PLATFORM_DIR_NAME;
    s.editorExeName = ORV_EDITOR_EXE_NAME;
    s.editorApiVersion = ORV_EDITOR_API_VERSION;
    s.actualBinaryApiVersion = ORV_ACTUAL_BINARY_API_VERSION;
    s.filePathApiVersion = ORV_FILE_PATH_API_VERSION;
    return s;
  }();
  return settings;
}
