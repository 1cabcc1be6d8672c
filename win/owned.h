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
inline void CloseHandleChecked(HANDLE h) { CloseHandle(h); }
inline void FindCloseChecked(HANDLE h) { FindClose(h); }
inline void UnmapView(void* p) { UnmapViewOfFile(p); }
}  // namespace owned_detail

using UniqueHandle = Owned<HANDLE, &owned_detail::CloseHandleChecked>;  // mutex, job, process, thread, mapping, snapshot
using UniqueFind = Owned<HANDLE, &owned_detail::FindCloseChecked>;
using UniqueView = Owned<void*, &owned_detail::UnmapView>;
