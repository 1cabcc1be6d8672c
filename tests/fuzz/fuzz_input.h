#pragma once

#include <cstddef>
#include <cstdint>

#include "base/wide_string.h"

// Reads fuzz bytes as control values and UTF-16 texts. Bytes below 0x80 are
// ASCII units, so seeds stay readable and the mutator finds '-', '"', '=' and
// blanks easily; a byte 0x80 or above is followed by two bytes (high, low)
// that form any unit, NUL and lone surrogates included.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return at_ == size_; }

  // 0 once the input is used up.
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }

  // Units up to the next byte `end` (consumed, not part of the text) or the
  // input's end; an escaped unit never ends the text.
  WideString Text(int end = -1) {
    WideString text;
    while (at_ < size_) {
      const uint8_t b = data_[at_++];
      if (b == end) break;
      if (b < 0x80) {
        text.push_back(static_cast<char16_t>(b));
      } else {
        const uint8_t high = Byte();
        const uint8_t low = Byte();
        text.push_back(static_cast<char16_t>(high << 8 | low));
      }
    }
    return text;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Aborts with a message on stderr: a failed property is a finding.
[[noreturn]] void PropertyFailed(const char* what, WideStringView detail);

#define FUZZ_CHECK(condition, detail)                     \
  do {                                                    \
    if (!(condition)) PropertyFailed(#condition, detail); \
  } while (false)
