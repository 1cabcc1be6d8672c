/*
 * Parses the text file in which sample editors record their runs, and builds the event and the
 * command line strings tests use with them. Waiting is polling: the whole file is parsed anew
 * until it holds enough complete records or time is up. The command line helpers only join strings
 * with the build's settings.
 */
#include "tests/win/editor_testing.h"

#include <atomic>

#include "tests/win/file_testing.h"
#include "tests/win/win_testing.h"

namespace wintest {

namespace {

// How often a wait for records reads the file again.
constexpr DWORD kRecordPollMs = 50;

}  // namespace

// The helpers share `at` and move it only past what they accept. A record is added once its "end"
// line is read, so a half-written last one is left out and a later read can find it whole.
std::vector<EditorRecord> ReadEditorRecords(const std::wstring& path) {
  const std::wstring text = FromUtf8(ReadFileText(path));
  std::vector<EditorRecord> records;
  size_t at = 0;
  // "key=" then either a number up to the line end, or "<length>:<text>" and a line end.
  auto expect = [&](const std::wstring& literal) {
    if (text.compare(at, literal.size(), literal) != 0) return false;
    at += literal.size();
    return true;
  };
  auto number = [&](wchar_t end, size_t& value) {
    const size_t stop = text.find(end, at);
    if (stop == std::wstring::npos || stop == at) return false;
    value = 0;
    for (size_t i = at; i < stop; ++i) {
      if (text[i] < L'0' || text[i] > L'9') return false;
      value = value * 10 + static_cast<size_t>(text[i] - L'0');
    }
    at = stop + 1;
    return true;
  };
  auto counted = [&](std::wstring& value) {
    size_t length = 0;
    // The counted text may hold line ends itself, so only its length delimits it: "3:a b" takes
    // three units. One more unit must follow for the closing line end.
    if (!number(L':', length) || at + length >= text.size()) return false;
    value = text.substr(at, length);
    at += length;
    return expect(L"\n");
  };
  while (at < text.size()) {
    EditorRecord record;
    size_t pid = 0;
    size_t child = 0;
    if (!expect(L"record\npid=") || !number(L'\n', pid) || !expect(L"child=") || !number(L'\n', child) ||
        !expect(L"cmdline=") || !counted(record.commandLine) || !expect(L"module=") || !counted(record.modulePath) ||
        !expect(L"end\n")) {
      break;
    }
    record.processId = static_cast<DWORD>(pid);
    record.childProcessId = static_cast<DWORD>(child);
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<EditorRecord> WaitForEditorRecords(const std::wstring& path, size_t count, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  std::vector<EditorRecord> records = ReadEditorRecords(path);
  // The file is read once before the clock is checked, so a timeout of 0 still returns what is
  // there.
  while (records.size() < count && GetTickCount64() < deadline) {
    Sleep(kRecordPollMs);
    records = ReadEditorRecords(path);
  }
  return records;
}

bool WaitForRecords(const std::wstring& path, size_t count) {
  return WaitForEditorRecords(path, count, kWaitMs).size() >= count;
}

ReadySignal MakeReadySignal() {
  static std::atomic<int> counter{0};
  ReadySignal signal;
  // The process id separates processes running at once, the counter the calls within one.
  signal.name = L"orv-ready-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
  signal.event.reset(CreateEventW(nullptr, TRUE, FALSE, signal.name.c_str()));
  return signal;
}

std::wstring DocumentPassedOn(const std::wstring& document, const std::wstring& rest) {
  // `rest` is joined without a separator, so it must bring its own leading blank.
  return (EDITOR_API_VERSION == FILE_PATH_API_VERSION ? L"-file_path=" + document : L"") + rest;
}

std::wstring EditorCommandLine(const std::wstring& gameRoot, const std::wstring& launcherName,
                               const std::wstring& passedOn) {
  // The path, a blank, the fixed block: " -server=<host>", a blank, the lobby
  // argument (its own leading blank included), the launcher's name.
  std::wstring line = gameRoot + L"\\" EDITOR_NAME L" " L" -server=" SERVER_HOST L" " LOBBY_ARGUMENT
                      L" -launcher=\"../" + launcherName + L"\"";
  // A negative version leaves the argument out.
  if (EDITOR_API_VERSION >= 0) line += L" -editor_api_version=" + std::to_wstring(EDITOR_API_VERSION) + L" ";
  return line + EXTRA_EDITOR_ARGUMENTS + L" " + passedOn;
}

}  // namespace wintest
