#pragma once

#include <windows.h>

#include "base/result.h"

static_assert(kUnknownFailure == ERROR_GEN_FAILURE);

// The calling thread's last error as a failure: for the line right after a
// platform call that reported failure (a call that failed without setting
// one becomes kUnknownFailure, never success).
inline Failure LastError() { return Failure{GetLastError()}; }
