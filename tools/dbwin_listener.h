#pragma once

#include <windows.h>

#include <string>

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

  // Creates the events and the buffer. Fails when they cannot be created or
  // another listener already owns them.
  bool Open();

  // Waits up to `timeoutMs` for the next line; false on timeout.
  bool Next(DWORD timeoutMs, Line& line);

  // Waits for the next line or for `other`; returns WAIT_OBJECT_0 for a
  // line (stored in `line`), WAIT_OBJECT_0 + 1 for `other`, or WAIT_TIMEOUT.
  DWORD NextOr(HANDLE other, DWORD timeoutMs, Line& line);

 private:
  void Read(Line& line);

  UniqueHandle bufferReady_;
  UniqueHandle dataReady_;
  UniqueHandle mapping_;
  UniqueView view_;
  bool armed_ = false;
};
