#include "log/log_file.h"

#include <algorithm>
#include <cstdio>

namespace {

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string LogFileLine(const LogStamp& stamp, uint32_t processId, WideStringView debugLine) {
  while (!debugLine.empty() && (debugLine.back() == u'\n' || debugLine.back() == u'\r')) debugLine.remove_suffix(1);
  char head[128];  // room for every field at its widest
  const int headLength =
      std::snprintf(head, sizeof(head), "%04d-%02d-%02d %02d:%02d:%02d.%03d [%lu] ", stamp.year, stamp.month, stamp.day,
                    stamp.hour, stamp.minute, stamp.second, stamp.millisecond, static_cast<unsigned long>(processId));
  std::string out(head, headLength > 0 ? std::min(static_cast<size_t>(headLength), sizeof(head) - 1) : 0);
  out.reserve(out.size() + debugLine.size() + 2);
  for (size_t i = 0; i < debugLine.size(); ++i) {
    const char16_t unit = debugLine[i];
    if (IsHighSurrogate(unit) && i + 1 < debugLine.size() && IsLowSurrogate(debugLine[i + 1])) {
      AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (debugLine[i + 1] - 0xDC00));
      ++i;
    } else if (unit == u'\r' || unit == u'\n') {
      out += ' ';  // a line break inside a value must not forge a line of its own
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, unit);
    }
  }
  out += "\r\n";
  return out;
}
