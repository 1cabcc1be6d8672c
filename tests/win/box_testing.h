#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// Message boxes as a user sees and answers them, and the captions and texts
// of the launcher's boxes.
namespace wintest {

// The launcher's boxes: their captions and texts.
inline const std::wstring kErrorCaption = L"错误";
inline const std::wstring kFailedStartCaption = L"启动失败";
inline const std::wstring kQuestionCaption = L"操作确认";
inline const std::wstring kWarningCaption = L"警告";
inline const std::wstring kAnotherLauncherText = L"另一个启动器正在启动中！";
inline const std::wstring kLeftoverQuestionText = L"检测到存在之前的进程,是否强制关闭？";
// The failed start's box for an editor command line.
inline std::wstring FailedStartText(const std::wstring& editorLine) {
  return L"错误命令行：\n" + editorLine + L"\n\n请使用最新包覆盖安装！";
}

// A message box as a user sees it: found by its caption (class #32770, any
// process), its text read from its static control; a text is read up to
// kBoxTextCapacity units.
inline constexpr int kBoxTextCapacity = 4096;
struct MessageBoxSeen {
  HWND window = nullptr;
  DWORD processId = 0;
  std::wstring text;
};

// Waits up to `timeoutMs` for a message box with this caption.
bool WaitForMessageBox(const std::wstring& caption, DWORD timeoutMs, MessageBoxSeen& box);

// Presses a button of the box (IDOK, IDCANCEL, ...) as a click would.
void PressButton(const MessageBoxSeen& box, int buttonId);
// Presses a button and waits for the box to go, as a user sees it go.
void Answer(const MessageBoxSeen& box, int buttonId);

// Answers, on a thread of its own and until it stops, every box with
// `caption` that `processId` (0: any process) shows, with `buttonId`.
class BoxAnswerer {
 public:
  struct Answered {
    DWORD processId;
    std::wstring text;
    ULONGLONG tick;  // when it was seen
  };

  BoxAnswerer(std::wstring caption, int buttonId, DWORD processId = 0);
  ~BoxAnswerer();
  BoxAnswerer(const BoxAnswerer&) = delete;
  BoxAnswerer& operator=(const BoxAnswerer&) = delete;

  // Stops answering; the boxes answered, in order.
  std::vector<Answered> Stop();

 private:
  std::atomic<bool> stop_{false};
  std::vector<Answered> answered_;
  std::thread thread_;
};

}  // namespace wintest
