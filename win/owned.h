#pragma once

#include <windows.h>

#include <type_traits>
#include <utility>

// Move-only owner of one Win32 resource, released by `Close`. Closing keeps
// the thread's last error, so a failure path can still read it afterwards.
template <class T, auto Close>
class Owned {
 public:
  Owned() = default;
  explicit Owned(T v) : v_(v) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : v_(other.release()) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Owned() { reset(); }

  T get() const { return v_; }
  // For a call that hands the resource back through an out-parameter: the
  // owner lets go of what it held and owns what the call writes.
  T* put() {
    reset();
    return &v_;
  }
  explicit operator bool() const { return Live(v_); }
  T release() { return std::exchange(v_, T{}); }
  void reset(T v = T{}) {
    const DWORD saved = GetLastError();
    if (Live(v_)) Close(v_);
    v_ = v;
    SetLastError(saved);
  }

 private:
  // Some APIs report failure as NULL, others as INVALID_HANDLE_VALUE.
  static bool Live(T v) {
    if constexpr (std::is_pointer_v<T>) {
      return v != nullptr && reinterpret_cast<HANDLE>(v) != INVALID_HANDLE_VALUE;
    } else {
      return v != T{};
    }
  }

  T v_{};
};

namespace owned_detail {
// DeleteObject takes any GDI object; the owner holds a bitmap.
inline void DeleteBitmap(HBITMAP bitmap) { DeleteObject(bitmap); }
}  // namespace owned_detail

// What each releases is fixed by its type; a failed release has nothing left to do.
using UniqueHandle = Owned<HANDLE, &CloseHandle>;  // mutex, job, process, thread, mapping, snapshot, file, event
using UniqueFind = Owned<HANDLE, &FindClose>;
using UniqueView = Owned<void*, &UnmapViewOfFile>;
using UniqueMemoryDC = Owned<HDC, &DeleteDC>;  // CreateCompatibleDC
using UniqueBitmap = Owned<HBITMAP, &owned_detail::DeleteBitmap>;
using UniqueModule = Owned<HMODULE, &FreeLibrary>;  // LoadLibraryExW

// A window's DC from GetDC: ReleaseDC needs the window too.
class WindowDC {
 public:
  explicit WindowDC(HWND window) : window_(window), dc_(GetDC(window)) {}
  WindowDC(const WindowDC&) = delete;
  WindowDC& operator=(const WindowDC&) = delete;
  ~WindowDC() {
    const DWORD saved = GetLastError();
    if (dc_ != nullptr) ReleaseDC(window_, dc_);
    SetLastError(saved);
  }
  HDC get() const { return dc_; }
  explicit operator bool() const { return dc_ != nullptr; }

 private:
  HWND window_;
  HDC dc_;
};

// SelectObject for a scope: puts the DC's previous object back at the end,
// so the selected object can be deleted afterwards.
class SelectionGuard {
 public:
  SelectionGuard(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
  SelectionGuard(const SelectionGuard&) = delete;
  SelectionGuard& operator=(const SelectionGuard&) = delete;
  ~SelectionGuard() {
    const DWORD saved = GetLastError();
    if (previous_ != nullptr && previous_ != HGDI_ERROR) SelectObject(dc_, previous_);
    SetLastError(saved);
  }

 private:
  HDC dc_;
  HGDIOBJ previous_;
};
