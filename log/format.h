#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/wide_string.h"

// One argument of a format text. Typed, so "%s" is always UTF-16 text and
// "%d" always a 32-bit signed integer: no C varargs, no narrow/wide mix-ups.
class FormatArg {
 public:
  enum class Kind { kInt, kText };

  // Unsigned values such as system error codes print as signed 32-bit:
  // 4294967295 prints "-1".
  FormatArg(int32_t v) : kind_(Kind::kInt), int_(v) {}
  FormatArg(uint32_t v) : kind_(Kind::kInt), int_(static_cast<int32_t>(v)) {}
  FormatArg(long v) : kind_(Kind::kInt), int_(static_cast<int32_t>(v)) {}
  FormatArg(unsigned long v) : kind_(Kind::kInt), int_(static_cast<int32_t>(v)) {}
  FormatArg(const WideString& s) : kind_(Kind::kText), text_(s) {}
  FormatArg(const char16_t* s) : kind_(Kind::kText), text_(s ? WideStringView(s) : WideStringView()) {}
  FormatArg(WideStringView s) : kind_(Kind::kText), text_(s) {}

  Kind kind() const { return kind_; }
  int32_t integer() const { return int_; }
  WideStringView text() const { return text_; }

 private:
  Kind kind_;
  int32_t int_ = 0;
  WideStringView text_;
};

// Formats into `buffer` (capacity in UTF-16 units, terminator included) and
// always terminates it when capacity > 0. Returns the units written without
// the terminator; nothing when the format and arguments disagree or the text
// does not fit, and the buffer then holds as much as fit.
std::optional<size_t> FormatTextArgs(char16_t* buffer, size_t capacity, WideStringView format,
                                     std::span<const FormatArg> args);

template <class... Args>
std::optional<size_t> FormatText(char16_t* buffer, size_t capacity, WideStringView format, const Args&... args) {
  const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
  return FormatTextArgs(buffer, capacity, format, list);
}

// The whole text, however long: for lines that are printed, not cut to a
// log line's message (what fits is kept when the format and arguments disagree).
WideString FormatWholeText(WideStringView format, std::span<const FormatArg> args);

enum class LogLevel { kInfo, kError };

// A message holds at most this many units; longer ones are cut to it.
inline constexpr size_t kLogMessageCapacity = 1024;

// The whole line as it reaches the debugger: prefix, message (cut to its
// first 1,023 units), "\r\n".
WideString FormatLogLine(LogLevel level, WideStringView format, std::span<const FormatArg> args);
