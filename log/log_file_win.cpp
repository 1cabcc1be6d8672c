#include "log/log_file_win.h"

#include <windows.h>

#include <optional>
#include <string>

#include "fs/file_win.h"
#include "fs/folder_win.h"
#include "log/log_file.h"
#include "win/owned.h"
#include "win/wide.h"

namespace {

// The launcher runs elevated and the log folder lies in the user's profile,
// where an unprivileged program could plant a link to make it write, create
// or rename elsewhere. So each of our two folders is opened as itself
// (created first when missing) and held without delete sharing: while held,
// it cannot be renamed or replaced by a link. The file itself is opened as
// itself, never through a link, and must be a plain file with one name
// (fs/file_win.h).

// One of our folders below `parent`, created when missing.
Result<fs::Folder> HoldOwnFolder(const fs::Folder& parent, WideStringView name) {
  return parent.OpenBelow(name, true, fs::Folder::Sharing::kHeld);
}

class LogFile {
 public:
  void Start() {
    const ExclusiveLock hold(lock_);
    started_ = true;
  }

  // `first`: the start's first line, before which the file is set aside
  // once it has grown past the rotation size.
  void Append(WideStringView debugLine, bool first = false) {
    const DWORD saved = GetLastError();  // a log line never changes what the caller reads next
    {
      const ExclusiveLock hold(lock_);
      // While a burst holds the turn, this process has it: any of its threads writes.
      if (started_ && !gaveUp_ && (file_ || Open()) && (turnHeld_ || TakeTurn())) {
        Write(debugLine, first);
        KeepOrGiveBackTurn();
      }
    }
    SetLastError(saved);
  }

  void BeginBurst() {
    const ExclusiveLock hold(lock_);
    if (burstThread_ == 0) burstThread_ = GetCurrentThreadId();
  }

  void EndBurst() {
    const DWORD saved = GetLastError();
    {
      const ExclusiveLock hold(lock_);
      if (burstThread_ == GetCurrentThreadId()) {
        if (turnHeld_) ReleaseMutex(turn_.get());
        turnHeld_ = false;
        burstThread_ = 0;
      }
    }
    SetLastError(saved);
  }

 private:
  class ExclusiveLock {
   public:
    explicit ExclusiveLock(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~ExclusiveLock() { ReleaseSRWLockExclusive(&lock_); }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

   private:
    SRWLOCK& lock_;
  };

  // Launchers take turns at the file, so that one's size check, setting the
  // file aside and append never cross another's: an append-only handle
  // appends whole on Windows, but under Wine an append is a size lookup and
  // a write, which two processes can cross (seen: a line lost), and two
  // launchers must not both set the file aside. Whoever holds the turn for long (a program squatting on
  // the name) costs one wait, after which this launcher keeps no file.
  bool TakeTurn() {
    const DWORD waited = WaitForSingleObject(turn_.get(), kTurnWaitMs);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return true;
    gaveUp_ = true;
    return false;
  }

  // After a line: the turn goes back, unless this thread's burst keeps it
  // (for kLogFileBurstTurnMs at most). Only the thread that took the named
  // mutex can give it back.
  void KeepOrGiveBackTurn() {
    const bool burst = burstThread_ == GetCurrentThreadId();
    if (!turnHeld_) {
      if (!burst) {
        ReleaseMutex(turn_.get());
        return;
      }
      turnHeld_ = true;
      turnTakenAt_ = GetTickCount64();
      return;
    }
    if (burst && GetTickCount64() - turnTakenAt_ >= kLogFileBurstTurnMs) {
      ReleaseMutex(turn_.get());
      turnHeld_ = false;
    }
  }

  // Tried once per process: a folder that cannot be used stays unused.
  bool Open() {
    gaveUp_ = true;
    turn_.reset(CreateMutexW(nullptr, FALSE, L"ORV_LauncherLogFile"));
    if (!turn_) return false;
    wchar_t root[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", root, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    const Result<fs::Folder> profile = fs::Folder::Open(WideString(AsU16(root), length));
    if (!profile) return false;
    Result<fs::Folder> company = HoldOwnFolder(*profile, u"ORV");
    if (!company) return false;
    Result<fs::Folder> logs = HoldOwnFolder(*company, u"Logs");
    if (!logs) return false;
    companyFolder_ = std::move(*company);
    logsFolder_ = std::move(*logs);
    if (!OpenFile()) return false;
    gaveUp_ = false;
    return true;
  }

  // The file in the log folder, as itself; none when it cannot be opened.
  bool OpenFile() {
    Result<fs::File> file = fs::File::OpenToAppend(*logsFolder_, kFileName);
    if (!file) {
      file_.reset();
      return false;
    }
    file_ = std::move(*file);
    return true;
  }

  void Write(WideStringView debugLine, bool first) {
    const uint64_t rotateBytes = first ? kLogFileRotateBytes : kLogFileHardLimitBytes;
    // Read once, under the turn: the rotation's check and the append's end.
    Result<uint64_t> size = file_->Size();
    if (!first && setAsideMidStart_ && size && *size > rotateBytes) {
      // Past the limit a second time in one start: setting the file aside
      // again would replace the older file, which holds the start's
      // beginning. Its middle goes instead (with whatever other launchers
      // wrote there meanwhile), and the file says so.
      if (file_->Empty()) {
        AppendLine(uint64_t{0}, kEmptiedMidStart);
        size = file_->Size();
      }
    } else if (!rotationFailed_ && size && *size > rotateBytes) {
      // Another launcher may have set this file aside already; ours then
      // holds the older file and only needs the new one opened.
      static_cast<void>(file_->RenameTo(*logsFolder_, kOlderFileName));
      if (!OpenFile()) {
        gaveUp_ = true;
        return;
      }
      size = file_->Size();
      rotationFailed_ = size && *size > rotateBytes;
      // Set aside in the middle of a start: whoever reads the new file
      // learns at its top where the start's beginning went. The file's
      // line only; the debugger never sees it.
      if (!first && size) {
        setAsideMidStart_ = true;
        AppendLine(*size, kSetAsideMidStart);
        size = file_->Size();
      }
    }
    AppendLine(size, debugLine);
  }

  // `size`: the file's end, when known.
  void AppendLine(const Result<uint64_t>& size, WideStringView debugLine) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const LogStamp stamp{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
    const std::string line = LogFileLine(stamp, GetCurrentProcessId(), debugLine);
    // A line that cannot be written is lost: the log never changes a launch.
    static_cast<void>(size ? file_->AppendWholeAt(*size, line) : file_->AppendWhole(line));
  }

  static constexpr DWORD kTurnWaitMs = 500;
  static constexpr WideStringView kFileName = u"launcher.log";
  static constexpr WideStringView kOlderFileName = u"launcher.1.log";
  static constexpr WideStringView kSetAsideMidStart =
      u"[Info] Log file past 16 MiB, set aside as launcher.1.log: this start's earlier lines are there";
  static constexpr WideStringView kEmptiedMidStart =
      u"[Info] Log file past 16 MiB again, emptied: this start's lines after those in launcher.1.log are lost up "
      u"to here";

  SRWLOCK lock_ = SRWLOCK_INIT;
  bool started_ = false;
  bool gaveUp_ = false;
  bool rotationFailed_ = false;    // the new file is still too big: write on, rotate no more
  bool setAsideMidStart_ = false;  // this start's beginning is in the older file
  DWORD burstThread_ = 0;          // the thread whose lines keep the turn, if any
  bool turnHeld_ = false;          // kept by that thread between its lines
  ULONGLONG turnTakenAt_ = 0;
  UniqueHandle turn_;  // named after the log file: shared by every launcher of the user's session
  std::optional<fs::Folder> companyFolder_;
  std::optional<fs::Folder> logsFolder_;
  std::optional<fs::File> file_;
};

// Lives as long as the process; the platform closes its handles at the end.
LogFile& TheLogFile() {
  static LogFile* const file = new LogFile;
  return *file;
}

}  // namespace

void StartLogFile(WideStringView firstLine) {
  TheLogFile().Start();
  // Written at once: a start refused or declined before its first debugger
  // line still says it was there.
  TheLogFile().Append(firstLine, true);
}

void AppendToLogFile(WideStringView debugLine) { TheLogFile().Append(debugLine); }

void BeginLogFileBurst() { TheLogFile().BeginBurst(); }

void EndLogFileBurst() { TheLogFile().EndBurst(); }
