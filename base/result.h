#pragma once

#include <cstdint>
#include <optional>
#include <utility>

// A system error code as the platform reports it (a Win32 error code on
// Windows). Zero means success and is never a failure.
using ErrorCode = uint32_t;

// What a failure carries when the platform gave no code of its own: a
// generic failure (ERROR_GEN_FAILURE on Windows), never success.
inline constexpr ErrorCode kUnknownFailure = 31;

namespace fs {
// Why the file-system layer refused to act, beside the system code its
// failure carries; named in fs/refusal.h. A failure of the platform's own
// carries none.
enum class Refusal : uint8_t;
}  // namespace fs

// The error a fallible function returns in place of its value: the system
// code (what log lines print) and, where the file-system layer refused, its
// refusal (what callers branch on).
struct Failure {
  ErrorCode code;
  fs::Refusal refusal{};
};

// A value, or the error that stopped it: the one way a fallible function of
// ours reports. A function that only answers yes or no returns a bool; one
// that hands out a resource may return an owner that is empty on failure
// only where nobody needs to know why. Nothing reports through an
// out-parameter, a sentinel or the thread's last error alone.
//
//   Result<Folder> folder = Folder::Open(path);
//   if (!folder) return folder.failure();
//   folder->List(...);
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor): `return value;`
  Result(Failure failure)                        // NOLINT(google-explicit-constructor): `return Failure{...};`
      : error_(failure.code != 0 ? failure.code : kUnknownFailure), refusal_(failure.refusal) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  // The error; zero when there is a value.
  ErrorCode error() const { return error_; }
  // The layer's refusal; none when there is a value or the platform failed.
  fs::Refusal refusal() const { return refusal_; }
  // The failure as it came, to be handed on (only when !ok()).
  Failure failure() const { return Failure{error_, refusal_}; }

  // Only when ok().
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }

 private:
  std::optional<T> value_;
  ErrorCode error_ = 0;
  fs::Refusal refusal_{};
};

// Success with nothing to hand back, or the error that stopped it.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure)  // NOLINT(google-explicit-constructor): `return Failure{...};`
      : error_(failure.code != 0 ? failure.code : kUnknownFailure), refusal_(failure.refusal) {}

  bool ok() const { return error_ == 0; }
  explicit operator bool() const { return ok(); }
  ErrorCode error() const { return error_; }
  fs::Refusal refusal() const { return refusal_; }
  Failure failure() const { return Failure{error_, refusal_}; }

 private:
  ErrorCode error_ = 0;
  fs::Refusal refusal_{};
};

// What a function that returns Result<void> returns when it succeeded.
inline Result<void> Success() { return {}; }
