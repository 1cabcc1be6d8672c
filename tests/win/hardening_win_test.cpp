// The whole launcher under Wine against hostile surroundings: a DLL planted
// beside it, twenty copies started at once, and command lines from empty to
// longer than the system allows.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/win/editor_testing.h"
#include "tests/win/file_testing.h"
#include "tests/win/install_fixture.h"
#include "tests/win/log_testing.h"
#include "tests/win/unix_side.h"
#include "tests/win/win_testing.h"

namespace {

using namespace wintest;

// Wine's per-program DLL load order, "native,builtin" for gdiplus while the
// object lives: a gdiplus.dll found on the search path is then loaded as is.
class NativeGdiplusFirst {
 public:
  explicit NativeGdiplusFirst(const std::wstring& program)
      : key_(L"Software\\Wine\\AppDefaults\\" + program + L"\\DllOverrides") {
    HKEY raw = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &raw, nullptr) ==
        ERROR_SUCCESS) {
      const Owned<HKEY, &RegCloseKey> key(raw);
      const wchar_t order[] = L"native,builtin";
      RegSetValueExW(key.get(), L"gdiplus", 0, REG_SZ, reinterpret_cast<const BYTE*>(order), sizeof(order));
    }
  }
  ~NativeGdiplusFirst() { RegDeleteKeyW(HKEY_CURRENT_USER, key_.c_str()); }
  NativeGdiplusFirst(const NativeGdiplusFirst&) = delete;
  NativeGdiplusFirst& operator=(const NativeGdiplusFirst&) = delete;

 private:
  std::wstring key_;
};

// The mark file holds the UTF-16 paths of the processes that loaded the DLL.
std::wstring ReadMark(const std::wstring& path) {
  const std::string bytes = ReadFileText(path);
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

TEST(PlantedDll, LoadedByAnUnrestrictedProgramButNotByTheLauncher) {
  Installation install(L"plant");
  ASSERT_TRUE(install.ok());
  const std::wstring probe = install.dir() + L"\\plant_probe.exe";
  const std::wstring mark = install.dir() + L"\\planted-dll-loaded.txt";
  const std::wstring records = install.dir() + L"\\editor.txt";
  ASSERT_TRUE(CopyFileW(BuildOutput(PLANTED_GDIPLUS_DLL).c_str(), (install.dir() + L"\\gdiplus.dll").c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(BuildOutput(PLANT_PROBE_EXE).c_str(), probe.c_str(), FALSE));
  // Wine prefers its own gdiplus unless told otherwise; Windows takes a DLL
  // beside the program first, and that is the order an attacker relies on.
  const NativeGdiplusFirst probeOrder(L"plant_probe.exe");
  const NativeGdiplusFirst launcherOrder(L"launcher.exe");
  const EnvScope record({{L"ORV_SAMPLE_RECORD", records}});

  const StartedProgram probeRun = StartProgram(probe, L"");
  ASSERT_TRUE(probeRun.process) << probeRun.error;
  EXPECT_EQ(WaitExitCode(probeRun.process.get(), kWaitMs), 0u);
  ASSERT_NE(ReadMark(mark).find(L"plant_probe.exe"), std::wstring::npos)
      << "the planted DLL must be loadable, or this test proves nothing";
  ASSERT_TRUE(DeleteFileW(mark.c_str()));

  const StartedProgram launcherRun = StartProgram(install.launcher(), L"");
  ASSERT_TRUE(launcherRun.process) << launcherRun.error;
  EXPECT_EQ(WaitExitCode(launcherRun.process.get(), kWaitMs), 0u);
  const std::vector<EditorRecord> started = WaitForEditorRecords(records, 1, kWaitMs);
  EXPECT_EQ(started.size(), 1u) << "the launcher ran to its end";
  EXPECT_FALSE(Exists(mark)) << ToUtf8(ReadMark(mark));
}

TEST(SingleInstance, TwentyLaunchersAtOnceStartOneEditor) {
  constexpr int kLaunchers = 20;
  // Twenty launchers starting at once on a loaded machine take their time.
  constexpr DWORD kAllRefusedMs = 3 * kWaitMs;
  // How long one look for a box lasts, and the pause after a box pressed but not yet gone.
  constexpr DWORD kBoxLookMs = 1000;
  constexpr DWORD kBoxGoingMs = 50;
  Installation install(L"twenty");
  ASSERT_TRUE(install.ok());
  const std::wstring records = install.dir() + L"\\editor.txt";
  // The waiting mode keeps the first launcher, and its name, alive until the
  // editor ends: every other one must meet it.
  const EnvScope env({{L"ORV_SAMPLE_RECORD", records}, {L"ORV_SAMPLE_RUN_MS", kRunsUntilEnded}});

  std::vector<StartedProgram> launchers;
  for (int i = 0; i < kLaunchers; ++i) {
    StartOptions suspended;
    suspended.flags = CREATE_SUSPENDED;
    launchers.push_back(StartProgram(install.launcher(), L"-wait", suspended));
    ASSERT_TRUE(launchers.back().process) << launchers.back().error;
  }
  std::set<DWORD> ours;
  for (const StartedProgram& l : launchers) ours.insert(GetProcessId(l.process.get()));
  for (const StartedProgram& l : launchers) ResumeThread(l.thread.get());

  // Each refused launcher shows its box and waits for the user.
  std::set<DWORD> refused;
  const ULONGLONG deadline = GetTickCount64() + kAllRefusedMs;
  while (refused.size() < kLaunchers - 1 && GetTickCount64() < deadline) {
    MessageBoxSeen box;
    if (!WaitForMessageBox(kErrorCaption, kBoxLookMs, box)) continue;
    if (refused.count(box.processId) != 0) {
      Sleep(kBoxGoingMs);  // pressed already, not yet gone
      continue;
    }
    EXPECT_EQ(box.text, kAnotherLauncherText);
    EXPECT_EQ(ours.count(box.processId), 1u);
    refused.insert(box.processId);
    PressButton(box, IDOK);
  }
  ASSERT_EQ(refused.size(), static_cast<size_t>(kLaunchers - 1));

  int running = 0;
  for (const StartedProgram& l : launchers) {
    const DWORD pid = GetProcessId(l.process.get());
    const DWORD code = WaitExitCode(l.process.get(), refused.count(pid) ? kWaitMs : 0);
    if (refused.count(pid)) {
      EXPECT_EQ(code, 1u) << "refused launcher " << pid;
    } else {
      EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE)) << "the launcher that proceeded waits for its editor";
      ++running;
    }
  }
  EXPECT_EQ(running, 1);

  const std::vector<EditorRecord> started = WaitForEditorRecords(records, 1, kWaitMs);
  ASSERT_EQ(started.size(), 1u);
  // Ending the editor ends the waiting launcher with 0.
  EndProcess(started[0].processId);
  for (const StartedProgram& l : launchers) {
    if (refused.count(GetProcessId(l.process.get())) == 0) {
      EXPECT_EQ(WaitExitCode(l.process.get(), kWaitMs), 0u);
    }
  }
  EXPECT_EQ(ReadEditorRecords(records).size(), 1u);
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

}  // namespace
