// The editor's start: the process starter in either mode (the exact command
// line, a refused job assignment), the command line a launch gives the
// editor (a document found on disk, a whole wide line, every length up to the
// platform's limit), and the waiting mode (the launcher waits for the editor
// and the job takes the editor's child along, or the editor along with a
// killed launcher). The launch around it, end to end: launch_win_test; the
// sample editor itself: sample_editor_win_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "fs/path_win.h"
#include "launcher/process_starter_win.h"
#include "options/options.h"
#include "tests/win/box_testing.h"
#include "tests/win/editor_testing.h"
#include "tests/win/file_testing.h"
#include "tests/win/install_fixture.h"
#include "tests/win/log_testing.h"
#include "tests/win/unix_side.h"
#include "tests/win/win_testing.h"
#include "win/owned.h"

using namespace wintest;

// The import slot through which this program calls AssignProcessToJobObject.
extern "C" decltype(&AssignProcessToJobObject) __imp_AssignProcessToJobObject;

namespace {

std::wstring EditorPath() { return BuildOutput(SAMPLE_EDITOR_EXE); }

using StartFn = Result<void> (*)(const WideString&, const WideString&);
struct Mode {
  const char* name;
  StartFn start;
  std::wstring entryLine;  // the info line before the command line
};
const Mode kModes[] = {
    {"plain", StartEditor, L"[Info] executing cmd ["},
    {"waiting", [](const WideString& exe, const WideString& line) { return StartEditorAndWait(exe, line); },
     L"[Info] Run exe Wait executing cmd ["},
};

TEST(ProcessStarter, EditorGetsExactlyTheCommandLineInEitherMode) {
  ScratchDir dir(L"starter");
  const std::wstring record = dir / L"record.txt";
  const EnvScope env({{L"ORV_SAMPLE_RECORD", record}, {L"ORV_SAMPLE_EXIT_CODE", L"9"}});
  const std::wstring commandLine = L"C:\\Game\\Win\\ORVGame  -server=x \"D:\\工程 目录\\关卡.map\"  ";
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    LogCollector log;
    ASSERT_TRUE(log.Start());
    // The editor's exit code 9 does not make the start a failure.
    EXPECT_TRUE(mode.start(U(EditorPath()), U(commandLine)));
    const std::vector<std::wstring> lines = log.Stop();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], AsDebuggerSeesIt(mode.entryLine + commandLine + L"] ..."));
  }
  // The plain start does not wait: give its editor the time to record.
  const std::vector<EditorRecord> records = WaitForEditorRecords(record, 2, kWaitMs);
  ASSERT_EQ(records.size(), 2u);
  for (const EditorRecord& r : records) {
    EXPECT_EQ(r.commandLine, commandLine);
    EXPECT_EQ(r.modulePath, EditorPath());
  }
}

// A refused job assignment cannot be produced on demand under Wine (it nests
// jobs freely), so this test swaps the import for one that refuses.
HANDLE refusedEditor = nullptr;
BOOL WINAPI RefuseAssignment(HANDLE, HANDLE process) {
  DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &refusedEditor,
                  SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0);
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

class ImportSwap {
 public:
  explicit ImportSwap(decltype(&AssignProcessToJobObject) replacement) : saved_(Set(replacement)) {}
  ~ImportSwap() { Set(saved_); }
  ImportSwap(const ImportSwap&) = delete;
  ImportSwap& operator=(const ImportSwap&) = delete;

 private:
  static decltype(&AssignProcessToJobObject) Set(decltype(&AssignProcessToJobObject) value) {
    DWORD protection = 0;
    VirtualProtect(&__imp_AssignProcessToJobObject, sizeof(value), PAGE_READWRITE, &protection);
    const auto previous = __imp_AssignProcessToJobObject;
    __imp_AssignProcessToJobObject = value;
    VirtualProtect(&__imp_AssignProcessToJobObject, sizeof(value), protection, &protection);
    return previous;
  }
  decltype(&AssignProcessToJobObject) saved_;
};

TEST(ProcessStarter, RefusedAssignmentTerminatesTheStartedEditor) {
  const EnvScope env({{L"ORV_SAMPLE_RUN_MS", kRunsUntilEnded}});
  LogCollector log;
  ASSERT_TRUE(log.Start());
  bool started = true;
  {
    const ImportSwap swap(RefuseAssignment);
    started = StartEditorAndWait(U(EditorPath()), u"ORVGame").ok();
  }
  const std::vector<std::wstring> lines = log.Stop();
  UniqueHandle editor(refusedEditor);
  EXPECT_FALSE(started);
  ASSERT_TRUE(editor) << "the editor was never started";
  EXPECT_EQ(WaitExitCode(editor.get(), kWaitMs), 1u);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], L"[Error] AssignProcessToJobObject failed [5]");
}

}  // namespace

namespace {

TEST(EditorCommandLine, NothingStagedStartsTheEditorWithTheWholeWideCommandLine) {
  const Installation install = HostInstallation();
  ASSERT_TRUE(install.ok());
  // Outside the ANSI code page, and blanks at the end that must survive.
  const std::wstring document = install.dir() + L"\\关卡 ①.map";
  ASSERT_TRUE(WriteFileText(document, "level"));
  const std::wstring quoted = L"\"" + document + L"\"";
  const std::wstring rest = L" -x=1  ";
  const std::wstring arguments = quoted + rest;
  const EnvScope env({{L"ORV_SAMPLE_RECORD", install.record()}});

  const LoggedRun run = RunLauncher(install, arguments);
  EXPECT_EQ(run.exitCode, 0u);
  const std::wstring editorLine = install.EditorLine(DocumentPassedOn(quoted, rest));
  const std::wstring fonts = install.test() + L"\\" + kFontsBelowRoot;
  EXPECT_EQ(run.lines,
            AsDebuggerSeesIt({
                L"[Info] Copy Directory srcRoot[" + install.test() + L"].Path::GameRoot[" + install.gameRoot() + L"]",
                L"[Info] No file in path [" + install.test() + L"].",
                L"[Info] No file in path [" + fonts + L"].",
                L"[Info] executing cmd [" + editorLine + L"] ...",
            }));
  const std::vector<EditorRecord> records = WaitForEditorRecords(install.record(), 1, kWaitMs);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].commandLine, editorLine);
  EXPECT_EQ(records[0].modulePath, install.editor());
}

TEST(OptionsOnDisk, FirstTokenExistenceUsesRealFiles) {
  ScratchDir dir(L"opt");
  const std::wstring file = dir / L"My Level 关卡.map";
  const std::wstring folder = dir / L"工程 目录";
  ASSERT_TRUE(WriteFileText(file, "x"));
  ASSERT_TRUE(MakeDirs(folder));

  struct Row {
    const char* name;
    std::wstring commandLine;
    std::wstring expectedFilePath;  // empty: no "file_path" entry
  };
  const Row rows[] = {
      {"quoted file with blanks and Chinese", L"\"" + file + L"\" -wait", file},
      {"quoted directory", L"\"" + folder + L"\"", folder},
      {"missing file", L"\"" + dir / L"missing.map" + L"\" -wait", L""},
      {"existing file not first", L"-wait \"" + file + L"\"", L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OptionTable table;
    ParseCommandLine(U(row.commandLine), false, table, fs::PathExists);
    const WideString* value = FindOption(table, u"file_path");
    if (row.expectedFilePath.empty()) {
      EXPECT_EQ(value, nullptr);
    } else {
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(*value, U(row.expectedFilePath));
    }
  }
}

TEST(OptionsOnDisk, RelativeNameResolvesAgainstCurrentDirectory) {
  ScratchDir dir(L"rel");
  ASSERT_TRUE(WriteFileText(dir / L"doc.map", "x"));
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(dir.path().c_str()));
  EXPECT_TRUE(fs::PathExists(u"doc.map"));
  EXPECT_FALSE(fs::PathExists(u"other.map"));
  SetCurrentDirectoryW(previous);
  EXPECT_FALSE(fs::PathExists(u"doc.map"));
}

// Blank-separated options whose numbers make any cut or reordering visible.
std::wstring CommandLineOf(size_t units) {
  std::wstring text;
  for (int i = 0; text.size() < units; ++i) text += L"-o" + std::to_wstring(i) + L"=v" + std::to_wstring(i) + L" ";
  text.resize(units);
  if (!text.empty() && text.back() == L' ') text.back() = L'x';
  return text;
}

// Each length of the launcher's line has one outcome: a composed line that
// fits reaches the editor whole, in either mode; one unit more is a failed
// start (its box, exit code 3) and no editor. A launcher line past the
// platform's limit is refused by Windows before the launcher runs; Wine 8
// starts it (checked up to 33,000 units), and the launcher's editor line is
// then too long.
TEST(LongCommandLines, EachLengthHasItsOneOutcome) {
  Installation install(L"long");
  ASSERT_TRUE(install.ok());
  const EnvScope record({{L"ORV_SAMPLE_RECORD", install.record()}});
  enum class Outcome { kEditorGetsItWhole, kFailedStart, kRefused };
  // Units a line may have before its terminating NUL.
  const size_t fits = kCommandLineLimitUnits - 1;
  // What the editor's line and the launcher's own line hold besides the passed-on text.
  const size_t editorHead = install.EditorLine(L"").size();
  const size_t launcherHead = (L"\"" + install.launcher() + L"\" ").size();
  ASSERT_LT(launcherHead, editorHead) << "no launcher line would fit whose editor line does not";
  struct Row {
    const char* name;
    std::wstring mode;  // the line's first option
    size_t units;       // the launcher's line after its name, the mode included
    Outcome outcome;
  };
  const Row rows[] = {
      {"empty", L"", 0, Outcome::kEditorGetsItWhole},
      {"past the ANSI line's 1,023 units", L"", 1024, Outcome::kEditorGetsItWhole},
      {"editor line at the limit", L"", fits - editorHead, Outcome::kEditorGetsItWhole},
      {"editor line at the limit, waiting", L"-wait ", fits - editorHead, Outcome::kEditorGetsItWhole},
      {"editor line one unit past the limit", L"", fits - editorHead + 1, Outcome::kFailedStart},
      {"editor line one unit past the limit, waiting", L"-wait ", fits - editorHead + 1, Outcome::kFailedStart},
      {"launcher line one unit past the limit", L"", fits - launcherHead + 1,
       OnUnixSide() ? Outcome::kFailedStart : Outcome::kRefused},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DeleteFileW(install.record().c_str());
    const std::wstring raw = row.mode + CommandLineOf(row.units - row.mode.size());
    const std::wstring editorLine = install.EditorLine(raw);
    if (row.outcome == Outcome::kRefused) {
      const StartedProgram run = StartProgram(install.launcher(), raw);
      EXPECT_FALSE(run.process) << "the platform took a line of " << launcherHead + raw.size() << " units";
      continue;
    }
    BoxAnswerer user(kFailedStartCaption, IDOK);
    const LoggedRun run = RunLauncher(install, raw);
    const std::vector<BoxAnswerer::Answered> boxes = user.Stop();
    if (row.outcome == Outcome::kEditorGetsItWhole) {
      EXPECT_EQ(run.exitCode, 0u);
      EXPECT_EQ(boxes.size(), 0u);
      // In the plain mode the launcher may be gone before the editor has written its record.
      const std::vector<EditorRecord> started = WaitForEditorRecords(install.record(), 1, kWaitMs);
      ASSERT_EQ(started.size(), 1u);
      EXPECT_EQ(started[0].commandLine.size(), editorLine.size());
      EXPECT_TRUE(started[0].commandLine == editorLine) << "the editor got another line";
    } else {
      EXPECT_EQ(run.exitCode, 3u);
      EXPECT_EQ(run.Errors(), std::vector<std::wstring>{L"[Error] CreateProcess failed [" +
                                                        std::to_wstring(ERROR_FILENAME_EXCED_RANGE) + L"]"});
      ASSERT_EQ(boxes.size(), 1u);
      // The box's text as far as it can be read back.
      const std::wstring expected = FailedStartText(editorLine);
      EXPECT_TRUE(boxes[0].text == expected.substr(0, boxes[0].text.size()));
      EXPECT_GE(boxes[0].text.size(), std::min<size_t>(expected.size(), kBoxTextCapacity - 1));
      EXPECT_TRUE(ReadEditorRecords(install.record()).empty());
    }
  }
}

// The waiting mode: the launcher waits for the editor, whatever its exit
// code, and the editor's job takes along the child it left running.
TEST(WaitingMode, WaitingModeEndsWithTheEditorAndTakesItsChildAlong) {
  const Installation install = HostInstallation();
  ASSERT_TRUE(install.ok());
  const ReadySignal ready = MakeReadySignal();
  ASSERT_TRUE(ready.event);
  const EnvScope env({{L"ORV_SAMPLE_RECORD", install.record()},
                      {L"ORV_SAMPLE_RUN_MS", kRunsUntilEnded},
                      {L"ORV_SAMPLE_CHILD", L"\"" + install.editor() + L"\" child"},
                      {L"ORV_SAMPLE_CHILD_RUN_MS", kRunsUntilEnded},
                      {L"ORV_SAMPLE_READY", ready.name}});
  LogCollector log;
  ASSERT_TRUE(log.Start());
  const StartedProgram launch = StartProgram(install.launcher(), L"-wait");
  ASSERT_TRUE(launch.process);
  ASSERT_EQ(WaitForSingleObject(ready.event.get(), kWaitMs), WAIT_OBJECT_0);
  const std::vector<EditorRecord> records = ReadEditorRecords(install.record());
  ASSERT_EQ(records.size(), 1u);
  UniqueHandle editor(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, records[0].processId));
  UniqueHandle child(OpenProcess(SYNCHRONIZE, FALSE, records[0].childProcessId));
  ASSERT_TRUE(editor);
  ASSERT_TRUE(child);
  EXPECT_EQ(WaitForSingleObject(launch.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the launcher did not wait for the editor";

  constexpr UINT kEditorExitCode = 5;
  TerminateProcess(editor.get(), kEditorExitCode);
  EXPECT_EQ(WaitExitCode(launch.process.get(), kWaitMs), 0u) << "the editor's own exit code does not matter";
  const std::vector<std::wstring> lines = log.Stop(launch.id);
  EXPECT_EQ(WaitForSingleObject(child.get(), kWaitMs), WAIT_OBJECT_0) << "the child outlived the job";
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            AsDebuggerSeesIt(L"[Info] Run exe Wait executing cmd [" + install.EditorLine(L"-wait") + L"] ..."));
}

TEST(WaitingMode, KilledWaitingLauncherTakesTheEditorWithIt) {
  const Installation install = HostInstallation();
  ASSERT_TRUE(install.ok());
  const ReadySignal ready = MakeReadySignal();
  ASSERT_TRUE(ready.event);
  const EnvScope env({{L"ORV_SAMPLE_RECORD", install.record()},
                      {L"ORV_SAMPLE_RUN_MS", kRunsUntilEnded},
                      {L"ORV_SAMPLE_READY", ready.name}});
  const StartedProgram launch = StartProgram(install.launcher(), L"-wait");
  ASSERT_TRUE(launch.process);
  ASSERT_EQ(WaitForSingleObject(ready.event.get(), kWaitMs), WAIT_OBJECT_0);
  const std::vector<EditorRecord> records = ReadEditorRecords(install.record());
  ASSERT_EQ(records.size(), 1u);
  UniqueHandle editor(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, records[0].processId));
  ASSERT_TRUE(editor);
  EXPECT_EQ(WaitForSingleObject(launch.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the launcher waits for the editor";

  TerminateProcess(launch.process.get(), kEndedByTheTest);
  const bool editorEnded = WaitForSingleObject(editor.get(), kWaitMs) == WAIT_OBJECT_0;
  if (!editorEnded) TerminateProcess(editor.get(), kEndedByTheTest);
  EXPECT_TRUE(editorEnded) << "the editor outlived the killed launcher";
}

}  // namespace
