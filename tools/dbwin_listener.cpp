#include "tools/dbwin_listener.h"

#include <cstring>

namespace {

constexpr DWORD kBufferSize = 4096;

bool CreatedFresh(HANDLE h) { return h != nullptr && GetLastError() != ERROR_ALREADY_EXISTS; }

}  // namespace

bool DbwinListener::Open() {
  bufferReady_.reset(CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY"));
  if (!CreatedFresh(bufferReady_.get())) return false;
  dataReady_.reset(CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY"));
  if (!CreatedFresh(dataReady_.get())) return false;
  mapping_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferSize, L"DBWIN_BUFFER"));
  if (!mapping_) return false;
  view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, kBufferSize));
  return static_cast<bool>(view_);
}

DWORD DbwinListener::NextOr(HANDLE other, DWORD timeoutMs, Line& line) {
  if (!armed_) {
    SetEvent(bufferReady_.get());
    armed_ = true;
  }
  // The data event comes first so that lines win over the other handle.
  const HANDLE handles[2] = {dataReady_.get(), other};
  const DWORD r = WaitForMultipleObjects(other ? 2 : 1, handles, FALSE, timeoutMs);
  if (r == WAIT_OBJECT_0) {
    Read(line);
    armed_ = false;
  }
  return r;
}

bool DbwinListener::Next(DWORD timeoutMs, Line& line) { return NextOr(nullptr, timeoutMs, line) == WAIT_OBJECT_0; }

void DbwinListener::Read(Line& line) {
  const auto* bytes = static_cast<const char*>(view_.get());
  std::memcpy(&line.pid, bytes, sizeof(DWORD));
  const char* text = bytes + sizeof(DWORD);
  const int length = static_cast<int>(strnlen(text, kBufferSize - sizeof(DWORD)));
  line.text.clear();
  if (length == 0) return;
  const int units = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
  line.text.resize(static_cast<size_t>(units));
  MultiByteToWideChar(CP_ACP, 0, text, length, line.text.data(), units);
}
