// The test runner (run_tests.exe, what run-tests.cmd calls) against a probe
// program in place of the tests: each program counted as passed or failed by
// its exit, a hung one killed at its limit with what it started and counted as
// failed, skipped cases counted apart with their reasons, and the exit code 0
// only when none failed.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/win/file_testing.h"
#include "tests/win/win_testing.h"

using namespace wintest;

namespace {

// The probe's cases, each a program of the list.
const std::wstring kPasses = L"passes\t" RUNNER_PROBE_EXE L"\t60\t--gtest_filter=Probe.Passes:Probe.Skips\n";
const std::wstring kFails = L"fails\t" RUNNER_PROBE_EXE L"\t60\t--gtest_filter=Probe.Fails\n";
const std::wstring kHangs = L"hangs\t" RUNNER_PROBE_EXE L"\t2\t--gtest_filter=Probe.HangsWithAChild\n";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

bool HasLineStartingWith(const std::vector<std::string>& lines, const std::string& start) {
  for (const std::string& line : lines) {
    if (line.rfind(start, 0) == 0) return true;
  }
  return false;
}

TEST(Runner, CountsEachProgramByItsExitAndKillsAHungOneWithWhatItStarted) {
  struct Row {
    const char* name;
    std::wstring list;
    DWORD exitCode;
    std::vector<std::string> lines;  // each the start of a line of the run's output
    std::string closing;
  };
  const Row rows[] = {
      {"all pass",
       kPasses,
       0,
       {"PASS  passes  (2 cases, 0 failed, 1 skipped", "      skipped Probe.Skips: the probe's own reason"},
       "1 passed, 0 failed, 1 skipped"},
      {"one fails, one hangs",
       kPasses + kFails + kHangs,
       1,
       {"PASS  passes  (2 cases", "FAIL  fails  (1 case, 1 failed, 0 skipped", "      failed  Probe.Fails",
        "FAIL  hangs  (0 cases, 0 failed, 0 skipped"},
       "1 passed, 2 failed, 1 skipped"},
      {"a program that is not there",
       L"missing\tnowhere\\missing.exe\t60\n",
       1,
       {"FAIL  missing  (not started, error "},
       "0 passed, 1 failed, 0 skipped"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ScratchDir work(L"runner");
    // Paths in the list are relative to it: the list lies where the build's does.
    const std::wstring list = BuildOutput(L"runner-" + std::to_wstring(GetCurrentProcessId()) + L".list");
    ASSERT_TRUE(WriteFileText(list, ToUtf8(row.list)));
    const EnvScope childFile({{L"ORV_PROBE_CHILD", work / L"child.txt"}});
    const ULONGLONG began = GetTickCount64();
    const RunResult run =
        RunProgram(BuildOutput(RUN_TESTS_EXE), L"\"" + list + L"\" --logs \"" + (work / L"logs") + L"\"");
    const ULONGLONG tookMs = GetTickCount64() - began;
    DeleteFileW(list.c_str());
    ASSERT_FALSE(run.timedOut) << run.output;
    EXPECT_EQ(run.exitCode, row.exitCode) << run.output;
    const std::vector<std::string> lines = Lines(run.output);
    for (const std::string& start : row.lines)
      EXPECT_TRUE(HasLineStartingWith(lines, start)) << start << "\n" << run.output;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), row.closing) << run.output;
    if (row.list.find(L"hangs\t") == std::wstring::npos) continue;

    // Killed at its 2 s, not left to run: the run took a few seconds, the
    // case it was in is named, and the copy it started is gone with it.
    EXPECT_TRUE(HasLineStartingWith(lines, "FAIL  hangs  (0 cases, 0 failed, 0 skipped, ")) << run.output;
    EXPECT_NE(run.output.find("; killed at its limit of 2 s in Probe.HangsWithAChild)"), std::string::npos)
        << run.output;
    EXPECT_LT(tookMs, 60000u);
    const std::string child = ReadFileText(work / L"child.txt");
    ASSERT_FALSE(child.empty()) << "the hung probe started no child";
    EXPECT_FALSE(ProcessRunning(static_cast<DWORD>(std::stoul(child)))) << "the hung probe's child outlived the run";
    EXPECT_NE(ReadFileText(work / L"logs\\hangs.log").find("[ RUN      ] Probe.HangsWithAChild"), std::string::npos);
    EXPECT_NE(ReadFileText(work / L"logs\\fails.log").find("the probe's own failure"), std::string::npos);
  }
}

}  // namespace
