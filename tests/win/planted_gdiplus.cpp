// Built as gdiplus.dll and planted beside a program: whichever process loads
// it appends its own executable path to planted-dll-loaded.txt beside the DLL.
#include <windows.h>

#include <string>

#include "win/owned.h"

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t dll[1024] = {};
  wchar_t host[1024] = {};
  GetModuleFileNameW(self, dll, 1024);
  GetModuleFileNameW(nullptr, host, 1024);
  std::wstring mark(dll);
  mark.resize(mark.rfind(L'\\') + 1);
  mark += L"planted-dll-loaded.txt";
  const UniqueHandle file(CreateFileW(mark.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file) {
    const std::wstring line = std::wstring(host) + L"\r\n";
    DWORD written = 0;
    WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &written, nullptr);
  }
  return TRUE;
}
