#pragma once

#include "launcher/settings.h"
#include "launcher/wide_string.h"

// Pure compositions over the launcher's module path. Only a backslash
// separates; nothing is quoted, normalised or tested on disk here.

// Text after the module path's last backslash (the whole path without one).
WideString LauncherExeNameFromModulePath(const WideString& modulePath);
// Text before the module path's last backslash (the whole path without one).
WideString InstallDirFromModulePath(const WideString& modulePath);

WideString GameRootFromInstallDir(const WideString& installDir, const BuiltInSettings& settings);
WideString EditorExePathFromGameRoot(const WideString& gameRoot, const BuiltInSettings& settings);

// The value of the option "binary" is appended to a directory that is copied
// over the installation and then deleted whole, so any value that could
// resolve anywhere but below the update folder is refused.
bool IsAcceptableBinaryValue(WideStringView binaryValue);

struct UpdateSourceCandidates {
  WideString test;
  WideString production;
};

UpdateSourceCandidates UpdateSourceCandidatesFromGameRoot(const WideString& gameRoot,
                                                          const WideString& binaryValue,
                                                          const BuiltInSettings& settings);

WideString FontsSourceDirFrom(const WideString& updateSourceDir, const BuiltInSettings& settings);
WideString FontsTargetDirFrom(const WideString& gameRoot, const BuiltInSettings& settings);

// Leftover editor processes run from below this prefix.
WideString VersionDirPrefixFrom(const WideString& installDir);
