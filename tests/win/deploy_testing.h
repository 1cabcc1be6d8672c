#pragma once

#include <windows.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/dbwin_listener.h"

// Helpers of the deployment and launch tests.
namespace wintest {

// Gathers debugger lines on a thread of its own while the test runs code
// that writes them (a writer waits for the listener to take each line).
class LogCollector {
 public:
  // Called on the collector's thread with each line as it arrives, before the
  // writer may go on past its next line: a test can act at that moment.
  using OnLine = std::function<void(const DbwinListener::Line&)>;

  explicit LogCollector(OnLine onLine = nullptr) : onLine_(std::move(onLine)) {}
  ~LogCollector();
  LogCollector(const LogCollector&) = delete;
  LogCollector& operator=(const LogCollector&) = delete;

  bool Start();
  // Stops once no line came for a moment; returns the lines of `pid`
  // (default: this process) without their line ends, in order.
  std::vector<std::wstring> Stop(DWORD pid = GetCurrentProcessId());
  // Stops likewise; every process's lines, in the order they arrived.
  std::vector<DbwinListener::Line> StopAll();

 private:
  OnLine onLine_;
  DbwinListener listener_;
  std::thread reader_;
  UniqueHandle stop_;
  std::vector<DbwinListener::Line> lines_;
};

// A tree as relative path -> file content; directories map to kDirectory,
// links to kLink (never walked into).
using Tree = std::map<std::wstring, std::string>;
inline const std::string kDirectory = "<dir>";
inline const std::string kLink = "<link>";

bool WriteTree(const std::wstring& root, const Tree& tree);
Tree ReadTree(const std::wstring& root);
bool Exists(const std::wstring& path);

// A debug line without its line break.
std::wstring TrimmedLineEnd(std::wstring text);

// The debugger channel carries ANSI text: what a listener shows of `text`.
std::wstring AsDebuggerSeesIt(const std::wstring& text);

// Lines of `lines` that begin with `prefix`.
std::vector<std::wstring> LinesStartingWith(const std::vector<std::wstring>& lines, const std::wstring& prefix);

}  // namespace wintest
