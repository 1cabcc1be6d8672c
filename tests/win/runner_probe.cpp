// What the test runner's own test runs in its place: a case that passes, one
// that skips, one that fails and one that hangs with a child of its own,
// chosen by --gtest_filter. Not a test of anything else; ctest never runs it.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Probe, Passes) { EXPECT_EQ(std::string("probe"), "probe"); }

TEST(Probe, Skips) { GTEST_SKIP() << "the probe's own reason"; }

TEST(Probe, Fails) { ADD_FAILURE() << "the probe's own failure"; }

// Starts a copy of itself that sleeps, says the copy's id in the file that
// ORV_PROBE_CHILD names, and sleeps too: only the runner's job ends both.
TEST(Probe, HangsWithAChild) {
  wchar_t self[MAX_PATH] = {};
  ASSERT_NE(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --sleep";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  wchar_t file[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"ORV_PROBE_CHILD", file, MAX_PATH) != 0) {
    const HANDLE out = CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const std::string id = std::to_string(info.dwProcessId);
    DWORD written = 0;
    WriteFile(out, id.data(), static_cast<DWORD>(id.size()), &written, nullptr);
    CloseHandle(out);
  }
  Sleep(INFINITE);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--sleep") Sleep(INFINITE);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
