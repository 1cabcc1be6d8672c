#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

// What Win32 code cannot make under Wine but a test needs: links to files
// and folders and second names made from the Unix side (file_testing.h makes
// links on either platform through these under Wine), names Windows cannot
// hold, and a small disk that fills up. Each works only on the Wine bench
// (the tests run as root there and in CI); a fixture points only inside the
// test's own scratch folder, never elsewhere on the machine.
namespace wintest {

// Whether the tests run under Wine, with a Unix side to reach.
bool OnUnixSide();

// The Unix path of an existing Windows path; empty when there is none.
std::wstring UnixPathOf(const std::wstring& path);
// The Unix path that `path` (not necessarily existing) would have.
std::wstring UnixPathBeside(const std::wstring& path);

// Runs `script` (sh, UTF-8) on the Unix side and waits until it has ended.
// Its exit status, or -1 when it could not run or did not end within kWaitMs.
int RunShell(const std::string& script);

// A Windows path as a quoted sh word for its Unix path ("" when there is none).
std::string ShellPath(const std::wstring& path);

// A Unix symbolic link at `link` with the text `target` (a Windows path, or a
// relative Unix path such as "../outside/t.txt" when `relative`).
bool MakeUnixSymbolicLink(const std::wstring& link, const std::wstring& target, bool relative = false);
// A second name `link` for the file `target`, made by the Unix side.
bool MakeUnixHardLink(const std::wstring& link, const std::wstring& target);
// A file in `folder` under a Unix name Windows paths cannot name (UTF-8
// bytes, "\n" and '"' included).
bool MakeUnixNamedFile(const std::wstring& folder, const std::string& unixName, const std::string& content);

// A tmpfs of `bytes` mounted on the (existing, empty) folder `path` for the
// object's life. Where mounting is refused, mounted() is false and why()
// says so: the test is then skipped, never passed.
class SmallDisk {
 public:
  SmallDisk(const std::wstring& path, size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  // Takes all of the disk's free space but `leaveBytes` with the new file
  // `file` (on the disk); with 0, until a write fails.
  static bool Fill(const std::wstring& file, unsigned long long leaveBytes = 0);
  const std::string& why() const { return why_; }

 private:
  std::string unixPath_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace wintest
