#pragma once

#include <cstdint>

#include "base/wide_string.h"

// What a build of the launcher fixes in advance. Composition code takes the
// settings as a value so tests can cover other builds without rebuilding.
struct BuiltInSettings {
  WideString serverHost;
  WideString lobbyArgument = u" -wx_lobby=app_android";
  WideString extraEditorArguments;
  WideString platformDirName = u"Win";
  WideString editorExeName = u"ORVGame";
  int32_t editorApiVersion = -1;
  int32_t actualBinaryApiVersion = -1;
  int32_t filePathApiVersion = -1;

  // The leading blank is part of the value; the editor's spacing relies on it.
  WideString ServerArgument() const { return u" -server=" + serverHost; }
};

// The settings this build was configured with (CMake options ORV_*).
const BuiltInSettings& GetBuiltInSettings();
