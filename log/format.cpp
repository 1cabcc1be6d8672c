#include "log/format.h"

#include <string>

namespace {

// Appends what fits; reports whether all of it did.
class BoundedWriter {
 public:
  // Capacity must be at least 1: one unit is kept for the terminator, and 0 would wrap around.
  BoundedWriter(char16_t* buffer, size_t capacity) : buffer_(buffer), limit_(capacity - 1) {}

  void Put(WideStringView text) {
    const size_t room = limit_ - used_;
    const size_t n = text.size() < room ? text.size() : room;
    text.copy(buffer_ + used_, n);
    used_ += n;
    if (n < text.size()) overflowed_ = true;
  }
  void Put(char16_t c) { Put(WideStringView(&c, 1)); }
  size_t Finish() {
    buffer_[used_] = u'\0';
    return used_;
  }
  bool overflowed() const { return overflowed_; }

 private:
  char16_t* buffer_;
  size_t limit_;
  size_t used_ = 0;
  bool overflowed_ = false;
};

}  // namespace

std::optional<size_t> FormatTextArgs(char16_t* buffer, size_t capacity, WideStringView format,
                                     std::span<const FormatArg> args) {
  if (buffer == nullptr || capacity == 0) return std::nullopt;
  BoundedWriter out(buffer, capacity);
  size_t next = 0;
  bool mismatch = false;
  for (size_t i = 0; i < format.size(); ++i) {
    const char16_t c = format[i];
    if (c != u'%' || i + 1 == format.size()) {
      out.Put(c);
      continue;
    }
    const char16_t conversion = format[++i];
    if (conversion == u'%') {
      out.Put(u'%');
      continue;
    }
    const FormatArg::Kind wanted = conversion == u'd' ? FormatArg::Kind::kInt : FormatArg::Kind::kText;
    // The count is tested before args[next] is read, so a missing argument is a mismatch and not a
    // read past the span.
    if ((conversion != u'd' && conversion != u's') || next == args.size() || args[next].kind() != wanted) {
      mismatch = true;
      break;
    }
    const FormatArg& arg = args[next++];
    if (wanted == FormatArg::Kind::kInt) {
      out.Put(DecimalText(arg.integer()));
    } else {
      // A text ends at its first NUL, as a C string would.
      const WideStringView text = arg.text();
      out.Put(text.substr(0, text.find(u'\0')));
    }
  }
  const size_t written = out.Finish();
  if (mismatch || out.overflowed()) return std::nullopt;
  return written;
}

WideString FormatWholeText(WideStringView format, std::span<const FormatArg> args) {
  // Room for every argument in full: a number takes at most 11 units.
  size_t room = format.size() + 1;
  for (const FormatArg& arg : args) room += arg.kind() == FormatArg::Kind::kInt ? 11 : arg.text().size();
  WideString text(room, u'\0');
  const std::optional<size_t> written = FormatTextArgs(text.data(), text.size(), format, args);
  text.resize(written ? *written : std::char_traits<char16_t>::length(text.c_str()));
  return text;
}

WideString FormatLogLine(LogLevel level, WideStringView format, std::span<const FormatArg> args) {
  char16_t message[kLogMessageCapacity];
  // The result can be ignored, since the buffer is terminated either way: "failed [%d]" without an
  // argument logs "failed [".
  FormatTextArgs(message, kLogMessageCapacity, format, args);
  WideString line = level == LogLevel::kInfo ? u"[Info] " : u"[Error] ";
  line += message;
  line += u"\r\n";
  return line;
}
