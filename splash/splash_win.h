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

// The picture made ready: by default GDI+ started and the picture drawn on a
// thread of its own from the moment this is made (the launcher's
// stale-process cleanup runs meanwhile), or drawn with the session the caller
// started when it is waited for. Destroying it waits for its thread and shuts
// down the GDI+ it started.
class SplashPreparation {
 public:
  enum class Made { kOnAThreadOfItsOwn, kWithTheActiveSession };

  explicit SplashPreparation(Made made = Made::kOnAThreadOfItsOwn);
  ~SplashPreparation();
  SplashPreparation(const SplashPreparation&) = delete;
  SplashPreparation& operator=(const SplashPreparation&) = delete;

  // Waits until the picture is ready (made here when no thread could be
  // started), then writes the line of a GDI+ that could not be loaded.
  const SplashPicture& Wait();

 private:
  static DWORD WINAPI Prepare(void* self);

  Made made_;
  std::unique_ptr<GdiplusSession> session_;  // outlives the picture
  std::unique_ptr<SplashPicture> picture_;
  UniqueHandle thread_;
  bool waited_ = false;
};

// Shows the splash picture centred on the primary screen, black made
// transparent, with its lines (after the picture is ready, in their order).
// The window is made first, while the picture may still be being made; it
// shows nothing until the picture is ready. Returns the window, or nullptr
// when none could be made. Main thread.
HWND ShowSplashWindow(SplashPreparation& preparation);

// The same, with the session the caller started.
HWND CreateSplashWindow();

// Close request: WM_CLOSE with the exit code in wParam destroys the window,
// and its destruction posts the quit message carrying that code.
LRESULT CALLBACK SplashWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
