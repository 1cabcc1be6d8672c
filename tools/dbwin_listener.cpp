/*
 * Receives debugger-output lines through two named events and a shared buffer; Open must succeed
 * before the first wait. NextOr offers the buffer to writers, waits for the data event and has
 * Read copy the line out. The buffer is offered again only by the next call, so a line is copied
 * before another may replace it.
 */
#include "tools/dbwin_listener.h"

#include <cstring>

#include "win/last_error.h"

namespace {

constexpr DWORD kBufferSize = 4096;

// A named event of our own: one that already existed belongs to another listener.
Result<void> CreateFresh(UniqueHandle& event, const wchar_t* name) {
  // Auto-reset, initially unsignalled. CreateEventW also succeeds for an existing name and reports
  // that only through the last error.
  event.reset(CreateEventW(nullptr, FALSE, FALSE, name));
  if (!event) return LastError();
  if (GetLastError() == ERROR_ALREADY_EXISTS) return Failure{ERROR_ALREADY_EXISTS};
  return Success();
}

}  // namespace

Result<void> DbwinListener::Open() {
  if (Result<void> created = CreateFresh(bufferReady_, L"DBWIN_BUFFER_READY"); !created) return created;
  if (Result<void> created = CreateFresh(dataReady_, L"DBWIN_DATA_READY"); !created) return created;
  mapping_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferSize, L"DBWIN_BUFFER"));
  if (!mapping_) return LastError();
  view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, kBufferSize));
  if (!view_) return LastError();
  return Success();
}

Result<DbwinListener::Wake> DbwinListener::NextOr(HANDLE other, DWORD timeoutMs, Line& line) {
  // Stays armed after a timeout or a wake by `other`: signalling again could admit a second writer
  // while the first still fills the buffer.
  if (!armed_) {
    SetEvent(bufferReady_.get());
    armed_ = true;
  }
  // The data event comes first so that lines win over the other handle.
  const HANDLE handles[2] = {dataReady_.get(), other};
  const DWORD r = WaitForMultipleObjects(other ? 2 : 1, handles, FALSE, timeoutMs);
  switch (r) {
    case WAIT_OBJECT_0:
      Read(line);
      armed_ = false;
      return Wake::kLine;
    case WAIT_OBJECT_0 + 1:
      return Wake::kOther;
    case WAIT_TIMEOUT:
      return Wake::kTimeout;
    case WAIT_FAILED:
      return LastError();
    default:  // WAIT_ABANDONED_0 + i: `other` was a mutex its owner left
      return Failure{kUnknownFailure};
  }
}

bool DbwinListener::Next(DWORD timeoutMs, Line& line) {
  const Result<Wake> woke = NextOr(nullptr, timeoutMs, line);
  return woke && *woke == Wake::kLine;
}

void DbwinListener::Read(Line& line) {
  const auto* bytes = static_cast<const char*>(view_.get());
  std::memcpy(&line.pid, bytes, sizeof(DWORD));
  const char* text = bytes + sizeof(DWORD);
  // At most 4096 - 4 = 4092 bytes are scanned, so text without a terminator cannot lead past the
  // view.
  const int length = static_cast<int>(strnlen(text, kBufferSize - sizeof(DWORD)));
  line.text.clear();
  // MultiByteToWideChar rejects a length of zero.
  if (length == 0) return;
  const int units = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
  line.text.resize(static_cast<size_t>(units));
  MultiByteToWideChar(CP_ACP, 0, text, length, line.text.data(), units);
}
