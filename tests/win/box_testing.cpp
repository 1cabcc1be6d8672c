#include "tests/win/box_testing.h"

#include "tests/win/win_testing.h"

namespace wintest {

namespace {

// How often a wait for a box looks again.
constexpr DWORD kPollMs = 20;
// A message box's text sits in its static control of this id.
constexpr int kMessageBoxTextId = 0xFFFF;
// How long a box answerer looks for a box before it checks whether to stop.
constexpr DWORD kAnswererLookMs = 100;

}  // namespace

bool WaitForMessageBox(const std::wstring& caption, DWORD timeoutMs, MessageBoxSeen& box) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    const HWND window = FindWindowW(L"#32770", caption.c_str());
    if (window != nullptr) {
      wchar_t text[kBoxTextCapacity] = {};
      const HWND label = GetDlgItem(window, kMessageBoxTextId);
      if (label != nullptr && GetWindowTextW(label, text, kBoxTextCapacity) > 0) {
        box.window = window;
        GetWindowThreadProcessId(window, &box.processId);
        box.text = text;
        return true;
      }
    }
    if (GetTickCount64() >= deadline) return false;
    Sleep(kPollMs);
  }
}

void PressButton(const MessageBoxSeen& box, int buttonId) {
  const HWND button = GetDlgItem(box.window, buttonId);
  PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(buttonId, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

void Answer(const MessageBoxSeen& box, int buttonId) {
  PressButton(box, buttonId);
  WaitUntil([&] { return !IsWindow(box.window); });
}

BoxAnswerer::BoxAnswerer(std::wstring caption, int buttonId, DWORD processId)
    : thread_([this, caption = std::move(caption), buttonId, processId] {
        while (!stop_) {
          MessageBoxSeen box;
          if (!WaitForMessageBox(caption, kAnswererLookMs, box) || (processId != 0 && box.processId != processId))
            continue;
          answered_.push_back({box.processId, box.text, GetTickCount64()});
          Answer(box, buttonId);
          if (IsWindow(box.window)) return;  // the box does not react: stop answering
        }
      }) {}

BoxAnswerer::~BoxAnswerer() { Stop(); }

std::vector<BoxAnswerer::Answered> BoxAnswerer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  return answered_;
}

}  // namespace wintest
