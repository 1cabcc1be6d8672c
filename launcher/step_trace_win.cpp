#include "launcher/step_trace_win.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "win/owned.h"
#include "win/step_trace.h"

namespace {

struct Stamp {
  LONGLONG ticks;
  const char* step;
};

// Fixed room, filled without a lock: both threads mark steps. A start marks
// a few dozen; what does not fit is dropped.
constexpr LONG kRoom = 256;
Stamp g_stamps[kRoom];
volatile LONG g_count = 0;

void Record(const char* step) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);  // one counter for every process on the machine
  const LONG at = InterlockedIncrement(&g_count) - 1;
  if (at < kRoom) g_stamps[at] = Stamp{now.QuadPart, step};
}

}  // namespace

void StartStepTrace() {
  g_stepSink = &Record;
  TraceStep("entry");
}

void WriteStepTrace() {
  TraceStep("end");
  g_stepSink = nullptr;
  wchar_t module[1024] = {};
  const DWORD length = GetModuleFileNameW(nullptr, module, 1024);
  if (length == 0 || length >= 1024) return;
  const std::wstring path = std::wstring(module, length) + L".trace";
  std::string text;
  const LONG count = g_count < kRoom ? g_count : kRoom;
  for (LONG i = 0; i < count; ++i) {
    char line[160];
    std::snprintf(line, sizeof(line), "%lld %s\n", g_stamps[i].ticks, g_stamps[i].step);
    text += line;
  }
  const UniqueHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (file) WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}
