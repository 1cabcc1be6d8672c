#pragma once

#include <cstddef>
#include <functional>

#include "base/result.h"
#include "base/wide_string.h"

// The editor's command line may use the platform's whole limit, terminator
// included; a longer one fails the start as a failed process creation.
inline constexpr size_t kMaxEditorCommandLineUnits = 32767;

// Starts `executable` with exactly `commandLine` and lets it run on its own.
// Succeeds when the process was created; a failure is logged with its code.
Result<void> StartEditor(const WideString& executable, const WideString& commandLine);

// Starts `executable` inside a job that kills every process still in it when
// the job closes, and returns once the editor has ended. Succeeds when the
// process was created, placed in the job and has ended; its exit code is
// not examined. A failure is logged with its code. `whileRunning`, when
// given, runs once the editor is in its job, before the wait: work that need
// not delay the editor's start.
Result<void> StartEditorAndWait(const WideString& executable, const WideString& commandLine,
                                const std::function<void()>& whileRunning = {});
