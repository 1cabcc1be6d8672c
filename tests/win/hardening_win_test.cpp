// The whole launcher under Wine against hostile surroundings: a DLL planted
// beside it, twenty copies started at once, and command lines from empty to
// longer than the system allows.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tests/win/deploy_testing.h"
#include "tests/win/install_fixture.h"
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
  EXPECT_EQ(WaitExitCode(probeRun.process.get(), 60000), 0u);
  ASSERT_NE(ReadMark(mark).find(L"plant_probe.exe"), std::wstring::npos)
      << "the planted DLL must be loadable, or this test proves nothing";
  ASSERT_TRUE(DeleteFileW(mark.c_str()));

  const StartedProgram launcherRun = StartProgram(install.launcher(), L"");
  ASSERT_TRUE(launcherRun.process) << launcherRun.error;
  EXPECT_EQ(WaitExitCode(launcherRun.process.get(), 60000), 0u);
  const std::vector<EditorRecord> started = WaitForEditorRecords(records, 1, 10000);
  EXPECT_EQ(started.size(), 1u) << "the launcher ran to its end";
  EXPECT_EQ(GetFileAttributesW(mark.c_str()), INVALID_FILE_ATTRIBUTES) << ToUtf8(ReadMark(mark));
}

TEST(SingleInstance, TwentyLaunchersAtOnceStartOneEditor) {
  constexpr int kLaunchers = 20;
  Installation install(L"twenty");
  ASSERT_TRUE(install.ok());
  const std::wstring records = install.dir() + L"\\editor.txt";
  // The waiting mode keeps the first launcher, and its name, alive until the
  // editor ends: every other one must meet it.
  const EnvScope env({{L"ORV_SAMPLE_RECORD", records}, {L"ORV_SAMPLE_RUN_MS", L"120000"}});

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
  const ULONGLONG deadline = GetTickCount64() + 180000;
  while (refused.size() < kLaunchers - 1 && GetTickCount64() < deadline) {
    MessageBoxSeen box;
    if (!WaitForMessageBox(L"错误", 1000, box)) continue;
    if (refused.count(box.processId) != 0) {
      Sleep(50);  // pressed already, not yet gone
      continue;
    }
    EXPECT_EQ(box.text, L"另一个启动器正在启动中！");
    EXPECT_EQ(ours.count(box.processId), 1u);
    refused.insert(box.processId);
    PressButton(box, IDOK);
  }
  ASSERT_EQ(refused.size(), static_cast<size_t>(kLaunchers - 1));

  int running = 0;
  for (const StartedProgram& l : launchers) {
    const DWORD pid = GetProcessId(l.process.get());
    const DWORD code = WaitExitCode(l.process.get(), refused.count(pid) ? 30000 : 0);
    if (refused.count(pid)) {
      EXPECT_EQ(code, 1u) << "refused launcher " << pid;
    } else {
      EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE)) << "the launcher that proceeded waits for its editor";
      ++running;
    }
  }
  EXPECT_EQ(running, 1);

  const std::vector<EditorRecord> started = WaitForEditorRecords(records, 1, 30000);
  ASSERT_EQ(started.size(), 1u);
  // Ending the editor ends the waiting launcher with 0.
  const UniqueHandle editor(OpenProcess(PROCESS_TERMINATE, FALSE, started[0].processId));
  ASSERT_TRUE(editor);
  TerminateProcess(editor.get(), 0);
  for (const StartedProgram& l : launchers) {
    if (refused.count(GetProcessId(l.process.get())) == 0) {
      EXPECT_EQ(WaitExitCode(l.process.get(), 30000), 0u);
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

TEST(LongCommandLines, EditorGetsTheWholeLineOrTheStartFailsWithThree) {
  Installation install(L"long");
  ASSERT_TRUE(install.ok());
  const std::wstring records = install.dir() + L"\\editor.txt";
  const EnvScope record({{L"ORV_SAMPLE_RECORD", records}});
  for (const size_t units : {0u, 1023u, 1024u, 32000u, 40000u}) {
    SCOPED_TRACE(units);
    DeleteFileW(records.c_str());
    const std::wstring raw = CommandLineOf(units);
    const StartedProgram run = StartProgram(install.launcher(), raw);
    if (!run.process) {
      // The system itself refuses a command line beyond 32,767 units.
      EXPECT_GT(units, 32766u) << "start refused with error " << run.error;
      std::printf("%zu units: the system refused to start the launcher (error %lu)\n", units, run.error);
      continue;
    }
    bool failureShown = false;
    DWORD code = STILL_ACTIVE;
    const ULONGLONG deadline = GetTickCount64() + 90000;
    while ((code = WaitExitCode(run.process.get(), 200)) == STILL_ACTIVE && GetTickCount64() < deadline) {
      MessageBoxSeen box;
      if (!failureShown && WaitForMessageBox(L"启动失败", 200, box) &&
          box.processId == GetProcessId(run.process.get())) {
        EXPECT_EQ(box.text.rfind(L"错误命令行：\n", 0), 0u) << ToUtf8(box.text.substr(0, 200));
        failureShown = true;
        PressButton(box, IDOK);
      }
    }
    // In the plain mode the launcher may be gone before the editor has written its record.
    const std::vector<EditorRecord> started = WaitForEditorRecords(records, 1, code == 0 ? 10000 : 0);
    std::printf("%zu units: exit code %lu, %s\n", units, code, failureShown ? "start failure shown" : "editor started");
    if (code == 0) {
      ASSERT_EQ(started.size(), 1u);
      const std::wstring& received = started[0].commandLine;
      ASSERT_GE(received.size(), raw.size() + 1);
      EXPECT_EQ(received.substr(received.size() - raw.size() - 1), L" " + raw) << "the editor got a cut line";
    } else {
      EXPECT_EQ(code, 3u) << "neither started nor failed cleanly";
      EXPECT_TRUE(failureShown);
      EXPECT_TRUE(started.empty());
    }
  }
}

}  // namespace
