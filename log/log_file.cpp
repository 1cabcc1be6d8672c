#include "log/log_file.h"

#include <algorithm>
#include <cstdio>

#include "base/utf8.h"

std::string LogFileLine(const LogStamp& stamp, uint32_t processId, WideStringView debugLine) {
  while (!debugLine.empty() && (debugLine.back() == u'\n' || debugLine.back() == u'\r')) debugLine.remove_suffix(1);
  char head[128];  // room for every field at its widest
  const int headLength =
      std::snprintf(head, sizeof(head), "%04d-%02d-%02d %02d:%02d:%02d.%03d [%lu] ", stamp.year, stamp.month, stamp.day,
                    stamp.hour, stamp.minute, stamp.second, stamp.millisecond, static_cast<unsigned long>(processId));
  std::string out(head, headLength > 0 ? std::min(static_cast<size_t>(headLength), sizeof(head) - 1) : 0);
  // A line break inside a value must not forge a line of its own.
  WideString text(debugLine);
  std::replace(text.begin(), text.end(), u'\r', u' ');
  std::replace(text.begin(), text.end(), u'\n', u' ');
  out += Utf8FromUtf16(text);
  out += "\r\n";
  return out;
}
