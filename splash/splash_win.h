#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "splash/gdiplus_win.h"
#include "win/owned.h"

// What GDI+ reports of a bitmap; a value it cannot read counts as 0.
struct ImageFacts {
  int32_t width = 0;
  int32_t height = 0;
  int32_t pixelFormat = 0;
};

// The splash picture made ready for its window: loaded from the resources
// with GDI+, black made transparent, drawn into a memory DC compatible with
// the screen. Making it observes nothing (no window, no line), so it may run
// on a thread of its own while the stale-process cleanup runs; its lines are
// written when the window is shown, in their order.
struct SplashPicture {
  ImageFacts image;
  ImageFacts working;
  int32_t drawStatus = 0;  // what drawing it into the memory DC reported
  UniqueMemoryDC memoryDc;
  UniqueBitmap canvas;
  std::unique_ptr<SelectionGuard> selection;  // the canvas in the DC; goes first
};

// Makes the picture with the given GDI+ functions (none: GDI+ could not be
// loaded, and the picture is empty).
std::unique_ptr<SplashPicture> DrawSplashPicture(const GdiplusApi* gdip);

// Writes the picture's lines and shows it centred on the primary screen.
// Returns the window, or nullptr when none could be made. Main thread.
HWND ShowSplashWindow(const SplashPicture& picture);

// Both at once, with the session the caller started: the picture centred on
// the primary screen, black made transparent.
HWND CreateSplashWindow();

// GDI+ started and the splash picture drawn on a thread of its own, from the
// moment this is made; the launcher's stale-process cleanup runs meanwhile.
// Destroying it waits for that thread and shuts GDI+ down.
class SplashPreparation {
 public:
  SplashPreparation();
  ~SplashPreparation();
  SplashPreparation(const SplashPreparation&) = delete;
  SplashPreparation& operator=(const SplashPreparation&) = delete;

  // Waits until the picture is ready (made here when no thread could be
  // started), then writes the line of a GDI+ that could not be loaded.
  const SplashPicture& Wait();

 private:
  static DWORD WINAPI Prepare(void* self);

  std::unique_ptr<GdiplusSession> session_;  // outlives the picture
  std::unique_ptr<SplashPicture> picture_;
  UniqueHandle thread_;
  bool waited_ = false;
};

// Close request: WM_CLOSE with the exit code in wParam destroys the window,
// and its destruction posts the quit message carrying that code.
LRESULT CALLBACK SplashWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
