#pragma once

#include "base/wide_string.h"
#include "launcher/settings.h"
#include "options/options.h"

// The editor's full command line: its path, the fixed block, the optional
// API-version argument, the built-in extra text and the launcher's own
// command line with the edits the options call for. Never fails.
WideString ComposeEditorCommandLine(const WideString& rawCommandLine, const WideString& editorExePath,
                                    const WideString& launcherExeName, const OptionTable& options,
                                    const BuiltInSettings& settings);
