// Formats a fuzzed format text with fuzzed arguments into buffers of fuzzed
// capacity. Input: a capacity byte, a level byte, the format text up to a 0x00
// byte, then arguments, each a kind byte followed by its value (four bytes for
// an integer, a text up to 0x00 for a text).
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "log/format.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

int32_t Int32(FuzzInput& input) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | input.Byte();
  return static_cast<int32_t>(v);
}

// Formats into a heap buffer of exactly `capacity` units, so AddressSanitizer
// reports the first unit written past it.
struct Outcome {
  std::optional<size_t> result;
  WideString written;  // the buffer up to and without the terminator at `result`
};

Outcome Format(size_t capacity, WideStringView format, const std::vector<FormatArg>& args) {
  const std::unique_ptr<char16_t[]> buffer(new char16_t[capacity]);
  std::memset(buffer.get(), 0xA5, capacity * sizeof(char16_t));
  const std::optional<size_t> result = FormatTextArgs(buffer.get(), capacity, format, args);
  Outcome out{result, {}};
  if (result) {
    // The result counts the units written, and the terminator follows them.
    FUZZ_CHECK(*result < capacity, format);
    FUZZ_CHECK(buffer[*result] == u'\0', format);
    out.written.assign(buffer.get(), *result);
  } else {
    // Even a failed format leaves a terminated text in the buffer.
    if (capacity > 0) {
      FUZZ_CHECK(std::char_traits<char16_t>::find(buffer.get(), capacity, u'\0') != nullptr, format);
      out.written.assign(buffer.get(), capacity - 1);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const size_t capacity = input.Byte();
  const LogLevel level = input.Byte() & 1 ? LogLevel::kError : LogLevel::kInfo;
  const WideString format = input.Text(0x00);

  std::deque<WideString> texts;  // FormatArg only views its text
  std::vector<FormatArg> args;
  while (!input.empty() && args.size() < 16) {
    switch (input.Byte() % 5) {
      case 0:
        args.emplace_back(Int32(input));
        break;
      case 1:
        args.emplace_back(static_cast<uint32_t>(Int32(input)));
        break;
      case 2:
        args.emplace_back(texts.emplace_back(input.Text(0x00)));
        break;
      case 3:
        args.emplace_back(static_cast<const char16_t*>(nullptr));
        break;
      default:
        args.emplace_back(texts.emplace_back(input.Text(0x00)).c_str());
        break;
    }
  }

  // A roomy buffer gives the whole text; a small one the same text or none,
  // holding then the part of it that fit.
  size_t roomy = format.size() + 1;
  for (const FormatArg& arg : args) roomy += arg.kind() == FormatArg::Kind::kInt ? 11 : arg.text().size();
  const Outcome whole = Format(roomy, format, args);
  const Outcome small = Format(capacity, format, args);
  if (whole.result && whole.written.size() < capacity) {
    FUZZ_CHECK(small.result == whole.result && small.written == whole.written, format);
  } else {
    FUZZ_CHECK(!small.result, format);
  }
  if (whole.result && capacity > 0) {
    const size_t kept = std::min(whole.written.size(), capacity - 1);
    FUZZ_CHECK(WideStringView(small.written).substr(0, kept) == WideStringView(whole.written).substr(0, kept), format);
  }
  FUZZ_CHECK(!FormatTextArgs(nullptr, 16, format, args), format);

  // A log line is its prefix, the message cut to 1,023 units at its first
  // NUL, and a line break, whatever the message's length.
  const WideString line = FormatLogLine(level, format, args);
  const WideStringView prefix = level == LogLevel::kInfo ? u"[Info] " : u"[Error] ";
  FUZZ_CHECK(line.starts_with(prefix) && line.ends_with(u"\r\n"), format);
  const WideStringView message = WideStringView(line).substr(prefix.size(), line.size() - prefix.size() - 2);
  FUZZ_CHECK(message.size() <= kLogMessageCapacity - 1, format);
  FUZZ_CHECK(message.find(u'\0') == WideStringView::npos, format);
  if (whole.result) {
    const WideStringView full = WideStringView(whole.written).substr(0, whole.written.find(u'\0'));
    FUZZ_CHECK(message == full.substr(0, kLogMessageCapacity - 1), format);
  }
  return 0;
}
