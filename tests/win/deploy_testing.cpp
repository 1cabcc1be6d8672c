/*
 * Records debug-channel lines while a test runs, and turns directory trees into maps that one
 * comparison can check. Start opens the listener before it creates the thread, so the channel is
 * already open when it returns; that thread alone fills lines_ until StopAll has signalled the
 * event and joined it. WriteTree and ReadTree use the same markers, but ReadTree also lists parent
 * folders that WriteTree makes without being told to.
 */
#include "tests/win/deploy_testing.h"

#include "tests/win/win_testing.h"

namespace wintest {

// A std::thread destroyed while joinable ends the program, so a test that leaves early on a failed
// assertion still gets its reader joined here.
LogCollector::~LogCollector() {
  if (reader_.joinable()) Stop();
}

bool LogCollector::Start() {
  if (!listener_.Open()) return false;
  stop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop_) return false;
  reader_ = std::thread([this] {
    for (;;) {
      DbwinListener::Line line;
      const DWORD got = listener_.NextOr(stop_.get(), 5000, line);
      if (got == WAIT_OBJECT_0) {
        if (onLine_) onLine_(line);
        // Moved from only after the callback has seen it; the reverse order would hand onLine_ an
        // emptied line.
        lines_.push_back(std::move(line));
      } else if (got == WAIT_OBJECT_0 + 1) {
        // Asked to stop: take what is still coming, then end.
        while (listener_.Next(300, line)) lines_.push_back(std::move(line));
        return;
      } else if (got != WAIT_TIMEOUT) {
        return;
      }
    }
  });
  return true;
}

std::vector<DbwinListener::Line> LogCollector::StopAll() {
  if (reader_.joinable()) {
    SetEvent(stop_.get());
    reader_.join();
  }
  // Needs no lock, because the reader has been joined by now. It is a copy, so a second call
  // returns the same lines.
  return lines_;
}

std::vector<std::wstring> LogCollector::Stop(DWORD pid) {
  std::vector<std::wstring> texts;
  for (const DbwinListener::Line& line : StopAll()) {
    if (line.pid != pid) continue;
    texts.push_back(TrimmedLineEnd(line.text));
  }
  return texts;
}

std::wstring TrimmedLineEnd(std::wstring text) {
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  return text;
}

bool WriteTree(const std::wstring& root, const Tree& tree) {
  if (!MakeDirs(root)) return false;
  for (const auto& [relative, content] : tree) {
    const std::wstring path = root + L"\\" + relative;
    if (content == kDirectory) {
      if (!MakeDirs(path)) return false;
    } else if (!MakeDirs(path.substr(0, path.rfind(L'\\'))) || !WriteFileText(path, content)) {
      return false;
    }
  }
  return true;
}

namespace {
void ReadTreeInto(const std::wstring& root, const std::wstring& prefix, Tree& tree) {
  WIN32_FIND_DATAW data;
  UniqueFind find(FindFirstFileW((root + L"\\*").c_str(), &data));
  if (!find) return;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring relative = prefix + name;
    // Tested before the directory bit: a junction carries both, and walking into it could leave
    // the tree or go round in circles.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      tree[relative] = kLink;
    } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      tree[relative] = kDirectory;
      ReadTreeInto(root + L"\\" + name, relative + L"\\", tree);
    } else {
      tree[relative] = ReadFileText(root + L"\\" + name);
    }
  } while (FindNextFileW(find.get(), &data));
}
}  // namespace

Tree ReadTree(const std::wstring& root) {
  Tree tree;
  ReadTreeInto(root, L"", tree);
  return tree;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring AsDebuggerSeesIt(const std::wstring& text) {
  // The first call measures, the second fills. Characters the ANSI code page lacks come back as
  // substitutes.
  const int bytes =
      WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string ansi(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), ansi.data(), bytes, nullptr, nullptr);
  const int units = MultiByteToWideChar(CP_ACP, 0, ansi.data(), bytes, nullptr, 0);
  std::wstring back(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), bytes, back.data(), units);
  return back;
}

std::vector<std::wstring> LinesStartingWith(const std::vector<std::wstring>& lines, const std::wstring& prefix) {
  std::vector<std::wstring> found;
  for (const std::wstring& line : lines) {
    if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
  }
  return found;
}

}  // namespace wintest
