#pragma once

#include <windows.h>

#include <string>

#include "base/result.h"
#include "win/owned.h"

// The receiving side of the system's debugger-output protocol: whoever
// calls OutputDebugString writes a process ID and an ANSI text into the
// shared DBWIN_BUFFER once the listener signals it may.
class DbwinListener {
 public:
  struct Line {
    DWORD pid = 0;
    std::wstring text;  // converted from the writer's ANSI code page
  };

  // What ended a wait.
  enum class Wake {
    kLine,     // a line came, stored in the caller's Line
    kOther,    // the other handle was signalled
    kTimeout,  // neither within the time
  };

  // Creates the events and the buffer. Fails when they cannot be created or
  // another listener already owns them (ERROR_ALREADY_EXISTS).
  Result<void> Open();

  // Whether a line came within `timeoutMs` (stored in `line`); a wait that
  // failed brings none either.
  bool Next(DWORD timeoutMs, Line& line);

  // Waits for the next line (stored in `line`) or for `other`, up to
  // `timeoutMs`.
  Result<Wake> NextOr(HANDLE other, DWORD timeoutMs, Line& line);

 private:
  void Read(Line& line);

  UniqueHandle bufferReady_;
  UniqueHandle dataReady_;
  UniqueHandle mapping_;
  UniqueView view_;
  bool armed_ = false;
};
